// The built shared object, loaded the way the server loads it: its start-up
// reads the settings in order, offers the entry hook only when it is empty,
// and arms the first tick 10 seconds after start-up, later ones every 15.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "host/torvanex.h"
#include "tests/harness/harness.h"

namespace {

using torvanex::testing::Harness;
using torvanex::testing::HarnessOptions;

HarnessOptions loaded(std::map<int, std::string> messages = {}) {
  HarnessOptions o;
  o.messages = std::move(messages);
  o.load_shared_object = true;
  return o;
}

TEST(LoadedModule, ReadsTheSettingsInOrder) {
  struct Case {
    const char *option2;
    std::vector<int> reads;
  } cases[] = {
      {"NO", {6, 9, 7, 10, 11, 12, 13, 1, 2, 23, 3, 14}},
      {"YES", {6, 9, 7, 10, 11, 12, 13, 1, 2, 23, 14}},
  };
  for (const Case &c : cases) {
    Harness h(loaded({{2, c.option2}}));
    EXPECT_EQ(h.option_reads(), c.reads) << c.option2;
  }
}

int16_t someone_elses_hook(int16_t) {
  return 1;
}

TEST(LoadedModule, OffersTheEntryHookOnlyWhenEmpty) {
  for (bool occupied : {false, true}) {
    HarnessOptions bare = loaded();
    bare.start_module = false;
    Harness h(bare);
    if (occupied) enter_channel_hook = someone_elses_hook;
    ASSERT_EQ(h.host().load_module(TELECON_SO, "_INIT__TELECON"), "");
    if (occupied)
      EXPECT_EQ(enter_channel_hook, someone_elses_hook);
    else
      EXPECT_NE(enter_channel_hook, nullptr);
  }
}

// Leaving is allowed once per tick period, so an exit shows whether a tick
// has run since the last one.
TEST(LoadedModule, FirstTickAfterTenSecondsThenEveryFifteen) {
  Harness h(loaded());
  int16_t alice = h.join("Alice");
  h.type(alice, "exit");
  h.enter(alice);
  struct Step {
    double advance;
    bool tick_ran;  // since the last step
  } steps[] = {{9.5, false}, {1.0, true}, {14.0, false}, {1.0, true}, {15.0, true}};
  for (const Step &s : steps) {
    h.advance(s.advance);
    h.type(alice, "exit");
    bool left = h.status(alice).state == h.menu_state();
    EXPECT_EQ(left, s.tick_ran) << "at " << h.host().now();
    if (left) h.enter(alice);
    h.out(alice);
  }
}

}  // namespace
