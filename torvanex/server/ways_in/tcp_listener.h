// Accepting TCP connections for a front end: binds, listens, and hands
// every accepted socket, set up alike, to the front end's own function.
// When the process runs out of descriptors (or the kernel of memory) it
// stops accepting for a moment instead of spinning, says so once, and
// still tells waiting callers that all lines are busy, through one spare
// descriptor kept for that.
#pragma once

#include <asio.hpp>
#include <cstddef>
#include <functional>
#include <string>

#include "torvanex/server/operations/console.h"

namespace torvanex::server {

// TCP keepalive probes on `socket`, so a caller gone silent is noticed.
void keep_alive(asio::ip::tcp::socket &socket);
// The peer's address as text, an IPv4 caller's without its IPv6 mapping;
// "unknown" once the peer has gone.
std::string numeric_address(const asio::ip::tcp::socket &socket);

// A socket bound to `address`:`port` and listening, not yet accepting: made
// before root is given up, so a port below 1024 can be had. Throws
// std::system_error.
asio::ip::tcp::acceptor bind_port(asio::io_context &io, const std::string &address, int port);

class TcpListener {
 public:
  using Accepted = std::function<void(asio::ip::tcp::socket)>;
  // `send_buffer`: the kernel's send buffer of each connection, in bytes.
  TcpListener(asio::io_context &io, MainConsole &console, std::size_t send_buffer,
              Accepted accepted);
  ~TcpListener();
  TcpListener(const TcpListener &) = delete;
  TcpListener &operator=(const TcpListener &) = delete;

  // Binds and listens; throws std::system_error. Returns the real endpoint.
  asio::ip::tcp::endpoint listen(const std::string &address, int port);
  // The same for a socket bound already (bind_port).
  asio::ip::tcp::endpoint listen(asio::ip::tcp::acceptor bound);
  void start();
  void stop();  // no more callers; the port is given up
  // Told the address of each caller turned away while accepting is paused.
  void on_turned_away(std::function<void(const std::string &address)> told) {
    turned_away_ = std::move(told);
  }

 private:
  void accept_next();
  void pause(const std::error_code &ec);
  void turn_away_waiting();

  asio::io_context &io_;
  MainConsole &console_;
  std::size_t send_buffer_;
  Accepted accepted_;
  std::function<void(const std::string &)> turned_away_;
  asio::ip::tcp::acceptor acceptor_;
  asio::steady_timer pause_timer_;
  int spare_ = -1;       // a descriptor given up for a moment when all are in use
  bool paused_ = false;  // in an episode of failed accepts, already logged
  bool stopped_ = false;
};

}  // namespace torvanex::server
