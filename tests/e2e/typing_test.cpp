// Typing while others speak, through the real server and telnet: the
// caller's screen, as a terminal emulator shows it, keeps one prompt and the
// half-typed line under every incoming line, and the line is still his to
// edit.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tests/screen/screen.h"
#include "tests/support/telnet_client.h"
#include "tests/support/test_server.h"

namespace torvanex::e2e {
namespace {

using Rows = std::vector<std::string>;
using torvanex::testing::CursorPos;
using torvanex::testing::Screen;

class TypingOverTelnet : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.add_users({"Alice", "Bob", "Carol"}, "--ansi");
    server_.start();
  }
  void TearDown() override { EXPECT_EQ(server_.terminate(), 0) << server_.log(); }

  std::unique_ptr<TelnetClient> join(const std::string &name, int width) {
    auto c = std::make_unique<TelnetClient>(server_.port());
    c->negotiate_as_terminal(width, 24, "XTERM");
    EXPECT_TRUE(c->log_on(name, name + "-secret"));
    c->line("1");
    EXPECT_TRUE(c->expect("Type ? for a list of commands."));
    EXPECT_TRUE(c->expect(": "));
    return c;
  }

  TestServer server_;
};

TEST_F(TypingOverTelnet, IncomingLinesKeepTheHalfTypedLineEditable) {
  auto carol = join("Carol", 60);
  auto alice = join("Alice", 80);
  auto bob = join("Bob", 80);
  ASSERT_TRUE(carol->expect("Bob has joined the channel."));
  ASSERT_TRUE(alice->expect("Bob has joined the channel."));
  carol->send("I was writing a long thought about");
  ASSERT_TRUE(carol->expect("I was writing a long thought about"));
  alice->line("hello");
  ASSERT_TRUE(carol->expect("From Alice: hello"));
  ASSERT_TRUE(carol->expect("I was writing a long thought about"));
  bob->line("hi there");
  ASSERT_TRUE(carol->expect("From Bob: hi there"));
  ASSERT_TRUE(carol->expect("I was writing a long thought about"));

  Screen screen(24, 60);
  screen.feed(carol->text());
  Rows seen = screen.history();
  auto joined = std::find(seen.begin(), seen.end(), "Bob has joined the channel.");
  // The prompt under the notice went when Alice's line came: one prompt.
  EXPECT_EQ(Rows(joined, seen.end()),
            (Rows{"Bob has joined the channel.", "From Alice: hello", "From Bob: hi there",
                  ": I was writing a long thought about"}));
  EXPECT_EQ(screen.cursor().col, 36);

  carol->send("\x1b[D\x1b[D\x1b[D\x1b[D\x1b[DX\r");
  EXPECT_TRUE(alice->expect("From Carol: I was writing a long thought Xabout"));
  EXPECT_TRUE(bob->expect("From Carol: I was writing a long thought Xabout"));
}

}  // namespace
}  // namespace torvanex::e2e
