// The telnet way in: a listener whose connections speak telnet through the
// socket-free TelnetCodec, handed to the connection manager.
#pragma once

#include <asio.hpp>
#include <string>

#include "torvanex/server/ways_in/connection_manager.h"
#include "torvanex/server/ways_in/tcp_listener.h"

namespace torvanex::server {

class TelnetFrontEnd {
 public:
  TelnetFrontEnd(asio::io_context &io, MainConsole &console, ConnectionManager &manager);
  // Binds and listens; throws std::system_error. Returns the real endpoint.
  asio::ip::tcp::endpoint listen(const std::string &address, int port) {
    return listener_.listen(address, port);
  }
  // The same for a socket bound already (bind_port).
  asio::ip::tcp::endpoint listen(asio::ip::tcp::acceptor bound) {
    return listener_.listen(std::move(bound));
  }
  void start() { listener_.start(); }
  void stop() { listener_.stop(); }

 private:
  TcpListener listener_;
};

}  // namespace torvanex::server
