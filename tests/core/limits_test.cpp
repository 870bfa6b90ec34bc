// The window rule every front end's report meets in the host: telnet's
// NAWS can claim 65535 columns, an SSH pty request 0 for unknown or any
// 32-bit count, the page any number it likes.
#include "torvanex/core/limits.h"

#include <gtest/gtest.h>

#include "tests/core/fake_module.h"

namespace {

TEST(Limits, OneWindowRuleForEveryFrontEnd) {
  struct Case {
    int columns, rows;  // reported
    int want_columns, want_rows;
  } cases[] = {
      {100, 30, 100, 30},          // as reported
      {0, 0, 100, 30},             // unknown: what was known stays
      {0, 50, 100, 50},            // one side unknown
      {-5, -1, 100, 50},           // nonsense counts as unknown
      {65535, 65535, 1000, 1000},  // telnet's largest claim
      {2147483647, 1, 1000, 1},    // an SSH client's
      {1000, 1000, 1000, 1000},    // the largest taken as it is
      {1001, 999, 1000, 999},
      {1, 1, 1, 1},
  };
  fake::Setup s;
  int16_t line = s.in_fake("Alice");
  s.h.host().set_window(line, 100, 30);
  for (const Case &c : cases) {
    s.h.host().set_window(line, c.columns, c.rows);
    torvanex::WindowSize w = s.h.host().window(line);
    EXPECT_EQ(w.columns, c.want_columns) << c.columns << "x" << c.rows;
    EXPECT_EQ(w.rows, c.want_rows) << c.columns << "x" << c.rows;
  }
}

}  // namespace
