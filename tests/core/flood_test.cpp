// Flood control over completed input lines and input held by the host:
// lines wait in order and arrive whole; only a far higher rate hangs up.
#include <gtest/gtest.h>

#include "fake_module.h"

namespace {

using torvanex::AccountInfo;
using torvanex::testing::HarnessOptions;

HarnessOptions flood(int lines) {
  HarnessOptions o;
  o.flood_lines = lines;
  o.flood_per_second = 2;
  o.flood_hangup_per_second = 20;
  o.flood_exempt_key = 5;
  return o;
}

std::string typed(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += "line" + std::to_string(i) + "\r";
  return s;
}

std::vector<std::string> inputs(int line, int from, int to) {
  std::vector<std::string> v;
  for (int i = from; i <= to; ++i)
    v.push_back("input " + std::to_string(line) + " [line" + std::to_string(i) + "]");
  return v;
}

TEST(Flood, LinesOverTheBurstWaitAndAllArriveInOrder) {
  fake::Setup s(flood(5));
  int16_t a = s.in_fake("Alice");
  s.h.keys(a, typed(1, 12));
  EXPECT_EQ(fake::calls, inputs(a, 1, 5));
  s.h.advance(0.5);
  EXPECT_EQ(fake::calls, inputs(a, 1, 6));
  s.h.keys(a, typed(13, 13));  // behind those still waiting
  s.h.advance(3.5);
  EXPECT_EQ(fake::calls, inputs(a, 1, 13));
  EXPECT_FALSE(s.h.closed(a));
}

// The clock may stop exactly where the next token is due, at any fraction
// of a second: the waiting line goes then, and the host does not spin.
TEST(Flood, AWaitingLineGoesWhenItsTokenIsDue) {
  for (double rate : {2.0, 3.0, 7.0, 0.3, 200.0}) {
    torvanex::testing::HarnessOptions o = flood(1);
    o.flood_per_second = rate;
    fake::Setup s(o);
    int16_t a = s.in_fake("Alice");
    s.h.advance(1.003070);
    s.h.keys(a, typed(1, 2));
    EXPECT_EQ(fake::calls, inputs(a, 1, 1)) << rate;
    s.h.advance(1 / rate);
    EXPECT_EQ(fake::calls, inputs(a, 1, 2)) << rate;
  }
}

struct RateCase {
  const char *what;
  int flood_lines;
  uint32_t keys;
  int typed;
  int reached;  // lines the module had before the end
  bool hung_up;
};

TEST(Flood, OnlyAFarHigherRateHangsUpAndTheExemptAreNotPaced) {
  const RateCase cases[] = {
      {"under the hang-up burst", 5, 0, 50, 5, false},
      {"over it", 5, 0, 51, 5, true},
      {"exempt by key 5", 5, 1u << 5, 300, 300, false},
      {"another key", 5, 1u << 4, 51, 5, true},
      {"off", 0, 0, 300, 300, false},
  };
  for (const RateCase &c : cases) {
    fake::Setup s(flood(c.flood_lines));
    AccountInfo info;
    info.name = "Alice";
    info.keys = c.keys;
    int16_t a = s.h.logon(info);
    s.h.put(a, fake::state);
    s.h.out(a);
    fake::calls.clear();
    s.h.keys(a, typed(1, c.typed));
    std::vector<std::string> expected = inputs(a, 1, c.reached);
    if (c.hung_up) expected.push_back("hangup " + std::to_string(a) + " Alice");
    EXPECT_EQ(fake::calls, expected) << c.what;
    EXPECT_EQ(s.h.closed(a), c.hung_up) << c.what;
    if (c.hung_up) {
      std::string out = s.h.out(a);
      const std::string goodbye = "Too much input too fast. Goodbye.\r\n";
      ASSERT_GE(out.size(), goodbye.size()) << c.what;
      EXPECT_EQ(out.substr(out.size() - goodbye.size()), goodbye) << c.what;
    }
  }
}

TEST(Flood, HeldInputWaitsUntilReleasedAfterTheEntryPoint) {
  fake::Setup s;
  int16_t a = s.in_fake("Alice");
  int16_t b = s.in_fake("Bob");
  torvanex::Host &host = s.h.host();
  host.hold_input(a, true);
  s.h.keys(a, typed(1, 3));
  EXPECT_TRUE(fake::calls.empty());
  // Released from inside another line's input call: the held lines follow
  // once that call has returned, not within it.
  fake::on_input_script = [&] {
    if (cur_line == b) {
      host.hold_input(a, false);
      fake::calls.push_back("released");
    }
    return int16_t{1};
  };
  s.h.type(b, "go");
  std::vector<std::string> expected = {"input " + std::to_string(b) + " [go]", "released"};
  for (const std::string &c : inputs(a, 1, 3)) expected.push_back(c);
  EXPECT_EQ(fake::calls, expected);
}

// Many lines whose input waits, each turn coming at its own moment (the
// sign-up flood that froze the host): one timer serves them all however
// often it fires, and every line still goes on in order.
TEST(Flood, OneTimerServesEveryWaitingLineHoweverOftenItFires) {
  HarnessOptions o = flood(5);
  o.line_count = 24;
  fake::Setup s(o);
  std::vector<int16_t> callers;
  for (int i = 0; i < o.line_count; ++i) callers.push_back(s.in_fake("Caller" + std::to_string(i)));
  const int each = 40;
  for (int16_t line : callers) {
    s.h.keys(line, typed(1, each));
    s.h.advance(0.0137);  // so the lines' tokens fall due at different moments
    ASSERT_EQ(s.h.host().timers_armed(), 1u);
  }
  for (int step = 0; step < 3000; ++step) {
    s.h.advance(0.0071);
    ASSERT_LE(s.h.host().timers_armed(), 1u) << "after " << step << " steps";
  }
  EXPECT_EQ(s.h.host().timers_armed(), 0u);
  std::map<int16_t, std::vector<std::string>> reached;
  for (const std::string &c : fake::calls) {
    int line = std::stoi(c.substr(c.find(' ') + 1));
    reached[static_cast<int16_t>(line)].push_back(c);
  }
  for (int16_t line : callers) EXPECT_EQ(reached[line], inputs(line, 1, each)) << line;
}

// A line hung up while its input waits takes its turn with it: the others
// go on, and the next caller on the line starts with nothing waiting.
TEST(Flood, AHungUpLineLeavesNoTurnBehind) {
  fake::Setup s(flood(2));
  int16_t a = s.in_fake("Alice");
  int16_t b = s.in_fake("Bob");
  s.h.keys(a, typed(1, 6));
  s.h.advance(0.1);
  s.h.keys(b, typed(1, 3));
  s.h.hangup(a);
  int16_t c = s.in_fake("Carol");
  ASSERT_EQ(c, a);
  s.h.advance(5);
  EXPECT_EQ(fake::calls, inputs(b, 3, 3));
  EXPECT_EQ(s.h.host().timers_armed(), 0u);
}

std::string echoed(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += "line" + std::to_string(i) + "\r\n";
  return s;
}

// A pasted block over the burst: the caller hears once how many of his
// lines wait, after the whole paste is in; a line typed while they still
// wait adds no word, nor does one line kept back a moment, and the next
// block held after they are gone is told again.
TEST(Flood, TheCallerHearsOnceHowManyOfHisLinesWait) {
  fake::Setup s(flood(5));
  int16_t a = s.in_fake("Alice");
  s.h.keys(a, typed(1, 8));
  EXPECT_EQ(s.h.out(a),
            echoed(1, 8) + "(3 of your lines wait their turn: they go on at 2 a second.)\r\n");
  s.h.advance(1);
  s.h.keys(a, typed(9, 9));
  EXPECT_EQ(s.h.out(a), echoed(9, 9));
  s.h.advance(5);
  EXPECT_EQ(s.h.out(a), "");
  EXPECT_EQ(fake::calls, inputs(a, 1, 9));
  s.h.keys(a, typed(10, 15));
  EXPECT_EQ(s.h.out(a), echoed(10, 15));
  s.h.advance(5);
  s.h.keys(a, typed(16, 22));
  EXPECT_EQ(s.h.out(a),
            echoed(16, 22) + "(2 of your lines wait their turn: they go on at 2 a second.)\r\n");
  s.h.advance(5);
  EXPECT_EQ(fake::calls, inputs(a, 1, 22));
}

}  // namespace
