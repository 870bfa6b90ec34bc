// The metrics registry's page, compared whole: families in the order
// registered, one help and type line each, labels escaped, histogram
// buckets cumulative with a value on a bound counted in that bound's bucket.
#include "torvanex/server/operations/metrics.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace torvanex::server {
namespace {

TEST(Metrics, ThePageReadsEverySeriesWhenAsked) {
  Metrics m;
  // Captured by reference in the counter below and set to 7 only after registering; the page must
  // show 7, which proves the value is read when the text is made.
  double refused_busy = 0;
  Histogram lag({0.001, 0.01, 0.1});
  m.counter("t_refused_total", "Refused, by reason.", {{"reason", "busy"}},
            [&] { return refused_busy; });
  m.gauge("t_lines", "Lines.\nAll of them, \\ counted.", {}, [] { return 16.0; });
  // Same family name as the first counter, so it adds a series under the first help line, ahead of
  // t_lines, though registered after it. The label holds a quote, a backslash and a newline, the
  // three characters to escape.
  m.counter("t_refused_total", "ignored: the family has its help", {{"reason", "a \"b\"\\c\nd"}},
            [] { return 2.0; });
  m.gauges("t_callers", "Callers by place.", [] {
    return std::vector<std::pair<Labels, double>>{{{{"place", "Main menu"}}, 3},
                                                  {{{"place", "Teleconference"}}, 0.5}};
  });
  m.histogram("t_lag_seconds", "Lag.", lag);
  // 0.0005 and 0.001 both count in the 0.001 bucket (2), 0.002 brings 0.01 to 3, 0.1 gains
  // nothing, and 0.5 is over every bound, so it shows in +Inf alone (4). The sum is 0.5035.
  for (double v : {0.0005, 0.001, 0.002, 0.5}) lag.observe(v);
  refused_busy = 7;
  EXPECT_EQ(m.text(),
            "# HELP t_refused_total Refused, by reason.\n"
            "# TYPE t_refused_total counter\n"
            "t_refused_total{reason=\"busy\"} 7\n"
            "t_refused_total{reason=\"a \\\"b\\\"\\\\c\\nd\"} 2\n"
            "# HELP t_lines Lines.\\nAll of them, \\\\ counted.\n"
            "# TYPE t_lines gauge\n"
            "t_lines 16\n"
            "# HELP t_callers Callers by place.\n"
            "# TYPE t_callers gauge\n"
            "t_callers{place=\"Main menu\"} 3\n"
            "t_callers{place=\"Teleconference\"} 0.5\n"
            "# HELP t_lag_seconds Lag.\n"
            "# TYPE t_lag_seconds histogram\n"
            "t_lag_seconds_bucket{le=\"0.001\"} 2\n"
            "t_lag_seconds_bucket{le=\"0.01\"} 3\n"
            "t_lag_seconds_bucket{le=\"0.1\"} 3\n"
            "t_lag_seconds_bucket{le=\"+Inf\"} 4\n"
            "t_lag_seconds_sum 0.5035\n"
            "t_lag_seconds_count 4\n");
}

// Worker threads observe while the loop reads: every observation counted once.
TEST(Metrics, AHistogramTakesObservationsFromManyThreads) {
  Histogram h(latency_buckets());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&h] {
      // 0.002 lies between the bounds 0.001 and 0.0025, so the bucket at index 1 must stay empty
      // and the one at index 2 must hold all 4 x 10000 observations.
      for (int i = 0; i < 10000; ++i) h.observe(0.002);
    });
  // Joined before the snapshot, so that no observation can still be on its way when the totals are
  // compared.
  for (auto &t : threads) t.join();
  Histogram::Snapshot s = h.snapshot();
  EXPECT_EQ(s.cumulative.back(), 40000u);
  EXPECT_EQ(s.cumulative[1], 0u);      // 0.001
  EXPECT_EQ(s.cumulative[2], 40000u);  // 0.0025
  // 40000 x 0.002 is 80, but 0.002 has no exact binary form and the rounding adds up, hence the
  // tolerance.
  EXPECT_NEAR(s.sum, 80, 1e-6);
}

}  // namespace
}  // namespace torvanex::server
