// The "channel" command: the number's form, the forum rules, the highest
// open channel, the move limit, and the announcements of a move.
#include <gtest/gtest.h>

#include <string>

#include "tests/channels/fixture.h"

namespace channels_test {
namespace {

// Feeds typed "channel" lines to a Harness and compares the typist's whole output, written as
// marks such as <71><17>, with the state left in participants. Channels are typed and shown one
// higher than they are stored, so "channel 2" ends as channel 1 in the record. Most states are
// written straight into the record after join and before the line is typed. Reading a line's
// output also empties it, so each comparison covers what came since the last read. The table tests
// build a new harness per case, which keeps moves and flags from carrying over.
TEST(Channel, NumberFormsAndOwnChannel) {
  struct Case {
    // Length counts as well as value: "000002" has six characters and gets <67>, while "00001" has
    // five, is read as 1 and gets <71>, the answer for the channel the user is already in.
    const char *typed;
    const char *said;
    int16_t moves;
  } cases[] = {
      {"channel", "<66:1><17>", 0},
      {"channel 0", "<67><17>", 0},
      {"channel -3", "<67><17>", 0},
      {"channel 65536", "<67><17>", 0},
      {"channel abc", "<67><17>", 0},
      {"channel 000002", "<67><17>", 0},
      {"channel 1", "<71><17>", 0},
      {"channel 00001", "<71><17>", 0},
      {"channel 65535", "<20:65535><29><17>", 1},
  };
  for (const Case &c : cases) {
    Harness h;
    int16_t alice = h.join("Alice");
    h.type(alice, c.typed);
    EXPECT_EQ(h.out(alice), c.said) << c.typed;
    EXPECT_EQ(participants[alice].channel_moves, c.moves) << c.typed;
  }
}

// Display channel 2 is the forum "Garden"; 3 is "Club", for Carol only.
TEST(Channel, ForumRules) {
  struct Case {
    // With "NO" a forum channel is closed in both directions: entering 2 gives <70>, and leaving
    // it gives <69> even when the target is the plain channel 4. With "YES" the forum's own user
    // list still decides, hence <68> for Alice at "Club".
    const char *opened;  // option 3
    const char *who;
    // HOST_OVERSEER passes all three barriers: the closed entry, the closed exit and the user
    // list.
    uint32_t host_flags;
    int16_t from;  // internal channel before the move
    const char *typed;
    const char *said;  // empty: moved
  } cases[] = {
      {"NO", "Alice", 0, 0, "channel 2", "<70><17>"},
      {"NO", "Alice", HOST_OVERSEER, 0, "channel 2", ""},
      {"NO", "Alice", 0, 1, "channel 1", "<69><17>"},
      {"NO", "Alice", 0, 1, "channel 4", "<69><17>"},
      {"NO", "Alice", HOST_OVERSEER, 1, "channel 1", ""},
      {"NO", "Alice", 0, 0, "channel 3", "<70><17>"},
      {"YES", "Alice", 0, 0, "channel 2", ""},
      {"YES", "Alice", 0, 1, "channel 1", ""},
      {"YES", "Alice", 0, 0, "channel 3", "<68><17>"},
      {"YES", "Carol", 0, 0, "channel 3", ""},
      {"YES", "Alice", HOST_OVERSEER, 0, "channel 3", ""},
      {"NO", "Alice", 0, 0, "channel 4", ""},
  };
  for (const Case &c : cases) {
    Harness h(options({{3, c.opened}}, {forum("Garden"), forum("Club", {"Carol"})}));
    int16_t line = h.join(account_with(c.who, c.host_flags));
    // Written directly, because with option 3 at "NO" a typed move into channel 2 would itself be
    // refused.
    participants[line].channel = c.from;
    h.type(line, c.typed);
    std::string said = h.out(line);
    std::string where =
        std::string(c.opened) + ' ' + c.who + ' ' + std::to_string(c.from) + ' ' + c.typed;
    if (*c.said) {
      EXPECT_EQ(said, c.said) << where;
      EXPECT_EQ(participants[line].channel, c.from) << where;
      EXPECT_EQ(participants[line].channel_moves, 0) << where;
    } else {
      // The 8 skipped characters are "channel " with its blank, and the 1 taken off turns the
      // shown number into the stored one: "channel 4" must leave 3.
      EXPECT_EQ(participants[line].channel, std::stol(std::string(c.typed).substr(8)) - 1)
          << where << ": " << said;
    }
  }
}

TEST(Channel, HighestOpenChannel) {
  struct Case {
    const char *typed;
    // KEY_5 lifts the limit of option 7: without it 11 is refused with <72:10>, with it both 11
    // and 9000 are reached.
    uint32_t keys;
    const char *said;
    int16_t moves;
  } cases[] = {
      {"channel 10", 0, "<20:10><29><17>", 1},
      {"channel 11", 0, "<72:10><17>", 0},
      {"channel 11", KEY_5, "<20:11><26:F9><29><17>", 1},
      {"channel 9000", KEY_5, "<20:9000><29><17>", 1},
  };
  std::vector<ForumSpec> forums;
  // Forum index i is shown as channel i + 2, so F9 at index 9 is channel 11, the first one above
  // the limit of 10. Option 3 is "YES" below so that the closed-forum refusal cannot hide the
  // limit.
  for (int i = 0; i < 10; ++i) forums.push_back(forum(i == 9 ? "F9" : ""));
  for (const Case &c : cases) {
    Harness h(options({{7, "10"}, {3, "YES"}}, forums));
    int16_t alice = h.join(account_with("Alice", 0, c.keys));
    h.type(alice, c.typed);
    EXPECT_EQ(h.out(alice), c.said) << c.typed << ' ' << c.keys;
    EXPECT_EQ(participants[alice].channel_moves, c.moves) << c.typed << ' ' << c.keys;
  }
}

// The first test that fails decides, even when a later one would fail too.
// Display channel 12 is the forum "F10"; Alice may move twice a period.
TEST(Channel, RefusalPrecedence) {
  struct Case {
    int16_t moves;  // spent before the attempt
    const char *typed;
    const char *said;
    // The move limit's own refusal still counts the attempt, so 2 becomes 3 with <73>; the
    // refusals that come before it leave the count alone.
    int16_t moves_after;
  } cases[] = {
      {2, "channel 1", "<71><17>", 2},  {2, "channel 11", "<72:10><17>", 2},
      {0, "channel 12", "<70><17>", 0}, {2, "channel 12", "<70><17>", 2},
      {2, "channel 5", "<73><17>", 3},
  };
  std::vector<ForumSpec> forums;
  // Index 10 makes F10 channel 12, which is closed and also above the limit of 10. With 2 moves
  // spent "channel 12" breaks three rules at once, and <70> shows that the forum rule is tested
  // first.
  for (int i = 0; i < 11; ++i) forums.push_back(forum(i == 10 ? "F10" : ""));
  for (const Case &c : cases) {
    Harness h(options({{7, "10"}, {9, "2"}, {3, "NO"}}, forums));
    int16_t alice = h.join("Alice");
    participants[alice].channel_moves = c.moves;
    h.type(alice, c.typed);
    EXPECT_EQ(h.out(alice), c.said) << c.moves << ' ' << c.typed;
    EXPECT_EQ(participants[alice].channel, 0) << c.moves << ' ' << c.typed;
    EXPECT_EQ(participants[alice].channel_moves, c.moves_after) << c.moves << ' ' << c.typed;
  }
}

TEST(Channel, MoveLimitPerTickPeriod) {
  Harness h(options({{9, "2"}}));
  int16_t alice = h.join("Alice");
  h.type(alice, "channel 2");
  h.type(alice, "channel 3");
  // Drops the text of the two accepted moves, so that the refusal below is compared alone.
  h.out(alice);
  h.type(alice, "channel 4");
  EXPECT_EQ(h.out(alice), "<73><17>");
  EXPECT_EQ(participants[alice].channel, 2);
  h.tick();
  h.type(alice, "channel 4");
  EXPECT_EQ(participants[alice].channel, 3);
}

// A count that wrapped to a negative number would hand the moves back.
TEST(Channel, MoveCountDoesNotWrap) {
  Harness h(options({{9, "32767"}}));
  int16_t alice = h.join("Alice");
  // One below the largest int16_t: the first move brings the count to 32767, the limit itself. A
  // refused attempt normally adds one as well, so the three that follow check that the count stops
  // there.
  participants[alice].channel_moves = 32766;
  h.type(alice, "channel 2");
  EXPECT_EQ(participants[alice].channel, 1);
  for (const char *typed : {"channel 3", "channel 4", "channel 5"}) {
    h.out(alice);
    h.type(alice, typed);
    EXPECT_EQ(h.out(alice), "<73><17>") << typed;
  }
  EXPECT_EQ(participants[alice].channel_moves, 32767);
  EXPECT_EQ(participants[alice].channel, 1);
}

TEST(Channel, MoveIsAnnouncedToBothChannels) {
  Harness h;
  int16_t bob = h.join("Bob");
  int16_t carol = h.join("Carol");
  int16_t alice = h.join("Alice");
  int16_t ghost = h.join(invisible("Ghost"));
  participants[carol].channel = 1;
  // The joins above were announced too; without this their text would stand in front of the move's
  // messages.
  h.clear_all();
  h.type(alice, "channel 2");
  EXPECT_EQ(h.out(alice), "<21:Carol:2><29><17>");
  EXPECT_EQ(h.out(bob), "<74:Alice><17>");
  EXPECT_EQ(h.out(carol), "<75:Alice><17>");
  EXPECT_EQ(h.out(ghost), "<74:Alice><17>");
  // Ghost now finds both Carol and Alice in channel 2 and is told so, but neither they nor Bob
  // hear of the move.
  h.type(ghost, "channel 2");
  EXPECT_EQ(h.out(ghost), "<22:Carol:Alice:2><29><17>");
  EXPECT_EQ(h.out(bob), "");
  EXPECT_EQ(h.out(carol), "");
  EXPECT_EQ(h.out(alice), "");
}

// A squelch does not follow a user out of a channel, only back into the
// channel whose moderator holds it.
TEST(Channel, MoveClearsTheSquelchAndTheModeratorRestoresIt) {
  Harness h;
  int16_t mod = h.join("Mod");
  int16_t alice = h.join("Alice");
  participants[mod].channel = 4;
  participants[mod].moderates = 4;
  // A squelch is kept in two places: a bit for the line in the moderator's record, 32 lines to a
  // word, and the SQUELCHED flag in the user's own record. The test sets both by hand.
  participants[mod].squelch_bits[alice / 32] |= long_bit(alice);
  participants[alice].channel = 4;
  participants[alice].flags |= SQUELCHED;
  h.type(alice, "channel 2");
  EXPECT_FALSE(participants[alice].flags & SQUELCHED);
  // Shown channel 5 is stored as 4, the channel Mod moderates. The flag was cleared by the move
  // away, so the bit in Mod's record is what brings it back.
  h.type(alice, "channel 5");
  EXPECT_TRUE(participants[alice].flags & SQUELCHED);
}

}  // namespace
}  // namespace channels_test
