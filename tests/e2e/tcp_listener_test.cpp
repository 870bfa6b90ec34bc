// Every accepted connection carries TCP keepalive probes, so a caller whose
// machine vanished without a word is found out.
#include "torvanex/server/ways_in/tcp_listener.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstdio>
#include <memory>
#include <optional>

namespace torvanex::server {
namespace {

struct FileCloser {
  void operator()(std::FILE *f) const { std::fclose(f); }
};

// Starts at -1, so a getsockopt call that fails and leaves the value alone can't pass for an
// expected setting.
int option(int fd, int level, int name) {
  int value = -1;
  socklen_t size = sizeof value;
  getsockopt(fd, level, name, &value, &size);
  return value;
}

TEST(TcpListener, AcceptedConnectionsProbeASilentPeer) {
  asio::io_context io;
  // Declared before the console and the listener, so it is closed only after both are destroyed.
  std::unique_ptr<std::FILE, FileCloser> log(std::fopen("/dev/null", "w"));
  MainConsole console(log.get(), false);
  std::optional<asio::ip::tcp::socket> accepted;
  TcpListener listener(io, console, 65536,
                       [&](asio::ip::tcp::socket s) { accepted.emplace(std::move(s)); });
  asio::ip::tcp::endpoint ep = listener.listen("127.0.0.1", 0);
  listener.start();
  asio::ip::tcp::socket client(io);
  client.connect(ep);
  // Runs one handler at a time until the callback fills `accepted`; run_one returns 0 once the
  // context has no work left, which ends the loop and lets the assertion below fail.
  while (!accepted && io.run_one() != 0) {
  }
  ASSERT_TRUE(accepted);
  int fd = accepted->native_handle();
  EXPECT_EQ(option(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
  // 60 idle seconds, then 4 unanswered probes 15 seconds apart: a vanished peer is given up after
  // about 60 + 4 * 15 = 120 seconds.
  EXPECT_EQ(option(fd, IPPROTO_TCP, TCP_KEEPIDLE), 60);
  EXPECT_EQ(option(fd, IPPROTO_TCP, TCP_KEEPINTVL), 15);
  EXPECT_EQ(option(fd, IPPROTO_TCP, TCP_KEEPCNT), 4);
  listener.stop();
}

}  // namespace
}  // namespace torvanex::server
