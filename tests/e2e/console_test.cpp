// The server's main console when it is a terminal: a page to the Sysop
// rings the bell and marks the pager until the mark runs out.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/pty_process.h"
#include "tests/support/server_process.h"
#include "tests/support/telnet_client.h"
#include "tests/support/test_server.h"

namespace torvanex::e2e {
namespace {

// The server started here on a terminal of its own, Alice among its
// accounts; `port_` is where it listens once it has said so there.
class ConsoleAtATerminal : public ::testing::Test {
 protected:
  void serve(const ServerOptions &options = {}) {
    server_.emplace(options);
    server_->add_user("Alice", "Alice-secret");
    console_.emplace(std::vector<std::string>{TORVANEX_BIN, "serve", "--config",
                                              (server_->dir() / "torvanex.toml").string()},
                     server_->dir());
    ASSERT_TRUE(console_->expect("listening on 127.0.0.1:"));
    ASSERT_TRUE(console_->expect("\n"));
    port_ = torvanex::testing::listening_port(console_->output());
  }

  std::optional<TestServer> server_;  // its folder, configuration and accounts
  std::optional<PtyProcess> console_;
  int port_ = 0;
};

TEST_F(ConsoleAtATerminal, APageToTheSysopRingsAndMarksThePagerUntilTheMarkRunsOut) {
  ASSERT_NO_FATAL_FAILURE(serve());
  PtyProcess &console = *console_;

  {
    TelnetClient alice(port_);
    ASSERT_TRUE(alice.log_on("Alice", "Alice-secret"));
    alice.line("/p Sysop help");
    EXPECT_TRUE(alice.expect("Page sent to Sysop (at main console)."));

    EXPECT_TRUE(console.expect("page to the Sysop from Alice (line "));
    EXPECT_TRUE(console.expect("paging the Sysop: \x1b[7m Alice \x1b[0m"));
    // The clock runs fast: the mark goes after a few of its ticks.
    EXPECT_TRUE(console.expect("page mark of Alice cleared"));
    EXPECT_TRUE(console.expect("paging the Sysop: nobody"));
    std::string paged = console.output().substr(0, console.output().find("page mark of Alice"));
    EXPECT_NE(paged.find('\a'), std::string::npos) << paged;
    EXPECT_NE(paged.find("\x1b[1m*** PAGE ***\x1b[0m"), std::string::npos) << paged;
  }

  // A sanitizer report or a leak shows as a failed exit status.
  EXPECT_EQ(console.finish(SIGTERM), 0) << console.output();
  EXPECT_NE(console.output().find("stopped"), std::string::npos) << console.output();
}

// The console's own lines at a terminal ("12:00:00 "), without the time.
std::vector<std::string> console_lines(const std::string &output) {
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = output.find("\r\n", at)) != std::string::npos;
       at = end + 2) {
    std::string line = output.substr(at, end - at);
    bool stamped = line.size() > 9 && line[2] == ':' && line[5] == ':' && line[8] == ' ';
    lines.push_back(stamped ? line.substr(9) : line);
  }
  return lines;
}

// A pager still marked when the host goes down: his mark is cleared as he
// goes, and no list of pagers follows the shutdown.
TEST_F(ConsoleAtATerminal, TheShutdownShowsNoListOfPagers) {
  ServerOptions slow;
  slow.clock_speed = 1;  // the mark outlasts the test
  ASSERT_NO_FATAL_FAILURE(serve(slow));
  PtyProcess &console = *console_;
  TelnetClient alice(port_);
  ASSERT_TRUE(alice.expect("Name: "));
  alice.line("Alice");
  ASSERT_TRUE(alice.expect("Password: "));
  alice.line("Alice-secret");
  ASSERT_TRUE(alice.expect("Main menu, your choice: "));
  alice.line("/p Sysop help");
  ASSERT_TRUE(console.expect("paging the Sysop: \x1b[7m Alice \x1b[0m\r\n"));
  const std::size_t before = console.output().size();
  EXPECT_EQ(console.finish(SIGTERM), 0) << console.output();
  EXPECT_EQ(console_lines(console.output().substr(before)),
            (std::vector<std::string>{"shutting down (SIGTERM)", "Alice logged off (line 0)",
                                      "page mark of Alice cleared",
                                      "line 0 (127.0.0.1) disconnected", "stopped"}));
}

// The sysop types at the console; a flood of pages from one caller rings
// the bell once and shows one notice, and the count of the others comes
// when his mark runs out.
TEST_F(ConsoleAtATerminal, TheSysopTypesCommandsAndAFloodOfPagesRingsOnce) {
  ASSERT_NO_FATAL_FAILURE(serve());
  PtyProcess &console = *console_;

  TelnetClient alice(port_);
  ASSERT_TRUE(alice.log_on("Alice", "Alice-secret"));

  console.type("who\n");
  EXPECT_TRUE(console.expect("   0  Alice  Main menu\r\n"));

  const std::size_t before = console.output().size();
  std::string pages;
  for (int i = 0; i < 20; ++i) pages += "/p Sysop help " + std::to_string(i) + "\r\n";
  alice.send(pages);
  for (int i = 0; i < 20; ++i)
    ASSERT_TRUE(alice.expect("Page sent to Sysop (at main console).")) << i;
  EXPECT_TRUE(console.expect("page mark of Alice cleared (19 more pages not shown)\r\n"));
  std::string paged = console.output().substr(before);
  EXPECT_EQ(std::count(paged.begin(), paged.end(), '\a'), 1) << paged;
  std::size_t notices = 0;
  for (std::size_t at = 0; (at = paged.find("page to the Sysop from", at)) != std::string::npos;
       ++at)
    ++notices;
  EXPECT_EQ(notices, 1u) << paged;
  EXPECT_NE(paged.find("page to the Sysop from Alice (line 0): help 0\r\n"), std::string::npos)
      << paged;

  console.type("reply on my way\n");
  EXPECT_TRUE(alice.expect("\r\n*** The Sysop to you: on my way\r\n"));
  console.type("kick Alice\n");
  EXPECT_TRUE(alice.expect_closed());
  EXPECT_EQ(console.finish(SIGTERM), 0) << console.output();
}

// The sysop breaks in for a chat: his lines go to the caller, the caller's
// pages come back as lines, none held back, no bell.
TEST_F(ConsoleAtATerminal, TheSysopChatsWithACaller) {
  ASSERT_NO_FATAL_FAILURE(serve());
  PtyProcess &console = *console_;
  TelnetClient alice(port_);
  ASSERT_TRUE(alice.log_on("Alice", "Alice-secret"));

  console.type("chat alice\n");
  EXPECT_TRUE(alice.expect(
      "\r\n*** The Sysop to you: the Sysop is here to chat; answer with /p Sysop TEXT.\r\n"));
  EXPECT_TRUE(console.expect("chatting with Alice: "));
  const std::size_t before = console.output().size();
  console.type("how can I help?\n");
  EXPECT_TRUE(alice.expect("\r\n*** The Sysop to you: how can I help?\r\n"));
  alice.line("/p Sysop my password");
  EXPECT_TRUE(console.expect("Alice (chat): my password\r\n"));
  alice.line("/p Sysop does not work");
  EXPECT_TRUE(console.expect("Alice (chat): does not work\r\n"));
  console.type("/who\n");
  EXPECT_TRUE(console.expect("   0  Alice  Main menu\r\n"));
  console.type("/chat end\n");
  EXPECT_TRUE(alice.expect("\r\n*** The Sysop to you: the Sysop has left the chat.\r\n"));
  EXPECT_TRUE(console.expect("chat with Alice ended\r\n"));
  std::string chat = console.output().substr(before);
  EXPECT_EQ(chat.find('\a'), std::string::npos) << chat;
  EXPECT_EQ(chat.find("page to the Sysop"), std::string::npos) << chat;
  EXPECT_EQ(console.finish(SIGTERM), 0) << console.output();
}

// At the host's terminal the sysop watches a caller's line; Ctrl-C ends the
// watch and the host goes on.
TEST_F(ConsoleAtATerminal, CtrlCEndsAWatchNotTheHost) {
  ASSERT_NO_FATAL_FAILURE(serve());
  PtyProcess &console = *console_;
  TelnetClient alice(port_);
  ASSERT_TRUE(alice.log_on("Alice", "Alice-secret"));

  console.type("watch 0\n");
  EXPECT_TRUE(console.expect("the sysop at the console started watching line 0 (Alice)"));
  EXPECT_TRUE(alice.expect("*** The Sysop is watching your line (private chats stay private)."));
  // The caller's own screen, on the sysop's terminal.
  EXPECT_TRUE(console.expect("*** The Sysop is watching your line (private chats stay private)."));
  alice.line("/p Nobody hello");
  EXPECT_TRUE(alice.expect("Main menu, your choice: "));
  EXPECT_TRUE(console.expect("Main menu, your choice: "));

  console.type("\x03");
  EXPECT_TRUE(console.expect("the sysop at the console stopped watching line 0 (Alice) after"));
  EXPECT_TRUE(alice.expect("*** The Sysop has stopped watching your line."));
  console.type("who\n");
  EXPECT_TRUE(console.expect("Alice"));
  EXPECT_EQ(console.output().find("shutting down"), std::string::npos) << console.output();
  EXPECT_EQ(console.finish(SIGTERM), 0) << console.output();
}

}  // namespace
}  // namespace torvanex::e2e
