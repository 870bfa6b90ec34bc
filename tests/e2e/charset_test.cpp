// Callers of two character sets over real telnet: how each caller's set is
// found (his account's choice, his terminal's name, the probe's answer or
// its silence), and what a CP437 caller and a UTF-8 caller send each other.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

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
  }
  void TearDown() override {
    if (server_.running()) {
      EXPECT_EQ(server_.terminate(), 0) << server_.log();
    }
  }

  // A screen of the sysop's in the data folder, before the start.
  void screen(const std::string &file, std::string_view bytes) {
    std::ofstream(server_.dir() / "data" / file, std::ios::binary) << bytes;
  }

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

  // The accounts as `torvanex user list` shows them.
  std::string user_list() {
    std::filesystem::path out = server_.dir() / "list.out";
    std::string cmd = "'" TORVANEX_BIN "' --config '" + (server_.dir() / "torvanex.toml").string() +
                      "' user list >'" + out.string() + "' 2>/dev/null </dev/null";
    if (std::system(cmd.c_str()) != 0) return {};
    std::ifstream in(out);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  TestServer server_;
};

// The terminal type names a BBS terminal: "café" reaches him as 63 61 66 82
// and "─" as C4; his 0x82 reaches a UTF-8 caller as C3 A9, who receives
// exactly the UTF-8 he always has.
TEST_F(Charsets, ASynctermCallerAndAUtf8CallerTalk) {
  server_.start();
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
  server_.start();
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
  server_.start();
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

// He chooses at the menu or with /charset anywhere; it holds at once, and
// on his next call before what his terminal says.
TEST_F(Charsets, TheCallerChoosesAndHisAccountKeepsIt) {
  server_.start();
  auto alice = std::make_unique<TelnetClient>(server_.port());
  EXPECT_TRUE(alice->log_on("Alice", "Alice-secret"));
  EXPECT_TRUE(alice->received("  C  Character set: UTF-8 (C changes it)\r\n"));
  alice->line("c");
  EXPECT_TRUE(alice->expect("Your character set is now CP437: \"caf\x82 \xda\xc4\xbf\""));
  alice->line("1");
  EXPECT_TRUE(alice->expect("Type ? for a list of commands."));
  auto bob = std::make_unique<TelnetClient>(server_.port());
  join(*bob, "Bob");
  bob->line("/charset");
  EXPECT_TRUE(bob->expect("Your character set is UTF-8. Type /charset cp437"));
  bob->line("/charset latin1");
  EXPECT_TRUE(bob->expect("There is no character set \"latin1\" here."));
  bob->line("caf\xc3\xa9");
  EXPECT_TRUE(alice->expect("From Bob: caf\x82\r\n"));
  alice->line("/charset utf-8");
  EXPECT_TRUE(alice->expect("Your character set is now UTF-8: \"caf\xc3\xa9 \xe2\x94\x8c"));
  alice->line("/charset CP437");
  EXPECT_TRUE(alice->expect("Your character set is now CP437"));
  alice->disconnect();
  // The account learns it off the loop; the next call reads it from there.
  auto kept = [&] {
    std::string list = user_list();
    std::size_t row = list.find("\nAlice ");
    return row != std::string::npos && list.find("CP437", row) < list.find('\n', row + 1);
  };
  for (int i = 0; i < 300 && !kept(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(kept()) << user_list();

  auto again = call("XTERM", "\x1b[1;2R");  // the terminal says UTF-8
  join(*again, "Alice");
  bob->line("\xc3\xa9");
  EXPECT_TRUE(again->expect("From Bob: \x82\r\n"));
}

// A .ans screen reaches a CP437 caller byte for byte without its SAUCE
// record, a UTF-8 caller as the same picture in UTF-8, and a terminal
// without ANSI without the escape codes.
TEST_F(Charsets, TheSysopsScreensInEachCallersSet) {
  const std::string art =
      "\x1b[1;33m\xc9\xcd\xcd\xbb\r\n\xba\x1b[2C\xba\r\n\xc8\xcd\xcd\xbc\x1b[0m caf\x82\r\n";
  std::string sauce = "SAUCE00" + std::string(121, ' ');
  sauce[104] = 0;  // no comment lines
  screen("welcome.ans", art + "\x1a" + sauce);
  screen("goodbye.txt", "Fare well, caf\xc3\xa9 \xe2\x94\x80\n");
  server_.start();
  auto pc = call("SYNCTERM");
  EXPECT_TRUE(pc->log_on("Alice", "Alice-secret"));
  EXPECT_TRUE(pc->received(art + "This is your first call. Welcome aboard!\r\n"));
  EXPECT_FALSE(pc->received("SAUCE"));
  auto utf8 = call("XTERM", "\x1b[1;2R");
  EXPECT_TRUE(utf8->log_on("Bob", "Bob-secret"));
  EXPECT_TRUE(utf8->received(
      "\x1b[1;33m\xe2\x95\x94\xe2\x95\x90\xe2\x95\x90\xe2\x95\x97\r\n\xe2\x95\x91\x1b[2C"
      "\xe2\x95\x91\r\n\xe2\x95\x9a\xe2\x95\x90\xe2\x95\x90\xe2\x95\x9d\x1b[0m caf\xc3\xa9\r\n"
      "This is your first call."));
  auto dumb = call("DUMB");
  EXPECT_TRUE(dumb->log_on("Ursula", "Ursula-secret"));
  EXPECT_TRUE(dumb->received(
      "\xe2\x95\x94\xe2\x95\x90\xe2\x95\x90\xe2\x95\x97\r\n\xe2\x95\x91  \xe2\x95\x91\r\n"
      "\xe2\x95\x9a\xe2\x95\x90\xe2\x95\x90\xe2\x95\x9d caf\xc3\xa9\r\n"));
  pc->line("g");
  EXPECT_TRUE(pc->expect("Fare well, caf\x82 \xc4\r\n"));
  EXPECT_TRUE(pc->expect_closed());
}

// A screen taller than the window: a window at a time, the more prompt's
// row taken again by the next.
TEST_F(Charsets, ATallScreenWaitsAtAMorePrompt) {
  std::string rows;
  for (int i = 1; i <= 7; ++i) rows += "row " + std::to_string(i) + "\r\n";
  screen("logon.txt", rows);
  server_.start();
  auto c = std::make_unique<TelnetClient>(server_.port());
  c->negotiate_as_terminal(80, 4, "SYNCTERM");
  EXPECT_TRUE(c->expect("row 1\r\nrow 2\r\nrow 3\r\n-- More: Enter goes on, Q skips the rest -- "));
  EXPECT_FALSE(c->received("row 4"));
  c->line("");
  EXPECT_TRUE(c->expect("\r\n\x1b[A\x1b[Krow 4\r\nrow 5\r\nrow 6\r\n-- More"));
  c->line("q");
  EXPECT_TRUE(c->expect("Name: "));
  EXPECT_FALSE(c->received("row 7"));
}

}  // namespace
}  // namespace torvanex::e2e
