// Callers of two character sets over real telnet: how each caller's set is
// found (his account's choice, his terminal's name, the probe's answer or
// its silence), and what a CP437 caller and a UTF-8 caller send each other.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/telnet_client.h"
#include "tests/support/test_server.h"

namespace torvanex::e2e {
namespace {

constexpr std::string_view kProbe = "\r\xe2\x94\x80\x1b[6n";

class Charsets : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.add_user("Alice", "Alice-secret");
    server_.add_user("Bob", "Bob-secret");
    server_.add_user("Ursula", "Ursula-secret", "--charset utf-8");
    server_.add_user("Pat", "Pat-secret", "--charset cp437");
    server_.start();
  }
  void TearDown() override { EXPECT_EQ(server_.terminate(), 0) << server_.log(); }

  // A caller whose client negotiates with `type`; `answer`, when not empty,
  // is what his terminal says to the probe.
  std::unique_ptr<TelnetClient> call(const std::string &type, std::string_view answer = {}) {
    auto c = std::make_unique<TelnetClient>(server_.port());
    c->negotiate_as_terminal(80, 24, type);
    if (!answer.empty()) {
      EXPECT_TRUE(c->expect(kProbe));
      c->send(answer);
    }
    return c;
  }

  // Into the teleconference's main channel.
  void join(TelnetClient &c, const std::string &name) {
    EXPECT_TRUE(c.log_on(name, name + "-secret"));
    c.line("1");
    EXPECT_TRUE(c.expect("Type ? for a list of commands."));
  }

  TestServer server_;
};

// The terminal type names a BBS terminal: "café" reaches him as 63 61 66 82
// and "─" as C4; his 0x82 reaches a UTF-8 caller as C3 A9, who receives
// exactly the UTF-8 he always has.
TEST_F(Charsets, ASynctermCallerAndAUtf8CallerTalk) {
  auto pc = call("SYNCTERM");
  join(*pc, "Alice");
  auto plain = std::make_unique<TelnetClient>(server_.port());
  join(*plain, "Bob");
  EXPECT_TRUE(pc->expect("Bob has joined the channel."));
  plain->line("caf\xc3\xa9 \xe2\x94\x80\xe2\x94\x80");
  EXPECT_TRUE(pc->expect("From Bob: caf\x82 \xc4\xc4\r\n"));
  pc->line("\x82t\x82 \xb3");
  EXPECT_TRUE(plain->expect("From Alice: \xc3\xa9t\xc3\xa9 \xe2\x94\x82\r\n"));
  EXPECT_EQ(plain->wire().find(kProbe), std::string::npos);  // a silent client is not probed
  EXPECT_EQ(pc->wire().find(kProbe), std::string::npos);     // nor one whose type says
}

// The probe at the start of a row: three columns moved is CP437, one is
// UTF-8, no answer in a second is UTF-8. It is erased before the banner.
TEST_F(Charsets, TheProbeDecidesWhereTheTypeDoesNot) {
  auto moved_three = call("XTERM", "\x1b[5;4R");
  auto moved_one = call("XTERM", "\x1b[5;2R");
  auto silent = call("XTERM");
  EXPECT_TRUE(silent->expect(kProbe));
  for (auto *c : {moved_three.get(), moved_one.get(), silent.get()}) {
    EXPECT_TRUE(c->expect("\r\x1b[K"));
    EXPECT_TRUE(c->expect("Welcome to"));
  }
  join(*moved_three, "Alice");
  join(*moved_one, "Bob");
  join(*silent, "Ursula");  // her account chose UTF-8, as the silence did
  moved_one->line("na\xc3\xafve");
  EXPECT_TRUE(moved_three->expect("From Bob: na\x8bve\r\n"));
  EXPECT_TRUE(silent->expect("From Bob: na\xc3\xafve\r\n"));
}

// The account's choice comes before what the terminal said.
TEST_F(Charsets, TheAccountsChoiceOverridesTheTerminal) {
  auto chose_utf8 = call("SYNCTERM");
  auto chose_cp437 = call("XTERM", "\x1b[1;2R");
  join(*chose_utf8, "Ursula");
  join(*chose_cp437, "Pat");
  auto plain = std::make_unique<TelnetClient>(server_.port());
  join(*plain, "Bob");
  plain->line("\xc3\xa9\xe2\x96\x88");
  EXPECT_TRUE(chose_utf8->expect("From Bob: \xc3\xa9\xe2\x96\x88\r\n"));
  EXPECT_TRUE(chose_cp437->expect("From Bob: \x82\xdb\r\n"));
}

}  // namespace
}  // namespace torvanex::e2e
