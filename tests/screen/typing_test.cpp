// What a caller's screen shows while he types: the line editor's keys,
// wide characters, and text from others arriving in the middle of a line.
// The bytes each line receives go through a real terminal emulator.
#include <gtest/gtest.h>

#include "host/pirdune.h"
#include "tests/harness/harness.h"
#include "tests/screen/plain_texts.h"
#include "tests/screen/screen.h"
#include "torvanex/server/screens/menu.h"

namespace {

using torvanex::AccountInfo;
using torvanex::testing::CursorPos;
using torvanex::testing::Harness;
using torvanex::testing::HarnessOptions;
using torvanex::testing::plain_texts;
using torvanex::testing::Screen;
using Rows = std::vector<std::string>;

AccountInfo ansi(const std::string &name) {
  AccountInfo a;
  a.name = name;
  a.ansi = true;
  return a;
}

// A caller in the channel with a screen of his own.
struct Caller {
  Harness &h;
  int16_t line;
  Screen screen;
  Caller(Harness &harness, const std::string &name, int rows, int cols)
      : h(harness), line(h.logon(ansi(name))), screen(rows, cols) {
    h.host().set_window(line, cols, rows);
    h.enter(line);
    update();
  }
  void keys(std::string_view k) {
    h.keys(line, k);
    update();
  }
  void update() { screen.feed(h.out(line)); }
  Rows rows() const { return screen.rows(); }
};

TEST(TypingScreen, IncomingLinesLeaveThePromptAndTheTypingIntact) {
  Harness h(plain_texts());
  int16_t alice = h.join("Alice");
  int16_t bob = h.join("Bob");
  Caller carol(h, "Carol", 6, 50);
  EXPECT_EQ(carol.rows(), (Rows{"Welcome!", ":", "", "", "", ""}));
  carol.keys("I was writing a long thought about");
  h.keys(alice, "hello\r");
  h.keys(bob, "hi there\r");
  carol.update();
  EXPECT_EQ(carol.rows(), (Rows{"Welcome!", "From Alice: hello", "From Bob: hi there",
                                ": I was writing a long thought about", "", ""}));
  EXPECT_EQ(carol.screen.cursor(), (CursorPos{3, 36}));
  // The typing is still there to edit: five to the left, an insert, and a
  // line from Bob in between.
  carol.keys("\x1b[D\x1b[D\x1b[D\x1b[D\x1b[Dthe ");
  h.keys(bob, "and?\r");
  carol.update();
  EXPECT_EQ(carol.rows(), (Rows{"Welcome!", "From Alice: hello", "From Bob: hi there",
                                "From Bob: and?", ": I was writing a long thought the about", ""}));
  EXPECT_EQ(carol.screen.cursor(), (CursorPos{4, 35}));
  h.out(alice);
  carol.keys("\r");
  EXPECT_EQ(h.out(alice), "\r\nFrom Carol: I was writing a long thought the about\r\n: ");
  EXPECT_EQ(carol.rows(), (Rows{"From Alice: hello", "From Bob: hi there", "From Bob: and?",
                                ": I was writing a long thought the about", "Message sent.", ":"}));
  EXPECT_EQ(carol.screen.cursor(), (CursorPos{5, 2}));
}

struct EditCase {
  const char *keys;
  const char *row;   // the caller's row after the keys, the prompt first
  int col;           // the cursor's column
  const char *sent;  // what the others read once Enter follows
};

TEST(TypingScreen, EditingKeys) {
  const EditCase cases[] = {
      {"abc\x1b[D\x1b[DX", ": aXbc", 4, "aXbc"},
      {"abc\x1b[HX\x1b[F!", ": Xabc!", 7, "Xabc!"},
      {"abc\x1b[1~\x1b[3~", ": bc", 2, "bc"},            // PuTTY's Home and Delete
      {"abc\x1bOD\x1bOD\x1b[4~.", ": abc.", 6, "abc."},  // SS3 arrows, PuTTY's End
      {"abc\x01\x06\x04", ": ac", 3, "ac"},              // Ctrl-A, Ctrl-F, Ctrl-D
      {"ab\x02\x02\x05z", ": abz", 5, "abz"},            // Ctrl-B, Ctrl-E
      {"hello world\x17", ": hello", 8, "hello"},        // Ctrl-W
      {"hello world\x01\x0bok", ": ok", 4, "ok"},        // Ctrl-A, Ctrl-K
      {"hello world\x1b[D\x1b[D\x1b[D\x1b[D\x1b[D\x15", ": world", 2, "world"},  // Ctrl-U
      {"a\tb\x1b[[A\x1b[5~\x1b[1;5C\x1b[<0;3;4M\x1b]0;t\ac", ": a bc", 6, "a bc"},
      {"x\xe6\x97\xa5\xe6\x9c\xacy\x1b[D\b", ": x\xe6\x97\xa5y", 5, "x\xe6\x97\xa5y"},
      {"a\xf0\x9f\x98\x80"
       "b\x1b[D\x1b[D\x1b[3~",
       ": ab", 3, "ab"},
      {"e\xcc\x81t\x1b[D\x7f", ": t", 2, "t"},  // an accent goes with its letter
  };
  for (const EditCase &c : cases) {
    Harness h(plain_texts());
    int16_t alice = h.join("Alice");
    Caller carol(h, "Carol", 4, 30);
    carol.keys(c.keys);
    h.out(alice);
    EXPECT_EQ(carol.rows(), (Rows{"Welcome!", c.row, "", ""})) << c.keys;
    EXPECT_EQ(carol.screen.cursor(), (CursorPos{1, c.col})) << c.keys;
    carol.keys("\r");
    EXPECT_EQ(h.out(alice), "\r\nFrom Carol: " + std::string(c.sent) + "\r\n: ") << c.keys;
  }
}

TEST(TypingScreen, LongLinesWrapAndWideCharactersKeepTheirColumns) {
  Harness h(plain_texts());
  int16_t alice = h.join("Alice");
  Caller carol(h, "Carol", 8, 16);
  h.out(alice);
  // Exactly full: the cursor waits at the start of the next row.
  carol.keys("abcdefghijklmn");
  EXPECT_EQ(carol.rows(), (Rows{"Welcome!", ": abcdefghijklmn", "", "", "", "", "", ""}));
  EXPECT_EQ(carol.screen.cursor(), (CursorPos{2, 0}));
  carol.keys("\xe6\x97\xa5\x1b[HX");
  EXPECT_EQ(carol.rows(),
            (Rows{"Welcome!", ": Xabcdefghijklm", "n\xe6\x97\xa5", "", "", "", "", ""}));
  EXPECT_EQ(carol.screen.cursor(), (CursorPos{1, 3}));
  carol.keys("\x1b[F\b\b");
  EXPECT_EQ(carol.rows(), (Rows{"Welcome!", ": Xabcdefghijklm", "", "", "", "", "", ""}));
  EXPECT_EQ(carol.screen.cursor(), (CursorPos{2, 0}));
  carol.keys("\r");
  EXPECT_EQ(h.out(alice), "\r\nFrom Carol: Xabcdefghijklm\r\n: ");
  // A wide character that does not fit the last column starts the next row.
  carol.keys("abcdefghijklm\xe6\x97\xa5");
  EXPECT_EQ(carol.screen.cursor(), (CursorPos{4, 2}));
  carol.keys("\x1b[DZ");
  EXPECT_EQ(carol.screen.cursor(), (CursorPos{4, 0}));
  h.keys(alice, "yo\r");
  carol.update();
  EXPECT_EQ(carol.rows(), (Rows{"Welcome!", ": Xabcdefghijklm", "Message sent.", "From Alice: yo",
                                ": abcdefghijklmZ", "\xe6\x97\xa5", "", ""}));
  EXPECT_EQ(carol.screen.cursor(), (CursorPos{5, 0}));
}

TEST(TypingScreen, RecentLinesComeBackButNoPasswordAndTheLimitRings) {
  Harness h(plain_texts());
  int16_t alice = h.join("Alice");
  Caller carol(h, "Carol", 4, 30);
  carol.keys("first\rsecond\r");
  set_echo(carol.line, 0);
  carol.keys("a secret\r");
  set_echo(carol.line, 1);
  carol.keys("dr");
  struct Step {
    const char *keys;
    const char *row;
  };
  const Step steps[] = {
      {"\x1b[A", ": second"}, {"\x1b[A", ": first"}, {"\x1b[A", ": first"},
      {"\x1b[B", ": second"}, {"\x1b[B", ": dr"},    {"\x10\x10", ": first"},
  };
  for (const Step &step : steps) {
    carol.keys(step.keys);
    EXPECT_EQ(carol.rows()[static_cast<std::size_t>(carol.screen.cursor().row)], step.row)
        << step.keys;
  }
  h.out(alice);
  carol.keys("!\r");
  EXPECT_EQ(h.out(alice), "\r\nFrom Carol: first!\r\n: ");

  h.host().set_window(alice, 400, 24);  // the long line on one row
  carol.keys(std::string(INPUT_MAX, 'a') + "bc\r");
  EXPECT_EQ(carol.screen.bells(), 2);
  EXPECT_EQ(h.out(alice), "\r\nFrom Carol: " + std::string(INPUT_MAX, 'a') + "\r\n: ");
}

TEST(TypingScreen, APageAtTheMenuBringsThePromptBack) {
  Harness h(plain_texts());
  torvanex::server::MainMenu menu(h.host());
  int16_t menu_state = h.host().add_host_module(menu);
  menu.add_choice(h.telecon_state());
  int16_t alice = h.join("Alice");
  int16_t bob = h.logon(ansi("Bob"));
  Screen screen(8, 60);
  h.put(bob, menu_state);
  h.keys(bob, "1");
  screen.feed(h.out(bob));
  h.keys(alice, "/p bob lunch?\r");
  screen.feed(h.out(bob));
  EXPECT_EQ(screen.rows(), (Rows{"", "Main menu", "  1  Teleconference", "  G  Goodbye (log off)",
                                 "Type /p NAME TEXT to page someone, /# to see who is on.",
                                 "Alice is paging you from teleconference channel 1: lunch?",
                                 "Main menu, your choice: 1", ""}));
  EXPECT_EQ(screen.cursor(), (CursorPos{6, 25}));
}

// At 20 columns the menu's prompt is broken over two rows; its last row,
// with the typing, is what comes back under the page.
TEST(TypingScreen, APageUnderAPromptBrokenToANarrowWindow) {
  Harness h(plain_texts());
  torvanex::server::MainMenu menu(h.host());
  int16_t menu_state = h.host().add_host_module(menu);
  menu.add_choice(h.telecon_state());
  int16_t alice = h.join("Alice");
  int16_t bob = h.logon(ansi("Bob"));
  h.host().set_window(bob, 20, 6);
  Screen screen(6, 20);
  h.put(bob, menu_state);
  h.keys(bob, "1");
  screen.feed(h.out(bob));
  h.keys(alice, "/p bob lunch?\r");
  screen.feed(h.out(bob));
  EXPECT_EQ(screen.rows(), (Rows{"see who is on.", "Main menu, your", "Alice is paging you",
                                 "from teleconference", "channel 1: lunch?", "choice: 1"}));
  EXPECT_EQ(screen.cursor(), (CursorPos{5, 9}));
}

// A private chat's characters own the row: the notice that the partner has
// gone starts below them and erases nothing.
TEST(TypingScreen, TheLastRowOfAPrivateChatStays) {
  HarnessOptions o = plain_texts();
  o.messages[88] = "\r%s has accepted your chat request.\r";
  o.messages[89] = "Private chat.\r";
  o.messages[95] = "\r%s has hung up; the private chat is over.\r";
  o.messages[91] = "\r%s asks you into a private chat.\r";
  Harness h(o);
  int16_t alice = h.join("Alice");
  Caller bob(h, "Bob", 6, 50);
  h.keys(alice, "chat Bob\r");
  bob.keys("chat Alice\r");
  h.keys(alice, "hi\r");
  bob.keys("bye");
  h.hangup(alice);
  bob.update();
  // Accepting drops what was queued for him, but not the echo of his line.
  EXPECT_EQ(bob.screen.history(), (Rows{"Welcome!", "Alice asks you into a private chat.",
                                        ": chat Alice", "Private chat.", "hi", "bye",
                                        "Alice has hung up; the private chat is over.", ":"}));
}

// The host's text in the middle of a chat comes out plain; the partner's
// typing goes on in its colour after it, and is plain again once the chat
// is over.
TEST(TypingScreen, TheHostsTextInAChatIsPlainAndTheChatsColourGoesOn) {
  HarnessOptions o = plain_texts();
  o.messages[91] = "";
  o.messages[92] = "";
  o.messages[88] = "";
  o.messages[89] = "Private chat.\r";
  o.messages[93] = "Chat over.\r";
  Harness h(o);
  int16_t alice = h.join(ansi("Alice"));
  Caller bob(h, "Bob", 9, 50);
  h.keys(alice, "chat Bob\r");
  bob.keys("chat Alice\r");
  h.keys(alice, "hi");
  h.host().tell(bob.line, "\r*** The Sysop: back soon\r");
  h.keys(alice, " there\r");
  h.keys(alice, "x\r");
  bob.update();
  EXPECT_EQ(bob.screen.coloured_rows(),
            (Rows{"Welcome!", ": chat Alice", "Private chat.", "{2:hi}", "*** The Sysop: back soon",
                  "{2: there}", "{2:x}", "Chat over.", ":"}));
  EXPECT_EQ(bob.screen.pen_colour(), -1);
}

TEST(TypingScreen, WithoutCursorControlTheLineIsWrittenAgainBelow) {
  Harness h(plain_texts());
  int16_t alice = h.join("Alice");
  AccountInfo dumb;
  dumb.name = "Dave";
  int16_t dave = h.logon(dumb);
  Screen screen(6, 40);
  h.enter(dave);
  h.keys(dave, "abc\x1b[D\x7f");
  h.keys(alice, "hello\r");
  screen.feed(h.out(dave));
  EXPECT_EQ(screen.rows(), (Rows{"Welcome!", ": ab", "From Alice: hello", ": ab", "", ""}));
  EXPECT_EQ(screen.cursor(), (CursorPos{3, 4}));
}

}  // namespace
