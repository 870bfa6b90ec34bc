#include "torvanex/server/tcp_listener.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>

namespace torvanex::server {

TcpListener::TcpListener(asio::io_context &io, MainConsole &console, std::size_t send_buffer,
                         Accepted accepted)
    : io_(io),
      console_(console),
      send_buffer_(send_buffer),
      accepted_(std::move(accepted)),
      acceptor_(io) {}

asio::ip::tcp::endpoint TcpListener::listen(const std::string &address, int port) {
  asio::ip::tcp::resolver resolver(io_);
  auto results =
      resolver.resolve(address, std::to_string(port),
                       asio::ip::resolver_base::passive | asio::ip::resolver_base::numeric_service);
  asio::ip::tcp::endpoint ep = results.begin()->endpoint();
  acceptor_.open(ep.protocol());
  acceptor_.set_option(asio::ip::tcp::acceptor::reuse_address(true));
  acceptor_.bind(ep);
  acceptor_.listen();
  return acceptor_.local_endpoint();
}

void TcpListener::start() {
  accept_next();
}

void TcpListener::stop() {
  stopped_ = true;
  std::error_code ignore;
  acceptor_.close(ignore);
}

// A caller whose machine or network has gone away without a word is found
// out within about two minutes of silence, and his line freed.
void keep_alive(asio::ip::tcp::socket &socket) {
  std::error_code ignore;
  socket.set_option(asio::socket_base::keep_alive(true), ignore);
  const int idle = 60, interval = 15, count = 4;
  int fd = socket.native_handle();
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

void TcpListener::accept_next() {
  acceptor_.async_accept([this](std::error_code ec, asio::ip::tcp::socket socket) {
    if (stopped_ || ec == asio::error::operation_aborted) return;
    if (!ec) {
      std::error_code ignore;
      socket.set_option(asio::ip::tcp::no_delay(true), ignore);
      // A fixed send buffer in the order of the output bound: otherwise the
      // kernel grows it to megabytes for a caller who never reads.
      int buffer = static_cast<int>(std::clamp<std::size_t>(send_buffer_, 8192, 262144));
      socket.set_option(asio::socket_base::send_buffer_size(buffer), ignore);
      keep_alive(socket);
      accepted_(std::move(socket));
    }
    accept_next();
  });
}

}  // namespace torvanex::server
