// Lines and who is on them: many lines, the profanity count, keys, forum
// access, finding users, and the host's "/#" listing.
#include <gtest/gtest.h>

#include "fake_module.h"

namespace {

using torvanex::AccountInfo;
using torvanex::testing::HarnessOptions;

TEST(Lines, AHostOfThreeHundredLines) {
  HarnessOptions o;
  o.line_count = 300;
  fake::Setup s(o);
  EXPECT_EQ(line_count, 300);
  int16_t last = -1;
  for (int i = 0; i < 300; ++i) last = s.in_fake("User" + std::to_string(i));
  EXPECT_EQ(last, 299);
  // With all 300 lines taken, a further caller gets -1 instead of a line number.
  EXPECT_EQ(s.h.host().open_line(), -1);
  s.h.type(299, "still here");
  EXPECT_EQ(fake::calls.back(), "input 299 [still|here]");
  // The current-line globals still describe the line served last, even after type has returned.
  EXPECT_EQ(cur_line, 299);
  EXPECT_EQ(cur_status, &line_status[299]);
  EXPECT_STREQ(cur_account->name, "User299");
  EXPECT_EQ(find_online_user("user260", fake::state), 1);
  EXPECT_EQ(other_line, 260);
}

// The count belongs to the line and goes up by one for a line that holds a listed word, however
// many it holds: "heck darn" moves it from 2 to 3. "darned" is another word and adds nothing,
// while the mark in "heck!" does not hide the word.
TEST(Lines, ProfanityCountsWholeWordsAndSaturates) {
  HarnessOptions o;
  o.profanity_words = {"darn", "heck"};
  fake::Setup s(o);
  int16_t a = s.in_fake("Alice");
  const std::pair<const char *, int> cases[] = {
      {"oh DARN it", 1}, {"darned", 1}, {"heck!", 2}, {"heck darn", 3}, {"fine", 3},
  };
  for (const auto &[text, count] : cases) {
    s.h.type(a, text);
    EXPECT_EQ(s.h.status(a).profanity_count, count) << text;
  }
  s.h.status(a).profanity_count = INT16_MAX;
  s.h.type(a, "darn");
  EXPECT_EQ(s.h.status(a).profanity_count, INT16_MAX);
}

TEST(Lines, KeysAndForumAccess) {
  HarnessOptions o;
  // Each forum has a name, a key number (0 asks for none) and a member list (empty admits anyone).
  // Names in the list match without regard to case, so "bob" admits Bob.
  o.forums = {
      {"Open", 0, {}}, {"Keyed", 7, {}}, {"Members", 0, {"Alice", "bob"}}, {"Both", 7, {"Bob"}}};
  fake::Setup s(o);
  AccountInfo alice;
  alice.name = "Alice";
  AccountInfo bob;
  bob.name = "Bob";
  bob.keys = 1u << 7;
  int16_t a = s.h.logon(alice);
  int16_t b = s.h.logon(bob);
  struct Case {
    int16_t line;
    int forum;
    int access;
  };
  const Case cases[] = {{a, 0, 1}, {a, 1, 0}, {a, 2, 1}, {a, 3, 0}, {b, 0, 1},
                        {b, 1, 1}, {b, 2, 1}, {b, 3, 1}, {a, 4, 0}, {a, -1, 0}};
  for (const auto &c : cases) {
    // forum_access takes only the forum's number and answers for the current line, so the line
    // must be made current first. has_key below works the same way.
    make_line_current(c.line);
    EXPECT_EQ(forum_access(static_cast<int16_t>(c.forum)), c.access)
        << cur_account->name << " forum " << c.forum;
  }
  EXPECT_STREQ(forum_name(1), "Keyed");
  EXPECT_STREQ(forum_name(4), "");
  EXPECT_STREQ(forum_name(-1), "");
  make_line_current(b);
  EXPECT_EQ(has_key(7), 1);
  EXPECT_EQ(has_key(6), 0);
  // Key 39 lies beyond the 32 bits of keys. Reduced modulo 32 it would be key 7, which Bob holds,
  // so the range must be tested before the shift.
  EXPECT_EQ(has_key(39), 0);
  EXPECT_EQ(has_key(-1), 0);
}

TEST(Lines, FindOnlineUser) {
  fake::Setup s;
  int16_t alice = s.in_fake("Alice");
  s.in_fake("Ghost", LINE_INVISIBLE);
  int16_t menu_bob = s.h.logon("Bob");
  // This line is open and in the fake's state, but nobody has logged on to it. The lookup of an
  // empty name must not find it.
  int16_t half = s.h.host().open_line();
  s.h.host().set_line_state(half, fake::state);
  const std::tuple<const char *, int16_t, int> cases[] = {
      {"alice", fake::state, 1}, {"ALICE", fake::state, 1}, {"Ali", fake::state, 0},
      {"Ghost", fake::state, 0}, {"Bob", fake::state, 0},   {"Bob", s.h.menu_state(), 1},
      {"", fake::state, 0},
  };
  for (const auto &[name, state, found] : cases) {
    // Reset before each lookup, so that a line found by an earlier case cannot pass for this one's
    // result.
    other_line = -1;
    EXPECT_EQ(find_online_user(name, state), found) << name;
    if (found) {
      EXPECT_STREQ(other_account->name, same_text(name, "bob") ? "Bob" : "Alice");
      EXPECT_EQ(other_status, &line_status[other_line]);
      EXPECT_EQ(other_line, same_text(name, "bob") ? menu_bob : alice);
    }
  }
}

TEST(Lines, HashListingLeavesOutTheInvisible) {
  fake::Setup s;
  int16_t alice = s.in_fake("Alice");
  s.in_fake("Ghost", LINE_INVISIBLE);
  s.h.logon("Bob");
  make_line_current(alice);
  EXPECT_EQ(global_hash_command(), 1);
  flush_output(alice);
  std::string list = s.h.out(alice);
  EXPECT_EQ(list,
            "   0  Alice                           Fake module\r\n"
            "   2  Bob                             Main menu\r\n");
}

// The bound is for clients that do not read, not for one long answer.
TEST(Lines, HashListingOfManyCallersPassesTheOutputBound) {
  HarnessOptions o;
  o.line_count = 1200;
  // At about 50 bytes a row, 1200 callers make a listing of some 60,000 bytes, many times this
  // limit. The line must still be in use afterwards and the last row must have arrived.
  o.output_limit = 4096;
  fake::Setup s(o);
  for (int i = 0; i < 1200; ++i) s.in_fake("User" + std::to_string(i));
  fake::on_input_script = [] {
    global_hash_command();
    flush_output(cur_line);
    return int16_t{1};
  };
  s.h.type(0, "/#");
  EXPECT_TRUE(s.h.host().line_in_use(0));
  std::string list = s.h.out(0);
  EXPECT_GT(list.size(), 40000u);
  EXPECT_NE(list.find("1199  User1199"), std::string::npos);
}

}  // namespace
