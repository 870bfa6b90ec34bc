// The input gate on its own, with a host of the test's: every call it makes
// of the host, in order, as a caller pastes, waits, is held and floods.
#include "torvanex/core/input_gate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using torvanex::GateHost;
using torvanex::HostConfig;
using torvanex::InputGate;
using torvanex::TimerQueue;

struct Gated : GateHost {
  explicit Gated(HostConfig c) : config(std::move(c)), gate(config, clock, timers, *this) {}

  // As the host does: a line admitted runs at once; the deferred work runs
  // when the test says the entry point is over.
  void type(int16_t line, const std::string &raw) {
    if (gate.admit(line, raw)) run_line(line, raw);
  }
  void entry_done() {
    for (auto [line, work] : std::exchange(deferred, {}))
      work == Work::RELEASE ? gate.release(line) : gate.tell_waiting(line);
  }
  void advance_to(double t) {
    while (auto timer = timers.pop_due(t)) {
      clock = timer->due;
      timer->action();
    }
    clock = t;
  }

  bool takes_input(int16_t line) const override { return !gone[line]; }
  bool holds_key(int16_t line, int key) const override { return keys[line] >> key & 1u; }
  void run_line(int16_t line, std::string_view raw) override {
    calls.push_back(std::to_string(line) + " runs " + std::string(raw));
  }
  void tell(int16_t line, const std::string &text) override {
    calls.push_back(std::to_string(line) + " hears " + text);
  }
  void flooded(int16_t line, const std::string &why, std::string_view goodbye) override {
    calls.push_back(why + " / " + std::string(goodbye));
    gone[line] = true;
  }
  void after_entry(int16_t line, Work work) override {
    calls.push_back(std::to_string(line) + (work == Work::RELEASE ? " release" : " tell") +
                    " after the entry");
    deferred.emplace_back(line, work);
  }

  HostConfig config;
  double clock = 0;
  TimerQueue timers;
  InputGate gate;
  uint32_t keys[2] = {0, 0};
  bool gone[2] = {false, false};
  std::vector<std::pair<int16_t, Work>> deferred;
  std::vector<std::string> calls;
};

HostConfig paced() {
  HostConfig c;
  c.line_count = 2;
  c.flood_lines = 2;
  c.flood_per_second = 2;
  c.flood_hangup_per_second = 20;
  c.flood_exempt_key = 5;
  return c;
}

TEST(InputGate, PacesHoldsAndHangsUpThroughItsHostAlone) {
  Gated g(paced());
  g.keys[1] = 1u << 5;  // line 1 is exempt
  for (const char *raw : {"a", "b", "c", "d"}) g.type(0, raw);
  for (const char *raw : {"w", "x", "y", "z"}) g.type(1, raw);
  g.entry_done();
  EXPECT_EQ(g.timers.size(), 1u);
  g.advance_to(0.5);
  g.advance_to(1);
  EXPECT_EQ(g.timers.size(), 0u);
  // Held, a line waits whatever tokens there are, and goes on after the
  // entry point that releases it; then at the pace again.
  g.advance_to(10);
  g.gate.hold(0, true);
  g.type(0, "e");
  g.type(0, "f");
  g.type(0, "g");
  g.gate.hold(0, false);
  g.entry_done();
  g.advance_to(10.5);
  // Twenty at once wait their turn (the word of it comes again); the
  // twenty-first floods.
  for (int i = 0; i < 21; ++i) g.type(0, "h" + std::to_string(i));
  const std::vector<std::string> expected = {
      "0 runs a",
      "0 runs b",
      "0 tell after the entry",
      "1 runs w",
      "1 runs x",
      "1 runs y",
      "1 runs z",
      "0 hears (2 of your lines wait their turn: they go on at 2 a second.)\r",
      "0 runs c",
      "0 runs d",
      "0 release after the entry",
      "0 runs e",
      "0 runs f",
      "0 runs g",
      "0 tell after the entry",
      "line 0 hung up: input flood / \rToo much input too fast. Goodbye.\r"};
  EXPECT_EQ(g.calls, expected);
}

TEST(InputGate, AForgottenOrStoppedGateArmsNoTurn) {
  Gated g(paced());
  for (const char *raw : {"a", "b", "c"}) g.type(0, raw);
  EXPECT_EQ(g.timers.size(), 1u);
  g.gate.forget(0);
  EXPECT_EQ(g.timers.size(), 0u);
  g.gate.stop();
  for (const char *raw : {"d", "e", "f"}) g.type(1, raw);
  EXPECT_EQ(g.timers.size(), 0u);
  g.advance_to(100);
  EXPECT_EQ(g.calls, (std::vector<std::string>{"0 runs a", "0 runs b", "1 runs d", "1 runs e"}));
}

}  // namespace
