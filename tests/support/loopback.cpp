// TCP on the loopback interface for the tests and the benches.
#include "tests/support/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace torvanex::testing {

namespace {

// Port 0 leaves the choice to the system when the address is bound.
sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Closes `fd` and returns -1, leaving errno as the failed call set it.
int fail(int fd) {
  // close() may set errno itself, so the reason is saved across it.
  const int why = errno;
  close(fd);
  errno = why;
  return -1;
}

}  // namespace

int connect_loopback(int port, const CallOptions &how) {
  // Close-on-exec keeps the socket out of programs the tests start.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (how.nonblocking ? SOCK_NONBLOCK : 0), 0);
  if (fd < 0) return -1;
  // Set before connect(), since TCP settles the window scale in the handshake.
  if (how.receive_buffer > 0)
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &how.receive_buffer, sizeof how.receive_buffer);
  if (how.no_delay) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  if (how.source) {
    // The port stays 0, so only the source address is fixed and the system picks the port.
    sockaddr_in from{};
    from.sin_family = AF_INET;
    // inet_pton() returns 0 for malformed text without setting errno, so a reason is supplied
    // here.
    if (inet_pton(AF_INET, how.source, &from.sin_addr) != 1) {
      errno = EINVAL;
      return fail(fd);
    }
    if (bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0) return fail(fd);
  }
  sockaddr_in to = loopback(port);
  // A nonblocking connect normally reports EINPROGRESS; the caller then waits for the socket to
  // become writable.
  if (connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0 &&
      !(how.nonblocking && errno == EINPROGRESS))
    return fail(fd);
  return fd;
}

int listen_loopback(int *port, int backlog) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in at = loopback(0);
  socklen_t size = sizeof at;
  // The order matters: getsockname() can tell the chosen port only after bind(). `*port` is
  // written only when all three calls succeed.
  if (bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0 || listen(fd, backlog) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr *>(&at), &size) != 0)
    return fail(fd);
  *port = ntohs(at.sin_port);
  return fd;
}

int free_loopback_port() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = loopback(0);
  socklen_t len = sizeof a;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
    // socket() itself may be what failed, leaving nothing to close.
    if (fd >= 0) close(fd);
    throw std::runtime_error("no free port on 127.0.0.1");
  }
  // Closed before the number is returned, because the program that is told this port has to bind
  // it itself.
  close(fd);
  return ntohs(a.sin_port);
}

}  // namespace torvanex::testing
