// The server's main console when it is a terminal: a page to the Sysop
// rings the bell and marks the pager until the mark runs out.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "tests/e2e/pty_process.h"
#include "tests/e2e/telnet_client.h"
#include "tests/e2e/test_server.h"

namespace torvanex::e2e {
namespace {

TEST(ConsoleAtATerminal, APageToTheSysopRingsAndMarksThePagerUntilTheMarkRunsOut) {
  TestServer server;  // its folder, configuration and accounts; started here on a terminal
  server.add_user("Alice", "Alice-secret");
  PtyProcess console({TORVANEX_BIN, "serve", "--config", (server.dir() / "torvanex.toml").string()},
                     server.dir());
  const std::string listening = "listening on 127.0.0.1:";
  ASSERT_TRUE(console.expect(listening));
  ASSERT_TRUE(console.expect("\n"));
  int port =
      std::stoi(console.output().substr(console.output().find(listening) + listening.size()));

  {
    TelnetClient alice(port);
    ASSERT_TRUE(alice.expect("Name: "));
    alice.line("Alice");
    ASSERT_TRUE(alice.expect("Password: "));
    alice.line("Alice-secret");
    ASSERT_TRUE(alice.expect("Main menu, your choice: "));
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

}  // namespace
}  // namespace torvanex::e2e
