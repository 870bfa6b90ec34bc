// The metrics page over HTTP: GET /metrics on a listener of its own, one
// request per connection, answered from the loop and closed. Nothing else
// is served there.
#pragma once

#include <asio.hpp>
#include <memory>
#include <string>

#include "torvanex/server/operations/console.h"
#include "torvanex/server/operations/metrics.h"
#include "torvanex/server/ways_in/http.h"
#include "torvanex/server/ways_in/tcp_listener.h"

namespace torvanex::server {

// The whole response to a request for /metrics: the page, or 405 for a
// method other than GET and HEAD.
std::string metrics_response(const http::Request &request, const Metrics &metrics);

class MetricsListener {
 public:
  MetricsListener(asio::io_context &io, MainConsole &console, const Metrics &metrics);
  ~MetricsListener();
  MetricsListener(const MetricsListener &) = delete;
  MetricsListener &operator=(const MetricsListener &) = delete;

  // Listens on a socket bound already (bind_port); returns its endpoint.
  asio::ip::tcp::endpoint listen(asio::ip::tcp::acceptor bound) {
    return listener_.listen(std::move(bound));
  }
  void start() { listener_.start(); }
  void stop();

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  TcpListener listener_;
};

}  // namespace torvanex::server
