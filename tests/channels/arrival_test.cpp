// The arrival notice and the channel lookups beneath it: head count, roster,
// moderator search and delivery to a channel.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/channels/fixture.h"

namespace channels_test {
namespace {

// Puts participants on several lines through the harness, then compares the exact text a line was
// sent, or calls the lookups directly. In the expected text `<20:1>` is message 20 with the
// argument 1; channels count from 0 inside but from 1 when shown. The lookups work for the line
// given to serve(), and roster_next() and find_channel_moderator() leave other_line and
// scan_cursor on the participant they found. out() hands over a line's text and leaves none
// behind, so old output is read or cleared before a check.
TEST(Arrival, NamesTheOthersInLineOrder) {
  struct Case {
    int others;
    const char *notice;
  } cases[] = {
      {0, "<20:1><29>"},
      {1, "<21:U1:1><29>"},
      {2, "<22:U1:U2(sq):1><29>"},
      {3, "<23:U1><23:U2(sq)><24:U3:1><29>"},
      {5, "<23:U1><23:U2(sq)><23:U3><23:U4><24:U5:1><29>"},
  };
  HarnessOptions o;
  // The largest case takes 9 lines: the newcomer, five others, Ghost, Entering and Chatting.
  o.line_count = 10;
  for (const Case &c : cases) {
    Harness h(o);
    int16_t newcomer = h.logon("New");
    std::vector<int16_t> others;
    for (int i = 1; i <= c.others; ++i) others.push_back(h.logon("U" + std::to_string(i)));
    // They arrive in the reverse of their line order.
    for (auto it = others.rbegin(); it != others.rend(); ++it) h.enter(*it);
    // Ghost is present but invisible, so the notice leaves him out of both count and names.
    h.join(invisible("Ghost"));
    // In the channel but not present: neither counted nor named.
    h.status(h.join("Entering")).substate = 0;
    h.status(h.join("Chatting")).substate = 2;
    if (c.others >= 2) participants[others[1]].flags |= SQUELCHED;
    h.clear_all();
    h.enter(newcomer);
    EXPECT_EQ(h.out(newcomer), std::string("<16>") + c.notice + "<17>") << c.others;
  }
}

TEST(Arrival, TopicLineAndOwnRole) {
  // Internal channel 4 shows as 5. Mod's Roses is announced with his name while he moderates
  // Alice's channel. Her own Tulips comes as message 27 in the channel she moderates, and as 28
  // with the number 7 when she moderates internal channel 6 from elsewhere.
  struct Case {
    uint16_t channel;        // Alice's, internal
    uint16_t mod_moderates;  // Mod's role; he stays in channel 4
    bool mod_left_module;
    uint16_t own_moderates;
    const char *notice;
  } cases[] = {
      {4, 4, false, 0, "<21:Mod:5><25:Roses:Mod><29>"},
      {4, 4, true, 0, "<20:5><25:Roses:Mod><29>"},
      {4, 0, false, 4, "<21:Mod:5><27:Tulips><29>"},
      {4, 0, false, 6, "<21:Mod:5><28:7:Tulips><29>"},
      {1, 0, false, 0, "<20:2><26:Gardening><29>"},
      {0, 0, false, 0, "<20:1><29>"},
      {6, 4, false, 6, "<20:7><27:Tulips><29>"},
  };
  for (const Case &c : cases) {
    Harness h(options({}, {forum("Gardening")}));
    int16_t mod = h.join("Mod");
    int16_t alice = h.join("Alice");
    participants[mod].channel = 4;
    participants[mod].moderates = c.mod_moderates;
    std::strcpy(participants[mod].topic, "Roses");
    // Leaving the module takes Mod out of the count, but his role and topic remain, so the topic
    // line still names him.
    if (c.mod_left_module) h.type(mod, "exit");
    participants[alice].channel = c.channel;
    participants[alice].moderates = c.own_moderates;
    std::strcpy(participants[alice].topic, "Tulips");
    h.out(alice);
    // An empty line asks for the notice again.
    h.type(alice, "");
    EXPECT_EQ(h.out(alice), std::string(c.notice) + "<17>") << c.channel << '/' << c.own_moderates;
  }
}

TEST(Roster, LongestNameKeepsTheSquelchMark) {
  Harness h;
  std::string longest(30, 'n');
  int16_t other = h.join(longest);
  int16_t alice = h.join("Alice");
  participants[other].flags |= SQUELCHED;
  serve(alice);
  roster_start();
  const char *name = roster_next();
  ASSERT_NE(name, nullptr);
  // 30 letters and 4 for the mark make 34 characters, or 35 bytes with the terminator, and none
  // may be cut off.
  EXPECT_EQ(std::string(name), longest + "(sq)");
  EXPECT_EQ(other_line, other);
  EXPECT_EQ(scan_cursor, &participants[other]);
  EXPECT_EQ(roster_next(), nullptr);
}

// Only present lines of the same channel hear, count and are named: not the
// speaker, not lines just put into the module or in private chat, not users
// who have left it.
TEST(Delivery, WhoHearsTheChannel) {
  Harness h;
  int16_t alice = h.join("Alice");
  int16_t hears = h.join("Hears");
  int16_t ghost = h.join(invisible("Ghost"));
  int16_t entering = h.join("Entering");
  int16_t chatting = h.join("Chatting");
  int16_t left = h.join("Left");
  int16_t elsewhere = h.join("Elsewhere");
  h.type(left, "exit");
  participants[elsewhere].channel = 3;
  h.status(entering).substate = 0;
  h.status(chatting).substate = 2;
  h.clear_all();
  h.type(alice, "hello");
  EXPECT_EQ(h.out(alice), "<77><17>");
  // An invisible participant still hears the channel, though below he is neither counted nor
  // named.
  for (int16_t line : {hears, ghost}) EXPECT_EQ(h.out(line), "<76:Alice:hello><17>") << line;
  for (int16_t line : {entering, chatting, left, elsewhere}) EXPECT_EQ(h.out(line), "") << line;

  serve(alice);
  // Hears and Alice herself: the count includes the served line.
  EXPECT_EQ(count_channel(), 2);
  roster_start();
  EXPECT_STREQ(roster_next(), "Hears");
  EXPECT_EQ(roster_next(), nullptr);
  struct Case {
    int16_t excluded;
    const char *text;
    std::vector<int16_t> hear, silent;
  } cases[] = {
      {alice, "X", {hears, ghost}, {alice, entering, chatting, left, elsewhere}},
      {hears, "Y", {ghost}, {alice, hears, entering, chatting, left, elsewhere}},
  };
  for (const Case &c : cases) {
    serve(alice);
    compose_message(94, c.text);
    // The served line is left out besides the excluded one: with Hears excluded, Alice gets
    // nothing either.
    tell_channel_except(c.excluded);
    for (int16_t line : c.hear)
      EXPECT_EQ(h.out(line), std::string("<94:") + c.text + "><17>") << c.text << ' ' << line;
    for (int16_t line : c.silent) EXPECT_EQ(h.out(line), "") << c.text << ' ' << line;
  }
}

TEST(Delivery, NothingComposedLeaksPastAnEmptyChannel) {
  Harness h;
  int16_t alice = h.join("Alice");
  int16_t bob = h.join("Bob");
  // Alone in internal channel 1, Alice is told so by message 20, and her line must be dropped, not
  // kept for the next delivery.
  participants[alice].channel = 1;
  h.clear_all();
  h.type(alice, "secret");
  EXPECT_EQ(h.out(alice), "<20:2><17>");
  h.type(alice, "channel 1");
  // Only the arrival reaches Bob, without the `secret` typed before.
  EXPECT_EQ(h.out(bob), "<75:Alice><17>");
}

TEST(Count, InvisibleUsersCountOnlyThemselves) {
  Harness h;
  int16_t ghost = h.join(invisible("Ghost"));
  h.join(invisible("Shade"));
  serve(ghost);
  // Ghost counts himself but not Shade, who is just as invisible.
  EXPECT_EQ(count_channel(), 1);
  int16_t alice = h.join("Alice");
  serve(ghost);
  EXPECT_EQ(count_channel(), 2);
  serve(alice);
  EXPECT_EQ(count_channel(), 1);
  h.out(alice);
  h.type(alice, "");
  EXPECT_EQ(h.out(alice), "<20:1><29><17>");
}

// The search goes by the moderates field: Mod is found for channel 4 while he sits in another. The
// result is 1 when someone is found and 0 when not.
TEST(Moderator, FoundByRoleNotPresence) {
  Harness h;
  int16_t alice = h.join("Alice");
  int16_t mod = h.join("Mod");
  participants[alice].channel = 4;
  serve(alice);
  EXPECT_EQ(find_channel_moderator(), 0);
  participants[mod].moderates = 4;  // in the main channel, moderating 5
  serve(alice);
  EXPECT_EQ(find_channel_moderator(), 1);
  EXPECT_EQ(other_line, mod);
  EXPECT_EQ(scan_cursor, &participants[mod]);
  participants[alice].moderates = 4;
  participants[mod].moderates = 0;
  EXPECT_EQ(find_channel_moderator(), 0);  // never himself
}

}  // namespace
}  // namespace channels_test
