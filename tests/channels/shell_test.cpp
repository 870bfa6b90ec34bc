// Start-up of the linked module, logon defaults and the periodic tick.
#include <gtest/gtest.h>

#include "tests/channels/fixture.h"

namespace channels_test {
namespace {

// Checks what start-up, logon and the periodic tick leave in the module's globals and in
// participants. Building a Harness runs start-up with the given option texts, unless start_module
// is off and the test starts the module itself. Ticks come either from advance, which moves the
// clock by seconds and runs those that fall due, or from tick, which runs one at once. The hook
// function here fills the entry slot before start-up, to show that an occupied slot is left alone.
int16_t someone_elses_hook(int16_t) {
  return 1;
}

TEST(StartUp, OffersTheEntryHookOnlyWhenEmpty) {
  for (bool occupied : {false, true}) {
    HarnessOptions bare = options();
    // Start-up has to wait until the slot is prepared; otherwise the module would already have put
    // its own hook there.
    bare.start_module = false;
    Harness h(bare);
    if (occupied) enter_channel_hook = someone_elses_hook;
    ASSERT_EQ(h.host().init_module(_INIT__TELECON), "");
    EXPECT_EQ(enter_channel_hook, occupied ? someone_elses_hook : enter_channel) << occupied;
  }
}

TEST(StartUp, ReadsTheSettings) {
  Harness h;
  EXPECT_EQ(max_lines_said, 1000);
  EXPECT_EQ(max_channel_moves, 100);
  EXPECT_EQ(max_channel, 65535);
  EXPECT_EQ(page_interval, 60);
  EXPECT_EQ(chat_ask_interval, 60);
  EXPECT_EQ(telecon_echo, 1);
  EXPECT_EQ(sysop_page_value, 440);
  EXPECT_EQ(entry_status_value, 5);
  EXPECT_EQ(apply_value_to_hooked, 0);
  EXPECT_EQ(forum_channels_open, 0);
  EXPECT_STREQ(telecon_module.description, module_name_from_mdf("ZEMTOK.MDF"));
  EXPECT_EQ(telecon_module.signature, MODULE_SIGNATURE);
}

TEST(StartUp, ForumChannelsOpenByEitherOption) {
  struct Case {
    const char *option2, *option3;
    // Either option opens the forum channels, but applies follows option 2 alone: "NO" with "YES"
    // gives 1 and 0.
    int16_t open, applies;
  } cases[] = {{"NO", "NO", 0, 0}, {"YES", "NO", 1, 1}, {"NO", "YES", 1, 0}, {"YES", "YES", 1, 1}};
  for (const Case &c : cases) {
    Harness h(options({{2, c.option2}, {3, c.option3}}));
    EXPECT_EQ(forum_channels_open, c.open) << c.option2 << c.option3;
    EXPECT_EQ(apply_value_to_hooked, c.applies) << c.option2 << c.option3;
  }
}

TEST(Logon, DefaultPageModeFromTheLastLetter) {
  struct Case {
    // The last letter decides, in either case and with blanks around the text ignored: "  ok "
    // ends in k and gives PAGE_OK, "Sheriff" ends in f and gives PAGE_OFF, and "on" sets neither.
    const char *text;
    uint16_t bits;
  } cases[] = {{"OFF", PAGE_OFF},  {"  ok ", PAGE_OK},    {"on", 0},   {"", 0},
               {"blank", PAGE_OK}, {"Sheriff", PAGE_OFF}, {"maybe", 0}};
  for (const Case &c : cases) {
    Harness h(options({{14, c.text}}));
    // Logon alone sets the bits; the user has not entered the module yet.
    int16_t line = h.logon("Alice");
    EXPECT_EQ(participants[line].flags & (PAGE_OFF | PAGE_OK), c.bits) << '"' << c.text << '"';
  }
}

TEST(Tick, FirstAfterTenSecondsThenEveryFifteen) {
  Harness h;
  int16_t line = h.join("Alice");
  // Serves as a tick counter, since each tick takes one off.
  participants[line].chat_ask_ticks = 10;
  struct Step {
    double advance;
    int16_t left;
  } steps[] = {{9.5, 10}, {1.0, 9}, {14.0, 9}, {1.0, 8}, {15.0, 7}};
  for (const Step &s : steps) {
    // The stops fall at 9.5, 10.5, 24.5, 25.5 and 40.5 seconds, just around the ticks at 10, 25
    // and 40, so the count goes 10, 9, 9, 8, 7.
    h.advance(s.advance);
    EXPECT_EQ(participants[line].chat_ask_ticks, s.left) << "at " << h.host().now();
  }
}

// A countdown of 4 runs out at the fourth tick after it was set: 60 s later
// when set just after a tick, a little over 45 s when set just before one.
TEST(Tick, PageCountdownOfFourRunsOutBetween45And60Seconds) {
  struct Case {
    double set_after_tick;  // seconds after a tick
    double runs_out_by;     // seconds after it was set
  } cases[] = {{0.0, 60.0}, {14.9, 45.1}};
  for (const Case &c : cases) {
    Harness h;
    int16_t line = h.join("Alice");
    // The first tick comes at 10 s. Set at 10.0 or at 24.9, the countdown meets the same four
    // ticks at 25, 40, 55 and 70, which is 60 s or 45.1 s later.
    h.advance(10.0 + c.set_after_tick);
    participants[line].page_block_ticks = 4;
    // Stops 0.2 s before the fourth tick, when three have run and 4 has come down to 1.
    h.advance(c.runs_out_by - 0.2);
    EXPECT_EQ(participants[line].page_block_ticks, 1) << c.set_after_tick;
    h.advance(0.2);
    EXPECT_EQ(participants[line].page_block_ticks, 0) << c.set_after_tick;
  }
}

TEST(Tick, ResetsLimitsAndCountsDownOnEveryLineInOrOutOfTheModule) {
  Harness h;
  int16_t inside = h.join("Alice");
  int16_t outside = h.logon("Bob");
  for (int16_t line : {inside, outside}) {
    participant &p = participants[line];
    p.flags |= EXIT_ASKED | PAGE_OFF;
    p.channel_moves = 7;
    p.page_block_ticks = 2;
    p.chat_ask_ticks = 1;
  }
  h.tick();
  for (int16_t line : {inside, outside}) {
    const participant &p = participants[line];
    // EXIT_ASKED lasts until the tick, while PAGE_OFF is the user's own choice and must outlive
    // it.
    EXPECT_EQ(p.flags, PAGE_OFF) << line;
    EXPECT_EQ(p.channel_moves, 0) << line;
    EXPECT_EQ(p.page_block_ticks, 1) << line;
    EXPECT_EQ(p.chat_ask_ticks, 0) << line;
  }
}

TEST(Tick, RemovesTheConsoleMarkWhenItsCountdownEnds) {
  Harness h;
  int16_t line = h.join("Alice");
  // Reading the console events also empties them, so this drops those from the join.
  h.console();
  // With 2 the first tick must show nothing and the second must redraw the name, so a mark removed
  // one tick early is noticed.
  participants[line].console_mark_ticks = 2;
  h.tick();
  for (const auto &e : h.console()) EXPECT_NE(e.kind, torvanex::ConsoleEvent::SHOW);
  h.tick();
  auto events = h.console();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, torvanex::ConsoleEvent::SHOW);
  EXPECT_EQ(events[0].text, "Alice");
  EXPECT_EQ(events[0].value, 18);
  EXPECT_EQ(events[0].attribute, console_attribute(h.status(line).console_value, 0));
}

}  // namespace
}  // namespace channels_test
