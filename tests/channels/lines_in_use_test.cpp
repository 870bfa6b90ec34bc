// The module's walks visit only the lines in use. On a host of every line a
// host can have, with a few callers scattered over it, a long run of channel
// life must read exactly as it does when every line is walked: the same
// output on every line, and the same order of delivery.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "tests/channels/fixture.h"

namespace channels_test {
namespace {

constexpr uint32_t KEY_4 = 1u << 4;  // may moderate

// Every line marked: each walk then visits every line, as one that knows no
// index would.
void mark_every_line() {
  for (int16_t i = 0; i < line_count; ++i) mark_line_in_use(i);
}

// Runs the same seeded script and returns what it produced: per step, the
// lines in the order their queues filled, and each line's whole output.
std::vector<std::string> transcript(bool every_line) {
  HarnessOptions o = options({}, {forum("Gardening")});
  o.line_count = HOST_MAX_LINES;
  o.record_ready_lines = true;
  Harness h(o);
  std::mt19937 random(17);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  int next_name = 0;
  auto account = [&] {
    // One in eight invisible; names share prefixes (U1, U12, U123).
    std::string name = "U" + std::to_string(next_name++);
    return account_with(name, pick(8) == 0 ? HOST_INVISIBLE : 0, KEY_4);
  };

  // Every line logged on, then all but a few let go: the callers sit
  // scattered over the whole host.
  std::vector<int16_t> callers;
  for (int i = 0; i < HOST_MAX_LINES; ++i) h.logon(account());
  for (int16_t line = 0; line < HOST_MAX_LINES; ++line) {
    if (pick(24) == 0)
      callers.push_back(line);
    else
      h.hangup(line);
  }
  h.clear_all();
  h.ready_lines();

  std::vector<std::string> steps;
  for (int step = 0; step < 1500; ++step) {
    if (every_line) mark_every_line();
    int16_t line = callers[static_cast<size_t>(pick(static_cast<int>(callers.size())))];
    // A caller by whole name, or a short prefix that may fit several.
    std::string someone =
        pick(4)
            ? account_of_line(callers[static_cast<size_t>(pick(static_cast<int>(callers.size())))])
                  ->name
            : "U" + std::to_string(pick(10));
    std::string typed;
    if (h.status(line).state != static_cast<uint16_t>(h.telecon_state())) {
      // From the menu, a page now and then instead of coming in.
      if (pick(3)) {
        h.enter(line);
        typed = "(enter)";
      } else {
        typed = "/p " + someone + " hi";
        h.type(line, typed);
      }
    } else {
      switch (pick(12)) {
        case 0:
          typed = "channel " + std::to_string(1 + pick(4));
          break;
        case 1:
          typed = "scan";
          break;
        case 2:
          typed = "moderate topic " + std::to_string(step);
          break;
        case 3:
          typed = pick(2) ? "appoint" : "appoint " + someone;
          break;
        case 4:
          typed = (pick(2) ? "squelch " : "unsquelch ") + someone;
          break;
        case 5:
          typed = "/" + someone + " psst " + std::to_string(step);
          break;
        case 6:
          typed = "page " + someone + " hi";
          break;
        case 7:
          typed = pick(3) ? "x" : "";
          break;
        default:
          typed = "hello " + std::to_string(step);
      }
      h.type(line, typed);
    }
    if (pick(40) == 0) {
      // A caller goes and a new one takes the lowest free line.
      h.hangup(line);
      std::erase(callers, line);
      callers.push_back(h.logon(account()));
      typed += " (hangup)";
    }
    if (pick(50) == 0) {
      h.tick();
      typed += " (tick)";
    }

    std::string record =
        "step " + std::to_string(step) + " line " + std::to_string(line) + " " + typed + "\nready:";
    // Only a queue that turned non-empty holds anything; the callers' lines
    // are read as well, as a check on that.
    std::vector<int16_t> ready = h.ready_lines();
    for (int16_t i : ready) record += " " + std::to_string(i);
    ready.insert(ready.end(), callers.begin(), callers.end());
    std::sort(ready.begin(), ready.end());
    ready.erase(std::unique(ready.begin(), ready.end()), ready.end());
    for (int16_t i : ready) {
      std::string text = h.out(i);
      if (!text.empty()) record += "\n" + std::to_string(i) + ": " + text;
    }
    steps.push_back(record);
  }
  return steps;
}

TEST(LinesInUse, ChannelLifeReadsAsAWalkOverEveryLine) {
  std::vector<std::string> indexed = transcript(false);
  std::vector<std::string> every = transcript(true);
  ASSERT_EQ(indexed.size(), every.size());
  for (size_t i = 0; i < indexed.size(); ++i) ASSERT_EQ(indexed[i], every[i]);
}

TEST(LinesInUse, NextLineInUseInLineOrder) {
  HarnessOptions o;
  o.line_count = 100;
  Harness h(o);
  fill_memory(lines_in_use, 0, sizeof lines_in_use);
  for (int16_t line : std::initializer_list<int16_t>{0, 31, 32, 63, 64, 99}) mark_line_in_use(line);
  clear_line_in_use(63);
  std::vector<int16_t> walked;
  for (int16_t i = next_line_in_use(-1); i < line_count; i = next_line_in_use(i))
    walked.push_back(i);
  EXPECT_EQ(walked, (std::vector<int16_t>{0, 31, 32, 64, 99}));
}

}  // namespace
}  // namespace channels_test
