// The registry and the exposition text. Numbers are printed in their
// shortest exact form; label values escaped as the format asks, though the
// server's own never hold anything to escape.
#include "torvanex/server/operations/metrics.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

namespace torvanex::server {
namespace {

void put_number(std::string &out, double v) {
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v > 0 ? "+Inf" : "-Inf";
    return;
  }
  char buf[32];
  // Without a precision, to_chars gives the fewest digits that read back as the same double, so
  // 0.1 prints as "0.1". The buffer holds the longest such form.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, ec == std::errc() ? end : buf);
}

// `le` is a histogram bucket's upper bound, or null for other samples. It goes last and forces the
// braces even when `labels` is empty: a label way="a" with le "0.5" gives {way="a",le="0.5"}.
void put_labels(std::string &out, const Labels &labels, const char *le = nullptr) {
  if (labels.empty() && !le) return;
  out += '{';
  bool first = true;
  auto one = [&](const std::string &name, std::string_view value) {
    if (!first) out += ',';
    first = false;
    out += name;
    out += "=\"";
    for (char c : value) {
      if (c == '\\' || c == '"')
        out += '\\', out += c;
      else if (c == '\n')
        out += "\\n";
      else
        out += c;
    }
    out += '"';
  };
  for (const auto &[name, value] : labels) one(name, value);
  if (le) one("le", le);
  out += '}';
}

void put_sample(std::string &out, const std::string &name, const Labels &labels, double v) {
  out += name;
  put_labels(out, labels);
  out += ' ';
  put_number(out, v);
  out += '\n';
}

// Help text escapes backslashes and line ends only.
void put_help(std::string &out, const std::string &name, const std::string &help) {
  out += "# HELP " + name + ' ';
  for (char c : help) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  out += '\n';
}

// Fields of /proc/self/stat after the command's name, which may itself
// hold blanks and parentheses; the first returned is field 3 (the state).
std::vector<std::string> own_stat_fields() {
  std::ifstream in("/proc/self/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The last parenthesis ends the name even if the name contains one: in "7 (a) b) S 1" the first
  // field returned is "S".
  std::size_t close = all.rfind(')');
  std::vector<std::string> fields;
  if (close == std::string::npos) return fields;
  std::istringstream rest(all.substr(close + 1));
  for (std::string f; rest >> f;) fields.push_back(f);
  return fields;
}

// `number` counts from 1 as in the proc manual, so field 22 is at index 19. A missing field, or an
// unreadable file, gives 0.
double stat_field(int number) {
  std::vector<std::string> f = own_stat_fields();
  std::size_t i = static_cast<std::size_t>(number - 3);
  return i < f.size() ? std::strtod(f[i].c_str(), nullptr) : 0;
}

double open_descriptors() {
  DIR *dir = opendir("/proc/self/fd");
  if (!dir) return 0;
  double n = 0;
  while (dirent *e = readdir(dir))
    if (e->d_name[0] != '.') ++n;
  closedir(dir);
  return n - 1;  // the one reading the folder
}

double boot_time() {
  std::ifstream in("/proc/stat");
  for (std::string key; in >> key;) {
    if (key == "btime") {
      double t = 0;
      in >> t;
      return t;
    }
    // Skips the rest of the line, so the next key read is a line's first word and not one of its
    // figures.
    in.ignore(1 << 20, '\n');
  }
  return 0;
}

}  // namespace

// bounds_ is declared before counts_, so the array is sized from the vector already moved in. The
// extra slot takes values above the last bound, and observe()'s binary search needs the bounds
// sorted.
Histogram::Histogram(std::vector<double> bounds)
    : bounds_(std::move(bounds)), counts_(new std::atomic<uint64_t>[bounds_.size() + 1]) {
  std::sort(bounds_.begin(), bounds_.end());
  for (std::size_t i = 0; i <= bounds_.size(); ++i) counts_[i] = 0;
}

// Finds the first bound not below the value, so a value equal to a bound counts under it. With
// latency_buckets(), 0.001 goes to slot 1, 0.002 to slot 2, and 11 to slot 14, the one above all
// bounds.
void Histogram::observe(double value) {
  std::size_t i = static_cast<std::size_t>(std::lower_bound(bounds_.begin(), bounds_.end(), value) -
                                           bounds_.begin());
  // The slot and the sum are updated separately and without a lock, so a snapshot taken in between
  // may hold one and not the other.
  counts_[i].fetch_add(1, std::memory_order_relaxed);
  sum_.fetch_add(value, std::memory_order_relaxed);
}

// Slots are stored separately and added up here: 2, 0, 3 becomes 2, 2, 5. The last figure serves
// as the count too, so the +Inf bucket and the count agree even while other threads observe.
Histogram::Snapshot Histogram::snapshot() const {
  Snapshot s;
  uint64_t total = 0;
  for (std::size_t i = 0; i <= bounds_.size(); ++i) {
    total += counts_[i].load(std::memory_order_relaxed);
    s.cumulative.push_back(total);
  }
  s.sum = sum_.load(std::memory_order_relaxed);
  return s;
}

std::vector<double> latency_buckets() {
  return {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};
}

// Finds the family or appends it; a known name keeps its first help text and type. The reference
// points into families_ and is good only until another family is added, so callers use it at once.
Metrics::Family &Metrics::family(const std::string &name, const std::string &help,
                                 const char *type) {
  for (Family &f : families_)
    if (f.name == name) return f;
  families_.push_back({name, help, type, {}});
  return families_.back();
}

void Metrics::counter(const std::string &name, const std::string &help, Labels labels, Read read) {
  family(name, help, "counter").series.push_back({std::move(labels), std::move(read), {}, nullptr});
}

void Metrics::gauge(const std::string &name, const std::string &help, Labels labels, Read read) {
  family(name, help, "gauge").series.push_back({std::move(labels), std::move(read), {}, nullptr});
}

// Registers a single series without labels of its own; text() prints one sample for each pair that
// `read` returns.
void Metrics::gauges(const std::string &name, const std::string &help, ReadAll read) {
  family(name, help, "gauge").series.push_back({{}, {}, std::move(read), nullptr});
}

void Metrics::histogram(const std::string &name, const std::string &help,
                        const Histogram &histogram) {
  family(name, help, "histogram").series.push_back({{}, {}, {}, &histogram});
}

std::string Metrics::text() const {
  std::string out;
  out.reserve(8192);
  for (const Family &f : families_) {
    put_help(out, f.name, f.help);
    out += "# TYPE " + f.name + ' ' + f.type + '\n';
    for (const Series &s : f.series) {
      // Each registering method sets just one of the three sources, and that one decides how the
      // series is printed. The callbacks run on the thread that calls text().
      if (s.read) {
        put_sample(out, f.name, s.labels, s.read());
      } else if (s.read_all) {
        for (const auto &[labels, v] : s.read_all()) put_sample(out, f.name, labels, v);
      } else if (s.histogram) {
        Histogram::Snapshot snap = s.histogram->snapshot();
        const std::vector<double> &bounds = s.histogram->bounds();
        // One step past the last bound prints the +Inf bucket, where `le` keeps its initial text.
        for (std::size_t i = 0; i <= bounds.size(); ++i) {
          // Bounds as people write them ("0.0005"), not in the shortest form.
          char le[32] = "+Inf";
          if (i < bounds.size()) std::snprintf(le, sizeof le, "%g", bounds[i]);
          out += f.name + "_bucket";
          put_labels(out, s.labels, le);
          out += ' ';
          put_number(out, static_cast<double>(snap.cumulative[i]));
          out += '\n';
        }
        put_sample(out, f.name + "_sum", s.labels, snap.sum);
        put_sample(out, f.name + "_count", s.labels, static_cast<double>(snap.cumulative.back()));
      }
    }
  }
  return out;
}

void add_process_metrics(Metrics &m, asio::any_io_executor background) {
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  const double page = static_cast<double>(sysconf(_SC_PAGESIZE));
  // Field 22 is the start time in clock ticks since boot. It is worked out once because it does
  // not change: boot at 1000 and 5000 ticks at 100 a second give 1050.
  const double started = boot_time() + stat_field(22) / tick;
  m.counter("process_cpu_seconds_total", "CPU time the server process has used, user and system.",
            {}, [tick] {
              std::vector<std::string> f = own_stat_fields();
              // User and system time are fields 14 and 15, at indices 11 and 12. Both come from
              // one reading of the file, so they belong to the same moment.
              if (f.size() < 13) return 0.0;
              return (std::strtod(f[11].c_str(), nullptr) + std::strtod(f[12].c_str(), nullptr)) /
                     tick;
            });
  // The kernel gives resident memory in pages, hence the factor; the virtual size below is already
  // in bytes.
  m.gauge("process_resident_memory_bytes", "Resident memory of the server process.", {},
          [page] { return stat_field(24) * page; });
  m.gauge("process_virtual_memory_bytes", "Virtual memory of the server process.", {},
          [] { return stat_field(23); });
  // Shared by the gauge and the posted task, so it lasts as long as either. The first count is
  // made right here, which gives the first scrape a figure to show.
  struct Count {
    std::atomic<double> open{open_descriptors()};
    std::atomic<bool> counting{false};
  };
  auto count = std::make_shared<Count>();
  m.gauge("process_open_fds", "File descriptors the server process holds open.", {},
          [count, background] {
            // Only the scrape that turns the flag from false to true posts a count, so scrapes do
            // not pile up work on a slow background.
            if (!count->counting.exchange(true))
              asio::post(background, [count] {
                count->open = open_descriptors();
                // Cleared after the count is stored, so the next count cannot start before this
                // one is in place.
                count->counting = false;
              });
            return count->open.load();
          });
  m.gauge("process_max_fds", "The server process's limit of open file descriptors.", {}, [] {
    rlimit r{};
    // An unlimited or unreadable limit is shown as 0.
    if (getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return 0.0;
    return static_cast<double>(r.rlim_cur);
  });
  m.gauge("process_start_time_seconds", "When the server process started, in Unix time.", {},
          [started] { return started; });
}

}  // namespace torvanex::server
