#include "torvanex/server/ways_in/tcp_listener.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "torvanex/server/ways_in/front_end.h"

namespace torvanex::server {

namespace {

// As long as nginx waits when it cannot accept: short enough that callers
// hardly notice, long enough that a full table costs no CPU.
constexpr std::chrono::milliseconds kAcceptPause{500};

int open_spare() {
  return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

// Errors that more accepting cannot mend until something is released.
bool out_of_resources(const std::error_code &ec) {
  int e = ec.value();
  return ec.category() == asio::error::get_system_category() &&
         (e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM);
}

}  // namespace

namespace {

std::string address_text(asio::ip::address a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped())
    a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
  return a.to_string();
}

}  // namespace

std::string numeric_address(const asio::ip::tcp::socket &s) {
  std::error_code ec;
  asio::ip::tcp::endpoint ep = s.remote_endpoint(ec);
  if (ec) return "unknown";
  return address_text(ep.address());
}

TcpListener::TcpListener(asio::io_context &io, MainConsole &console, std::size_t send_buffer,
                         Accepted accepted)
    : io_(io),
      console_(console),
      send_buffer_(send_buffer),
      accepted_(std::move(accepted)),
      acceptor_(io),
      pause_timer_(io) {}

TcpListener::~TcpListener() {
  if (spare_ >= 0) ::close(spare_);
}

asio::ip::tcp::acceptor bind_port(asio::io_context &io, const std::string &address, int port) {
  asio::ip::tcp::resolver resolver(io);
  auto results =
      resolver.resolve(address, std::to_string(port),
                       asio::ip::resolver_base::passive | asio::ip::resolver_base::numeric_service);
  asio::ip::tcp::endpoint ep = results.begin()->endpoint();
  asio::ip::tcp::acceptor acceptor(io);
  acceptor.open(ep.protocol());
  acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true));
  acceptor.bind(ep);
  acceptor.listen();
  return acceptor;
}

asio::ip::tcp::endpoint TcpListener::listen(const std::string &address, int port) {
  return listen(bind_port(io_, address, port));
}

asio::ip::tcp::endpoint TcpListener::listen(asio::ip::tcp::acceptor bound) {
  acceptor_ = std::move(bound);
  acceptor_.non_blocking(true);  // turn_away_waiting() takes callers itself
  if (spare_ < 0) spare_ = open_spare();
  return acceptor_.local_endpoint();
}

void TcpListener::start() {
  accept_next();
}

void TcpListener::stop() {
  stopped_ = true;
  pause_timer_.cancel();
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
    if (out_of_resources(ec)) {
      pause(ec);
      return;
    }
    if (!ec) {
      if (paused_) {
        paused_ = false;
        console_.log("accepting callers again");
      }
      std::error_code ignore;
      socket.set_option(asio::ip::tcp::no_delay(true), ignore);
      // A fixed send buffer in the order of the output bound: otherwise the
      // kernel grows it to megabytes for a caller who never reads.
      int buffer = static_cast<int>(std::clamp<std::size_t>(send_buffer_, 8192, 262144));
      socket.set_option(asio::socket_base::send_buffer_size(buffer), ignore);
      keep_alive(socket);
      accepted_(std::move(socket));
    }
    // Anything else (a caller who gave up while waiting, a signal) passes.
    accept_next();
  });
}

void TcpListener::pause(const std::error_code &ec) {
  if (!paused_) {
    paused_ = true;
    console_.log("accepting paused: " + ec.message() + "; waiting callers hear that all lines " +
                 "are busy");
  }
  turn_away_waiting();
  pause_timer_.expires_after(kAcceptPause);
  pause_timer_.async_wait([this](std::error_code e) {
    if (!e && !stopped_) accept_next();
  });
}

// With the spare descriptor free for a moment, each caller waiting in the
// backlog is taken, told, and let go in turn.
void TcpListener::turn_away_waiting() {
  if (spare_ < 0) {
    spare_ = open_spare();
    return;
  }
  ::close(spare_);
  for (;;) {
    asio::ip::tcp::endpoint peer;
    socklen_t length = static_cast<socklen_t>(peer.capacity());
    int fd =
        ::accept4(acceptor_.native_handle(), peer.data(), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) break;
    peer.resize(length);
    if (turned_away_) turned_away_(address_text(peer.address()));
    ssize_t sent = ::send(fd, kBusyNotice.data(), kBusyNotice.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    (void)sent;  // a caller who cannot take two lines loses them
    ::close(fd);
  }
  spare_ = open_spare();
}

}  // namespace torvanex::server
