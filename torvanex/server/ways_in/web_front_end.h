// The browser way in: one HTTP port that serves the terminal page and its
// scripts, and turns a WebSocket request on /ws into a caller on a line,
// handed to the connection manager as any telnet caller is. TLS is left to
// a reverse proxy in front.
#pragma once

#include <asio.hpp>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "torvanex/server/operations/console.h"
#include "torvanex/server/operations/metrics.h"
#include "torvanex/server/ways_in/connection_manager.h"
#include "torvanex/server/ways_in/tcp_listener.h"

namespace torvanex::server {

struct WebSettings {
  std::filesystem::path page_dir;  // index.html, terminal.js, xterm.js, xterm.css, addon-fit.js
  std::string title = "Torvanex";  // the host's name on the page
  std::string trusted_proxy;       // its X-Forwarded-For names the caller; empty: none
  std::size_t waiting = 64;        // HTTP requests being read or answered, at most
  // Served at /metrics to callers on this machine only; null: not served.
  const Metrics *metrics = nullptr;
};

class WebFrontEnd {
 public:
  // Reads the page's files; throws std::runtime_error with one line saying
  // which is missing.
  WebFrontEnd(asio::io_context &io, MainConsole &console, ConnectionManager &manager,
              WebSettings settings);
  ~WebFrontEnd();
  WebFrontEnd(const WebFrontEnd &) = delete;
  WebFrontEnd &operator=(const WebFrontEnd &) = delete;

  // Binds and listens; throws std::system_error. Returns the real endpoint.
  asio::ip::tcp::endpoint listen(const std::string &address, int port) {
    return listener_.listen(address, port);
  }
  // The same for a socket bound already (bind_port).
  asio::ip::tcp::endpoint listen(asio::ip::tcp::acceptor bound) {
    return listener_.listen(std::move(bound));
  }
  void start() { listener_.start(); }
  void stop();  // no more callers; requests being answered are cut short

  struct File {
    std::string type;
    std::string body;
  };
  struct Shared;  // what every request of this front end uses

 private:
  std::shared_ptr<Shared> shared_;
  TcpListener listener_;
};

}  // namespace torvanex::server
