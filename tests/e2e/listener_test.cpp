// Accepting when the process has no descriptor left: the listener pauses
// instead of spinning, says so once, tells every waiting caller that all
// lines are busy through its spare descriptor, and accepts again once
// descriptors are free.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/loopback.h"
#include "torvanex/server/operations/console.h"
#include "torvanex/server/ways_in/tcp_listener.h"

namespace torvanex::server {
namespace {

int connect_to(int port) {
  int fd = torvanex::testing::connect_loopback(port);
  if (fd < 0) ADD_FAILURE();
  return fd;
}

// Everything the peer sends until it closes.
std::string read_to_end(int fd) {
  std::string all;
  char buf[256];
  for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;)
    all.append(buf, static_cast<std::size_t>(n));
  return all;
}

std::size_t count(const std::string &text, const std::string &what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

struct FileCloser {
  void operator()(std::FILE *f) const { std::fclose(f); }
};

TEST(TcpListener, OutOfDescriptorsItPausesTellsCallersAndRecovers) {
#if defined(__SANITIZE_ADDRESS__)
  // Their runtime opens descriptors of its own to check memory, and with
  // none left it reports errors that are not there.
  GTEST_SKIP() << "not under the sanitizers";
#endif
  std::unique_ptr<std::FILE, FileCloser> log(std::tmpfile());
  asio::io_context io;
  MainConsole console(log.get(), false);
  std::vector<asio::ip::tcp::socket> accepted;
  TcpListener listener(io, console, 8192,
                       [&](asio::ip::tcp::socket s) { accepted.push_back(std::move(s)); });
  std::vector<std::string> told;  // the addresses turned away, for the manager's log
  listener.on_turned_away([&](const std::string &address) { told.push_back(address); });
  int port = listener.listen("127.0.0.1", 0).port();
  // The callers' connections complete in the backlog before the table fills.
  std::vector<int> callers;
  for (int i = 0; i < 3; ++i) callers.push_back(connect_to(port));

  rlimit saved{};
  getrlimit(RLIMIT_NOFILE, &saved);
  rlimit low = saved;
  low.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> filler;
  for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;) filler.push_back(fd);

  listener.start();
  io.run_for(std::chrono::milliseconds(1200));  // two pauses and more
  EXPECT_TRUE(accepted.empty());
  for (int fd : callers) {
    EXPECT_EQ(read_to_end(fd), "All lines are busy. Please call again later.\r\n");
    close(fd);
  }
  EXPECT_EQ(told, std::vector<std::string>(3, "127.0.0.1"));

  for (int fd : filler) close(fd);
  setrlimit(RLIMIT_NOFILE, &saved);
  int next = connect_to(port);
  while (accepted.empty() && io.run_one_for(std::chrono::seconds(5)) != 0) {
  }
  EXPECT_EQ(accepted.size(), 1u);
  close(next);

  console.flush();
  std::rewind(log.get());
  std::stringstream text;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, log.get())) > 0;) text.write(buf, n);
  EXPECT_EQ(count(text.str(),
                  "accepting paused: Too many open files; waiting callers hear that "
                  "all lines are busy\n"),
            1u)
      << text.str();
  EXPECT_EQ(count(text.str(), "accepting callers again\n"), 1u) << text.str();
}

}  // namespace
}  // namespace torvanex::server
