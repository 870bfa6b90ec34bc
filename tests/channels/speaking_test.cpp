// The speaking path: squelch, the line limit, invisibility, the whisper
// forms, and the profanity guard in front of it.
#include <gtest/gtest.h>

#include <string>

#include "tests/channels/fixture.h"

namespace channels_test {
namespace {

TEST(Speaking, AloneOrInCompany) {
  Harness h;
  int16_t alice = h.join("Alice");
  h.type(alice, "anyone?");
  EXPECT_EQ(h.out(alice), "<20:1><17>");
  int16_t bob = h.join("Bob");
  h.out(alice);
  h.type(alice, "hi  Bob ");
  EXPECT_EQ(h.out(alice), "<77><17>");
  EXPECT_EQ(h.out(bob), "<76:Alice:hi Bob><17>");
}

// Company is whoever visible shares the channel, wherever his line lies
// beside the speaker's and however many invisible ones come first.
TEST(Speaking, CompanyAmongTheInvisible) {
  struct Case {
    const char *lines;  // in line order: S the speaker, I an invisible listener, V a visible one
    const char *told;
  } cases[] = {{"SII", "<20:1><17>"},
               {"IIS", "<20:1><17>"},
               {"SIIV", "<77><17>"},
               {"VIIS", "<77><17>"},
               {"IVS", "<77><17>"}};
  for (const Case &c : cases) {
    Harness h;
    int16_t speaker = -1;
    for (const char *l = c.lines; *l; ++l) {
      int16_t line = h.join(std::string("User") + std::to_string(l - c.lines));
      if (*l == 'S') speaker = line;
      if (*l == 'I') line_status[line].flags |= HOST_INVISIBLE;
    }
    h.clear_all();
    h.type(speaker, "anyone?");
    EXPECT_EQ(h.out(speaker), c.told) << c.lines;
  }
}

TEST(LineLimit, RefusesOnceTheAllowanceIsSpent) {
  struct Case {
    const char *limit;
    uint32_t keys;
    int delivered;  // of five attempts
  } cases[] = {{"3", 0, 3}, {"0", 0, 0}, {"0", KEY_5, 5}};
  for (const Case &c : cases) {
    Harness h(options({{6, c.limit}}));
    int16_t bob = h.join("Bob");
    int16_t alice = h.join(account_with("Alice", 0, c.keys));
    h.clear_all();
    for (int i = 0; i < 5; ++i) {
      h.type(alice, "line");
      bool spoken = i < c.delivered;
      EXPECT_EQ(h.out(alice), spoken ? "<77><17>" : std::string("<79:") + c.limit + "><17>")
          << c.limit << ' ' << i;
      EXPECT_EQ(h.out(bob), spoken ? "<76:Alice:line><17>" : "") << c.limit << ' ' << i;
    }
    EXPECT_EQ(participants[alice].lines_said, c.keys ? 0 : 5) << c.limit;
  }
}

TEST(LineLimit, SurvivesReentryAndIsRenewedByANewConnection) {
  Harness h(options({{6, "1"}}));
  int16_t alice = h.join("Alice");
  h.type(alice, "first");
  h.type(alice, "exit");
  h.enter(alice);
  h.out(alice);
  h.type(alice, "second");
  EXPECT_EQ(h.out(alice), "<79:1><17>");
  h.hangup(alice);
  EXPECT_EQ(h.join("Alice"), alice);
  h.type(alice, "again");
  EXPECT_EQ(h.out(alice), "<20:1><17>");
}

// The count stops at its largest value: wrapping to a negative count would
// hand a spent allowance back.
TEST(LineLimit, CountDoesNotWrap) {
  struct Case {
    const char *limit;
    int spoken;  // lines delivered before the refusals
  } cases[] = {{"1000", 0}, {"32767", 1}};
  for (const Case &c : cases) {
    Harness h(options({{6, c.limit}}));
    int16_t alice = h.join("Alice");
    participants[alice].lines_said = 32766;
    for (int i = 0; i < 6; ++i) {
      h.type(alice, "line");
      EXPECT_EQ(h.out(alice), i < c.spoken ? "<20:1><17>" : std::string("<79:") + c.limit + "><17>")
          << c.limit << ' ' << i;
    }
    EXPECT_EQ(participants[alice].lines_said, 32767) << c.limit;
  }
}

TEST(Speaking, RefusalsAndWhisperForms) {
  struct Case {
    uint16_t flags;  // participant flags
    uint32_t host_flags;
    const char *typed;
    const char *typist;
    int16_t lines_said;  // afterwards
  } cases[] = {
      {SQUELCHED, 0, "hello", "<45><17>", 0},   {SQUELCHED, 0, "whisper to Bob hi", "<45><17>", 0},
      {SQUELCHED, 0, "/Bob hi", "<45><17>", 0}, {0, HOST_INVISIBLE, "hello", "<98><17>", 1},
      {0, 0, "whisper to Bob", "<80><17>", 1},  {0, 0, "whisper", "<80><17>", 1},
  };
  for (const Case &c : cases) {
    Harness h;
    int16_t bob = h.join("Bob");
    int16_t alice = h.join(account_with("Alice", c.host_flags));
    participants[alice].flags |= c.flags;
    h.clear_all();
    h.type(alice, c.typed);
    EXPECT_EQ(h.out(alice), c.typist) << c.typed;
    EXPECT_EQ(h.out(bob), "") << c.typed;
    EXPECT_EQ(participants[alice].lines_said, c.lines_said) << c.typed;
  }
}

// The count is the host's after the line: a line holding the listed word
// "darn" adds one. At level 3 the host shows the guard its level only for
// such a line; a clean line meets level 2.
TEST(Guard, RefusesByCountAndLevel) {
  struct Case {
    int16_t count;
    int level;
    const char *typed;
    const char *typist;  // null: hung up without a word of the module
    const char *other;
  } cases[] = {
      {13, 0, "well well", nullptr, "<94:Alice><17>"},
      {8, 2, "well well", "<97><17>", ""},
      {0, 3, "well darn", "<96><17>", ""},
      {0, 3, "well well", "<77><17>", "<76:Alice:well well><17>"},
      {8, 3, "well well", "<97><17>", ""},
      {12, 1, "well well", "<77><17>", "<76:Alice:well well><17>"},
      {7, 2, "well well", "<77><17>", "<76:Alice:well well><17>"},
  };
  for (const Case &c : cases) {
    HarnessOptions o = options();
    o.profanity_level = c.level;
    o.profanity_words = {"darn"};
    Harness h(o);
    int16_t bob = h.join("Bob");
    int16_t alice = h.join("Alice");
    h.clear_all();
    h.status(alice).profanity_count = c.count;
    h.type(alice, c.typed);
    std::string said = h.out(alice);
    if (c.typist)
      EXPECT_EQ(said, c.typist) << c.count << '/' << c.level;
    else
      EXPECT_EQ(said.find("<77>"), std::string::npos) << c.count << '/' << c.level;
    EXPECT_EQ(h.closed(alice), c.typist == nullptr) << c.count << '/' << c.level;
    EXPECT_EQ(h.out(bob), c.other) << c.count << '/' << c.level << ' ' << c.typed;
  }
}

// The guard runs before the squelch test, and only on lines no earlier
// command word took.
TEST(Guard, ComesBeforeTheSquelchAndAfterTheCommands) {
  struct Case {
    const char *typed;
    const char *typist;
  } cases[] = {
      {"darn", "<96><17>"},      {"moderate darn", "<96><17>"}, {"help", "<18><17>"},
      {"channel", "<66:1><17>"}, {"list", "<65><17>"},
  };
  for (const Case &c : cases) {
    HarnessOptions o = options();
    o.profanity_level = 3;
    o.profanity_words = {"darn"};
    Harness h(o);
    int16_t alice = h.join("Alice");
    participants[alice].flags |= SQUELCHED;
    h.type(alice, c.typed);
    EXPECT_EQ(h.out(alice), c.typist) << c.typed;
  }
}

}  // namespace
}  // namespace channels_test
