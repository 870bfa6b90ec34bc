// A line hanging up: the goodbye to its channel and the clean-up of every
// trace it left in the participant table.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/channels/fixture.h"

namespace channels_test {
namespace {

// Hangs up lines and checks who hears the goodbye and what remains in participants. Leaving with
// "exit" keeps a line's record, but a hang-up zeroes it and also removes the line from other
// users' requests and squelch bits. That matters because the next caller can get the same line
// number and would inherit whatever still pointed to it. The scenes are set by writing to the
// records after join and dropping the join messages where silence is checked.
TEST(Hangup, AnnouncedOnlyToThePresentUsersOfThatChannel) {
  Harness h;
  int16_t alice = h.join("Alice");
  int16_t bob = h.join("Bob");
  int16_t carol = h.join("Carol");
  int16_t dave = h.join("Dave");
  int16_t erin = h.join("Erin");
  participants[carol].channel = 4;  // elsewhere in the module
  h.type(dave, "exit");             // left, his record still says channel 1
  h.status(erin).substate = 2;      // in private chat
  h.clear_all();
  h.hangup(alice);
  EXPECT_EQ(h.out(bob), "<94:Alice><17>");
  EXPECT_EQ(h.out(carol), "");
  EXPECT_EQ(h.out(dave), "");
  EXPECT_EQ(h.out(erin), "");
}

TEST(Hangup, SilentForInvisibleUsersAndUsersElsewhere) {
  Harness h;
  int16_t bob = h.join("Bob");
  int16_t ghost = h.join(invisible("Ghost"));
  int16_t carol = h.logon("Carol");  // in the menu, never entered
  h.clear_all();
  h.hangup(ghost);
  // Carol's record holds channel 0, the same as Bob's, so the channel number alone cannot decide;
  // she must also be inside the module to be announced.
  h.hangup(carol);
  EXPECT_EQ(h.out(bob), "");
}

TEST(Hangup, WithdrawsRequestsAndSquelchesOfTheLineEverywhere) {
  HarnessOptions many = options();
  // Enough lines for the departing one to be 280 or higher, which puts its squelch bit in word 8
  // (280 / 32) and not in the first.
  many.line_count = 300;
  Harness h(many);
  int16_t asker = h.join("Asker");
  int16_t other_asker = h.join("Other");
  int16_t keeps = h.join("Keeps");
  int16_t moderator = h.join("Mod");
  int16_t departing = -1;
  for (int n = 0; departing < 280; ++n) departing = h.logon("User" + std::to_string(n));
  participants[asker].chat_partner = departing;
  participants[other_asker].chat_partner = departing;
  // A request to somebody else, which must survive the hang-up.
  participants[keeps].chat_partner = asker;
  for (int16_t line : {asker, other_asker, keeps}) participants[line].flags |= CHAT_ASKED;
  // With all bits set, clearing one too many shows up as clearly as clearing none.
  for (uint32_t &word : participants[moderator].squelch_bits) word = ~0u;

  h.hangup(departing);

  EXPECT_FALSE(participants[asker].flags & CHAT_ASKED);
  EXPECT_FALSE(participants[other_asker].flags & CHAT_ASKED);
  EXPECT_TRUE(participants[keeps].flags & CHAT_ASKED);
  for (int word = 0; word < SQUELCH_WORDS; ++word)
    EXPECT_EQ(participants[moderator].squelch_bits[word],
              word == departing / 32 ? ~long_bit(departing) : ~0u)
        << word;
}

TEST(Hangup, NextCallerOnTheLineStartsFromAZeroRecord) {
  Harness h;
  int16_t alice = h.join("Alice");
  participant &p = participants[alice];
  p.flags |= LISTED | LIST_CHOSEN | SQUELCHED | PAGE_OFF;
  p.channel = 5;
  p.moderates = 5;
  std::strcpy(p.topic, "Roses");
  p.lines_said = 12;
  p.squelch_bits[0] = 6;
  h.hangup(alice);
  participant zero;
  std::memset(&zero, 0, sizeof zero);
  // Compares the bytes of the whole record, so a field added to participant is covered without a
  // change here.
  EXPECT_EQ(std::memcmp(&participants[alice], &zero, sizeof zero), 0);
  EXPECT_EQ(h.logon("Bob"), alice);
  EXPECT_EQ(std::memcmp(&participants[alice], &zero, sizeof zero), 0);
}

TEST(Hangup, ModeratorLeavesHisChannelFree) {
  Harness h;
  int16_t mod = h.join("Mod");
  int16_t alice = h.join("Alice");
  for (int16_t line : {mod, alice}) participants[line].channel = 4;
  participants[mod].moderates = 4;
  std::strcpy(participants[mod].topic, "Roses");
  h.type(alice, "");
  EXPECT_EQ(h.out(alice), "<21:Mod:5><25:Roses:Mod><29><17>");
  h.hangup(mod);
  // Drops the goodbye for Mod, leaving the channel display alone to be compared.
  h.out(alice);
  h.type(alice, "");
  EXPECT_EQ(h.out(alice), "<20:5><29><17>");
  // find_channel_moderator is called directly and takes no line, so Alice must be made the current
  // one first.
  serve(alice);
  EXPECT_EQ(find_channel_moderator(), 0);
}

}  // namespace
}  // namespace channels_test
