// What callers' screens show, through the real server: a terminal emulator
// (libvterm) fed everything a caller received, at the window size his client
// reported. Text broken between words for 40 and 80 columns, again after a
// resize; the welcome; signing up with a terminal that answers the colour
// question.
#include "tests/screen/screen.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/telnet_client.h"
#include "tests/support/test_server.h"

namespace torvanex::e2e {
namespace {

using Rows = std::vector<std::string>;
using torvanex::testing::Screen;

// The rows from the last one that begins with `first`, to the end.
Rows from(const Rows &rows, const std::string &first) {
  // The test reads i and then lowers it, so the body sees size-1 down to 0 and an empty list skips
  // the loop without the unsigned index wrapping into use. Going backwards finds the latest match:
  // an earlier row with the same beginning is passed over.
  for (std::size_t i = rows.size(); i-- > 0;)
    if (rows[i].starts_with(first)) return Rows(rows.begin() + static_cast<long>(i), rows.end());
  // A miss gives one row that says so, not an empty list. The comparison that follows then fails
  // with the text it looked for in its message.
  return {"(no row begins with \"" + first + "\")"};
}

// Google Test builds a new fixture for every test, so each has a server of its own with Alice, Bob
// and Carol as accounts and nobody logged on. The helpers stack up: join() goes through log_on(),
// which goes through caller(). Each waits for the next prompt before it returns, so a test starts
// from a known place in the dialogue.
class Screens : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.add_users({"Alice", "Bob", "Carol"});
    server_.start();
  }
  void TearDown() override {
    // This runs even when an ASSERT has ended the test early, so a server that does not exit with
    // 0 is reported there too. A test that called stop_server() has had that check already.
    if (!stopped_) {
      EXPECT_EQ(server_.terminate(), 0) << server_.log();
    }
  }
  void stop_server() {
    // Tells TearDown() that the server is down, so that it isn't terminated twice.
    stopped_ = true;
    EXPECT_EQ(server_.terminate(), 0) << server_.log();
  }

  // The size given here is the one the server breaks text for, so the same width must go to seen()
  // later. The checks in these helpers are EXPECTs because a fatal ASSERT can't be used in a
  // function that returns a value; after a failure the test goes on with the client it gets.
  std::unique_ptr<TelnetClient> caller(int width, int height = 24) {
    auto c = std::make_unique<TelnetClient>(server_.port());
    c->negotiate_as_terminal(width, height, "XTERM");
    EXPECT_TRUE(c->expect("Name: "));
    return c;
  }
  // Works for accounts whose password is the name followed by "-secret", as "Alice-secret";
  // accounts that a test adds itself must keep to that pattern.
  std::unique_ptr<TelnetClient> log_on(const std::string &name, int width) {
    auto c = caller(width);
    c->line(name);
    EXPECT_TRUE(c->expect("Password: "));
    c->line(name + "-secret");
    EXPECT_TRUE(c->expect(kMenuPrompt));
    return c;
  }
  // Choice 1 of the main menu is the teleconference. The wait for the hint comes before the wait
  // for the channel's ": " prompt, so the caller is in the channel and can type commands when this
  // returns.
  std::unique_ptr<TelnetClient> join(const std::string &name, int width) {
    auto c = log_on(name, width);
    c->line("1");
    EXPECT_TRUE(c->expect("Type ? for a list of commands."));
    EXPECT_TRUE(c->expect(": "));
    return c;
  }
  // Replays everything the caller has received since connecting into a new emulator, so nothing
  // carries over from one call to the next. The whole text is laid out at the one width given,
  // even what was sent before a resize; compare just the rows that belong to that width, as from()
  // picks them out.
  static Rows seen(const TelnetClient &c, int width, int height = 24) {
    Screen s(height, width);
    s.feed(c.text());
    return s.history();
  }

  TestServer server_;
  bool stopped_ = false;
};

// 94 characters, and 106 with "From Alice: " before them: too long for 40 and 80 columns, but one
// row at 132.
const std::string kSaid =
    "the quick brown fox jumps over the lazy dog and keeps on running, far beyond the "
    "hills of home";

TEST_F(Screens, ALongLineBreaksBetweenWordsAtEachCallersWidth) {
  auto bob = join("Bob", 40);
  auto carol = join("Carol", 80);
  auto alice = join("Alice", 132);
  // Alice came last; once Carol has her notice, it can't turn up in the middle of the waits for
  // the message below.
  ASSERT_TRUE(carol->expect("Alice has joined the channel."));
  alice->line(kSaid);
  // The prompt comes back below what arrived.
  ASSERT_TRUE(bob->expect("hills of home"));
  // "From Alice: " holds a ": " of its own, so the end of the message is awaited first and the
  // prompt after it.
  ASSERT_TRUE(bob->expect(": "));
  ASSERT_TRUE(carol->expect("hills of home"));
  ASSERT_TRUE(carol->expect(": "));
  ASSERT_TRUE(alice->expect("Message sent."));
  // The first row has 37 characters, and " over" would make it 42. The second has 39, and " far"
  // would make it 43.
  EXPECT_EQ(from(seen(*bob, 40), "From Alice"), (Rows{
                                                    "From Alice: the quick brown fox jumps",
                                                    "over the lazy dog and keeps on running,",
                                                    "far beyond the hills of home",
                                                    ":",
                                                }));
  // The first row has 77 characters; " far" would make it 81, one more than the window holds.
  EXPECT_EQ(from(seen(*carol, 80), "From Alice"),
            (Rows{
                "From Alice: the quick brown fox jumps over the lazy dog and keeps on running,",
                "far beyond the hills of home",
                ":",
            }));

  // Bob widens his window: the next line fits it.
  bob->resize(132, 24);
  // The "!" tells this line from the first one, which Bob has received already.
  alice->line(kSaid + "!");
  ASSERT_TRUE(bob->expect("hills of home!"));
  ASSERT_TRUE(bob->expect(": "));
  // 107 characters now, so the message stays on one row of 132.
  EXPECT_EQ(from(seen(*bob, 132), "From Alice"), (Rows{"From Alice: " + kSaid + "!", ":"}));
}

// A page and a chat request ring the bell of the caller they reach.
TEST_F(Screens, APageAndAChatRequestRingTheBell) {
  // Bob stays at the main menu, so the page has to reach him outside the teleconference.
  auto bob = log_on("Bob", 80);
  auto alice = join("Alice", 80);
  alice->line("page Bob lunch?");
  ASSERT_TRUE(bob->expect("Alice is paging you from teleconference channel 1: lunch?"));
  ASSERT_TRUE(bob->expect(kMenuPrompt));
  auto carol = join("Carol", 80);
  carol->line("chat Alice");
  ASSERT_TRUE(alice->expect("To join him, type:  chat Carol"));
  ASSERT_TRUE(alice->expect(": "));  // her prompt again below the request
  Screen bobs(24, 80), alices(24, 80);
  bobs.feed(bob->text());
  alices.feed(alice->text());
  // The count covers everything since the caller connected, so 1 also means that logging on, and
  // for Alice joining and sending the page, rang no bell.
  EXPECT_EQ(bobs.bells(), 1);
  EXPECT_EQ(alices.bells(), 1);
  EXPECT_EQ(from(bobs.history(), "Alice is paging"),
            (Rows{"Alice is paging you from teleconference channel 1: lunch?",
                  "Main menu, your choice:"}));
  EXPECT_EQ(from(alices.history(), "Carol asks"),
            (Rows{"Carol asks you into a private chat.", "To join him, type:  chat Carol", ":"}));
}

// A private chat shows the partner's typing green and one's own yellow. The
// colour ends with the chat: the channel's text after it and the goodbye
// come out in the terminal's own colour, and so would whatever the client
// writes once the host has gone. The caller who accepts keeps the line he
// typed, and the chat's first text starts below it; the asker's row is the
// chat's, with no channel prompt on it.
TEST_F(Screens, AChatsColoursEndWithItAndTheAcceptingLineStays) {
  // The server is running already; these accounts are added beside it. The coloured rows expected
  // below belong to accounts made with "--ansi".
  server_.add_user("Dave", "Dave-secret", "--ansi");
  server_.add_user("Erin", "Erin-secret", "--ansi");
  auto carol = join("Carol", 80);
  auto dave = join("Dave", 80);
  auto erin = join("Erin", 80);
  ASSERT_TRUE(dave->expect("Erin has joined the channel."));
  dave->line("chat Erin");
  ASSERT_TRUE(erin->expect("type:  chat Dave"));
  ASSERT_TRUE(erin->expect(": "));
  erin->line("chat Dave");
  ASSERT_TRUE(dave->expect("Type x alone on a line to end it."));
  ASSERT_TRUE(erin->expect("Type x alone on a line to end it."));
  dave->line("hi Erin");
  ASSERT_TRUE(erin->expect("hi Erin\r\n"));
  erin->line("hello");
  ASSERT_TRUE(dave->expect("hello\r\n"));
  dave->line("x");
  // Both must be back at the channel prompt before Carol speaks, or her line could be sent while
  // the chat still goes on.
  for (auto *c : {dave.get(), erin.get()}) {
    ASSERT_TRUE(c->expect("The private chat was ended by Dave."));
    ASSERT_TRUE(c->expect(": "));
  }
  carol->line("welcome back");
  ASSERT_TRUE(dave->expect("From Carol: welcome back"));
  ASSERT_TRUE(erin->expect("From Carol: welcome back"));
  // Stopped here and not in TearDown(), so that the goodbye and the closing of the connection are
  // part of what the screens are fed.
  stop_server();
  ASSERT_TRUE(dave->expect_closed());
  ASSERT_TRUE(erin->expect_closed());

  // Sixty rows instead of the usual 24 give the long session room on the screen.
  auto screen = [](const TelnetClient &c) {
    auto s = std::make_unique<Screen>(60, 80);
    s->feed(c.text());
    return s;
  };
  // A coloured stretch reads {N:text}, with 2 for green and 3 for yellow; text in the terminal's
  // own colour has no mark. Dave's "hi Erin" is thus {2:hi Erin} on Erin's screen and {3:hi Erin}
  // on his own. Empty rows at the end are dropped, so the expected list can stop at the last text.
  auto coloured = [](const Screen &s, const std::string &first) {
    Rows rows = from(s.coloured_rows(), first);
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows;
  };
  auto daves = screen(*dave), erins = screen(*erin);
  EXPECT_EQ(coloured(*erins, "Dave asks"),
            (Rows{"Dave asks you into a private chat.", "To join him, type:  chat Dave",
                  ": chat Dave", "You are in a private chat now. Type x alone on a line to end it.",
                  "{2:hi Erin}", "{3:hello}", "{2:x}", "The private chat was ended by Dave.",
                  "From Carol: welcome back", ":", "The system is going down. Goodbye."}));
  EXPECT_EQ(
      coloured(*daves, ": chat Erin"),
      (Rows{": chat Erin", "Chat request sent to Erin.", "Erin has accepted your chat request.",
            "You are in a private chat now. Type x alone on a line to end it.", "{3:hi Erin}",
            "{2:hello}", "{3:x}", "The private chat was ended by Dave.",
            "Carol is here with you in channel 1.", "Type ? for a list of commands.", ":",
            "Erin has joined the channel.", "From Carol: welcome back", ":",
            "The system is going down. Goodbye."}));
  // The rows can't show a colour that was left on with no text after it; the pen at the end of the
  // stream does.
  EXPECT_EQ(daves->pen_colour(), -1);
  EXPECT_EQ(erins->pen_colour(), -1);
}

TEST_F(Screens, TheHelpAtFortyColumns) {
  auto bob = join("Bob", 40);
  bob->line("?");
  // The help has ": " in its own text, as in "/John Smith: hello", so its last words are awaited
  // before the prompt.
  ASSERT_TRUE(bob->expect("/John Smith: hello"));
  ASSERT_TRUE(bob->expect(": "));
  // The descriptions start after 22 columns, which leaves 18 for their text, and continued rows
  // keep that indent. "accept his request" has exactly 18 characters and fills its row;
  // "teleconference, and" would need 19 and is broken.
  EXPECT_EQ(from(seen(*bob, 40), "Type a line"), (Rows{
                                                     "Type a line to say it to your channel.",
                                                     "Commands:",
                                                     "  ? or help           this list",
                                                     "  scan                who is in the",
                                                     "                      teleconference,",
                                                     "                      and where",
                                                     "  list, unlist        show or hide your",
                                                     "                      channel number in",
                                                     "                      scans",
                                                     "  channel [N]         which channel you",
                                                     "                      are in; move to",
                                                     "                      channel N",
                                                     "  /NAME TEXT          whisper TEXT to",
                                                     "                      NAME alone (or:",
                                                     "                      whisper to NAME",
                                                     "                      TEXT)",
                                                     "  page NAME [TEXT]    page someone",
                                                     "                      anywhere; from",
                                                     "                      anywhere: /p NAME",
                                                     "                      [TEXT]",
                                                     "  page on|off|ok      take pages, refuse",
                                                     "                      them (nopage),",
                                                     "                      take them any time",
                                                     "  chat NAME           ask NAME into a",
                                                     "                      private chat, or",
                                                     "                      accept his request",
                                                     "  moderate [TOPIC]    moderate this",
                                                     "                      channel with a",
                                                     "                      topic; alone: give",
                                                     "                      it up",
                                                     "  appoint NAME        hand the moderator",
                                                     "                      role to NAME",
                                                     "  squelch NAME        silence NAME in",
                                                     "                      your channel;",
                                                     "                      unsquelch NAME",
                                                     "                      undoes it",
                                                     "  x or exit           leave the",
                                                     "                      teleconference",
                                                     "A name may be cut short to its first",
                                                     "letters; end a name of several words",
                                                     "with a colon:  /John Smith: hello",
                                                     ":",
                                                 }));
}

TEST_F(Screens, TheWelcomeSaysWhoIsOnAndTheFarewellHowLong) {
  // Bob is on before Alice, so that her welcome has one other caller to name, and a place to name
  // him in.
  auto bob = join("Bob", 80);
  auto alice = log_on("Alice", 80);
  EXPECT_EQ(from(seen(*alice, 80), "Welcome to Torvanex, Alice!"),
            (Rows{
                "Welcome to Torvanex, Alice!",
                "This is your first call. Welcome aboard!",
                "One other caller is on: Bob (Teleconference).",
                "",
                "Main menu",
                "  1  Teleconference",
                "  2  Forums",
                "  C  Character set: UTF-8 (C changes it)",
                "  G  Goodbye (log off)",
                "Type /p NAME TEXT to page someone, /# to see who is on.",
                "Main menu, your choice:",
            }));
  alice->line("g");
  // Her first call must be over before she calls again, or the second welcome would have no last
  // call to tell of.
  ASSERT_TRUE(alice->expect_closed());
  EXPECT_EQ(from(seen(*alice, 80), "You were on"),
            (Rows{"You were on for less than a minute. Goodbye, Alice, and call again soon!"}));

  auto again = log_on("Alice", 80);
  Rows rows = from(seen(*again, 80), "Welcome to Torvanex, Alice!");
  // If the welcome is missing, from() returns a single row; stopping here keeps the indexes below
  // within the list.
  ASSERT_GE(rows.size(), 3u);
  // The time between these two ends differs from run to run, so it is not compared.
  EXPECT_TRUE(rows[1].starts_with("Your last call was on ")) << rows[1];
  EXPECT_TRUE(rows[1].ends_with(" UTC.")) << rows[1];
  EXPECT_EQ(rows[2], "One other caller is on: Bob (Teleconference).");
}

TEST_F(Screens, SigningUpWithATerminalThatShowsColour) {
  auto c = caller(80);
  c->line("new");
  ASSERT_TRUE(c->expect("Your name: "));
  // The UTF-8 bytes of an e with two dots, a letter outside A to Z: the name is refused and asked
  // for again.
  c->line("Zo\xc3\xab");
  ASSERT_TRUE(c->expect("Your name: "));
  c->line("Zoe");
  ASSERT_TRUE(c->expect("characters: "));
  // Five characters, below the least of 8, so the password is asked for again as well.
  c->line("short");
  ASSERT_TRUE(c->expect("characters: "));
  c->line("a long secret");
  ASSERT_TRUE(c->expect("Type it again: "));
  c->line("a long secret");
  ASSERT_TRUE(c->expect("(M/F)? "));
  c->line("f");
  // The menu comes with no (Y/N) question about colour before it, since the terminal has answered
  // that.
  ASSERT_TRUE(c->expect(kMenuPrompt));
  // The names and the "f" show on the screen as typed, the refused name too, while the rows of the
  // password prompts end at their colon: nothing typed there is echoed.
  EXPECT_EQ(from(seen(*c, 80), "Signing up."),
            (Rows{
                "Signing up. A name has 1 to 30 characters: letters A to Z without accents,",
                "digits, single blanks and punctuation other than \":\". It may not begin",
                "with \"Sysop\".",
                "Your name: Zo\xc3\xab",
                "Sorry, a name may hold only letters A to Z without accents, digits, blanks and",
                "punctuation.",
                "Your name: Zoe",
                "Choose a password of 8 to 128 characters:",
                "That password is too short.",
                "Choose a password of 8 to 128 characters:",
                "Type it again:",
                "Are you male or female (M/F)? f",
                "Your terminal (XTERM) shows colour: colour is on.",
                "Creating your account...",
                "",
                "Welcome to Torvanex, Zoe!",
                "This is your first call. Welcome aboard!",
                "Nobody else is on just now.",
                "",
                "Main menu",
                "  1  Teleconference",
                "  2  Forums",
                "  C  Character set: UTF-8 (C changes it)",
                "  G  Goodbye (log off)",
                "Type /p NAME TEXT to page someone, /# to see who is on.",
                "Main menu, your choice:",
            }));
}

}  // namespace
}  // namespace torvanex::e2e
