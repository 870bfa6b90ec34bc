// Figures for a monitoring system, in the Prometheus text format. The parts
// of the server that know an event count it in their own members (plain
// integers on the loop, a Histogram where a worker thread measures); the
// registry only knows how to read and print them, so no part depends on it
// and a scrape costs what printing a few hundred numbers costs.
#pragma once

#include <asio.hpp>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace torvanex::server {

// Observations counted into buckets fixed when it is made. observe() may be
// called from any thread.
class Histogram {
 public:
  // Upper bounds, ascending, in the unit measured (seconds); +Inf follows.
  explicit Histogram(std::vector<double> bounds);
  void observe(double value);

  struct Snapshot {
    std::vector<uint64_t> cumulative;  // per bound, then +Inf (= count)
    double sum = 0;
  };
  Snapshot snapshot() const;
  const std::vector<double> &bounds() const { return bounds_; }

 private:
  std::vector<double> bounds_;
  std::unique_ptr<std::atomic<uint64_t>[]> counts_;  // one per bound and one above them all
  std::atomic<double> sum_{0};
};

// The buckets of the host's latencies: half a millisecond to ten seconds.
std::vector<double> latency_buckets();

// A label's name and value. Values come from small fixed sets (a way in, a
// reason, a module's name), never from what a caller typed or where he is.
using Labels = std::vector<std::pair<std::string, std::string>>;

class Metrics {
 public:
  using Read = std::function<double()>;
  // Every series at once, for a family whose label values are only known
  // when it is read (callers by place).
  using ReadAll = std::function<std::vector<std::pair<Labels, double>>()>;

  // A series of a counter or gauge family; the first registration of a
  // name gives the family its help text, the others add series to it.
  void counter(const std::string &name, const std::string &help, Labels labels, Read read);
  void gauge(const std::string &name, const std::string &help, Labels labels, Read read);
  void gauges(const std::string &name, const std::string &help, ReadAll read);
  // `histogram` outlives the registry.
  void histogram(const std::string &name, const std::string &help, const Histogram &histogram);

  // The whole exposition, families in the order first registered.
  std::string text() const;

 private:
  struct Series {
    Labels labels;
    Read read;
    ReadAll read_all;
    const Histogram *histogram = nullptr;
  };
  struct Family {
    std::string name;
    std::string help;
    const char *type;
    std::vector<Series> series;
  };
  Family &family(const std::string &name, const std::string &help, const char *type);

  std::vector<Family> families_;
};

// The process's own figures, read from /proc when scraped: CPU, memory,
// descriptors and start time under their customary process_* names. The
// descriptors are counted by `background` (a worker, not the loop): walking
// /proc/self/fd takes about half a microsecond a descriptor, a millisecond
// with a couple of thousand callers; the page shows the count of the scrape
// before.
void add_process_metrics(Metrics &metrics, asio::any_io_executor background);

// The body's media type.
constexpr const char *kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

}  // namespace torvanex::server
