// The server against clients that do not read, or read slowly, and a log
// that does not drain: telnet replies count against a caller's output and
// stop his input; a caller who reads is not cut for one long reply while
// others talk to him; the loop never waits on the log.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/telnet_client.h"
#include "tests/support/test_server.h"

namespace torvanex::e2e {
namespace {

// The server's resident memory in KiB.
long resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string word;
  while (status >> word)
    if (word == "VmRSS:") {
      long kib = 0;
      status >> kib;
      return kib;
    }
  return -1;
}

class Bounds : public ::testing::Test {
 protected:
  void start(ServerOptions options) {
    server_ = std::make_unique<TestServer>(options);
    server_->add_users({"Alice", "Bob"});
    server_->start();
  }
  std::unique_ptr<TelnetClient> log_on(const std::string &name, int receive_buffer = 0) {
    auto c = std::make_unique<TelnetClient>(server_->port(), receive_buffer);
    EXPECT_TRUE(c->log_on(name, name + "-secret"));
    return c;
  }
  void TearDown() override {
    if (!server_ || !server_->running()) return;
    EXPECT_EQ(server_->terminate(), 0) << server_->log();
  }
  std::unique_ptr<TestServer> server_;
};

// A client at the name prompt toggles an option for ever and reads nothing.
// Each toggle makes a reply; once the replies he has not read pass the soft
// bound the server stops reading him, so he can push no more, and later
// hangs him up. Meanwhile a new caller is answered.
TEST_F(Bounds, OptionTogglesFromAClientWhoNeverReadsAreBounded) {
  ServerOptions options;
  options.output_seconds = 200;  // two seconds at the test's clock speed
  start(options);
  TelnetClient toggler(server_->port(), 2048);
  ASSERT_TRUE(toggler.expect("Name: "));
  long before = resident_kib(server_->pid());
  std::string toggles;
  for (int i = 0; i < 4096; ++i) toggles += "\xff\xfb\x18\xff\xfc\x18";  // WILL, WONT TTYPE
  std::size_t taken = 0;
  int refused = 0;
  while (refused < 5 && taken < (std::size_t{64} << 20)) {
    std::size_t n = toggler.offer(toggles);
    taken += n;
    refused = n == 0 ? refused + 1 : 0;
    if (n < toggles.size()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_LT(taken, std::size_t{16} << 20) << "the server went on reading";
  EXPECT_LT(resident_kib(server_->pid()) - before, 32 * 1024);
  TelnetClient next(server_->port());
  EXPECT_TRUE(next.expect("Name: "));
  EXPECT_TRUE(server_->wait_for_log("line 0 hung up: output not read, ")) << server_->log();
  EXPECT_TRUE(toggler.expect_closed());
}

// A caller reading a long reply (the forum list) pauses while another
// pages him: he is over the soft bound for a moment only, and gets all of
// it, the page after it.
TEST_F(Bounds, AReaderWhoPausesInALongReplyIsNotCut) {
  ServerOptions options;
  std::string forums;
  for (int i = 1; i <= 300; ++i)
    forums += "[[forums]]\nname = \"Forum number " + std::to_string(i) + " of the long list\"\n";
  options.config = std::string("[server]\nlisten = \"127.0.0.1\"\nport = 0\nlines = 4\n") +
                   "data_dir = \"data\"\nclock_speed = 100\n" +
                   "[limits]\noutput_bytes = 1024\noutput_seconds = 1000\n" + forums;
  start(options);
  auto alice = log_on("Alice", 2048);
  auto bob = log_on("Bob");
  alice->line("2");
  bob->line("/p Alice hi");
  EXPECT_TRUE(bob->expect("Page sent to Alice."));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // Alice's client pauses
  EXPECT_TRUE(alice->expect("300  Forum number 300 of the long list\r\n"));
  EXPECT_TRUE(alice->expect("Forum number, or Q to go back: "));
  EXPECT_TRUE(alice->expect("Bob is paging you from Main menu: hi"));
  alice->line("q");
  EXPECT_TRUE(alice->expect("Main menu, your choice: "));
  EXPECT_EQ(server_->log().find("hung up"), std::string::npos) << server_->log();
}

// Callers who let the logon time out, `rounds` times `lines` at once: each
// makes one log line. Every one of them is answered.
void time_out_callers(TestServer &server, int lines, int rounds) {
  for (int round = 0; round < rounds; ++round) {
    std::vector<std::unique_ptr<TelnetClient>> callers;
    for (int i = 0; i < lines; ++i)
      callers.push_back(std::make_unique<TelnetClient>(server.port()));
    for (auto &c : callers) ASSERT_TRUE(c->expect("Name: "));
    for (auto &c : callers) ASSERT_TRUE(c->expect("Logon timed out."));
  }
}

// The log is a pipe nobody reads. The loop goes on answering callers
// whatever the log has to say; once the pipe drains, the log tells how
// many lines it lost; with the pipe stuck again, SIGTERM still ends the
// server cleanly.
TEST_F(Bounds, AStalledLogHoldsNothingUp) {
  ServerOptions options;
  options.lines = 256;
  options.logon_timeout = 1;
  options.log_pipe_size = 4096;
  start(options);
  time_out_callers(*server_, 256, 5);  // more lines than the pipe and the queue hold
  EXPECT_TRUE(server_->wait_for_log(" log lines dropped\n")) << server_->log();
  EXPECT_TRUE(server_->wait_for_log("line 255 (127.0.0.1) hung up: logon timed out\n"));
  time_out_callers(*server_, 256, 1);
  EXPECT_EQ(server_->terminate(), 0);
}

// The soft descriptor limit is raised as far as the lines need; a hard
// limit below that refuses the start in one line.
TEST(Descriptors, TheLimitIsRaisedForTheLinesOrTheStartRefused) {
  ServerOptions low;
  low.descriptor_soft = 32;
  low.descriptor_hard = 4096;
  TestServer raised(low);
  raised.start();
  EXPECT_TRUE(raised.wait_for_log("descriptor limit raised from 32 to 68 for 4 lines\n"));
  TelnetClient caller(raised.port());
  EXPECT_TRUE(caller.expect("Name: "));
  EXPECT_EQ(raised.terminate(), 0);

  ServerOptions hard;
  hard.descriptor_soft = hard.descriptor_hard = 32;
  TestServer refused(hard);
  EXPECT_EQ(refused.run_to_exit(), 1);
  EXPECT_NE(refused.log().find("torvanex: server.lines = 4 needs 68 file descriptors, but the "
                               "limit is 32 (ulimit -Hn)"),
            std::string::npos)
      << refused.log();
  EXPECT_EQ(refused.log().find("listening on"), std::string::npos);
}

}  // namespace
}  // namespace torvanex::e2e
