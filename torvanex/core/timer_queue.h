// One-shot timers on the host's own clock: kept in time order, ties in the
// order they were scheduled, each tagged with the module that armed it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>

namespace torvanex {

class TimerQueue {
 public:
  struct Timer {
    double due = 0;
    uint64_t seq = 0;
    void (*routine)(void) = nullptr;
    int owner = 0;  // the module that armed it; 0: none
    // Without a routine: the host's own work, for whoever carries the lines.
    std::function<void()> action;
    bool operator<(const Timer &o) const { return due != o.due ? due < o.due : seq < o.seq; }
  };

  // The timer as scheduled: cancel() takes it out again before it is due.
  Timer schedule(double due, void (*routine)(void), int owner);
  Timer schedule(double due, std::function<void()> action);
  void cancel(const Timer &timer) { timers_.erase(timer); }
  // The earliest timer due at or before `limit`, taken out of the queue.
  std::optional<Timer> pop_due(double limit);
  std::optional<double> next_due() const;
  void drop_owner(int owner);
  void clear() { timers_.clear(); }
  std::size_t size() const { return timers_.size(); }

 private:
  std::set<Timer> timers_;
  uint64_t next_seq_ = 0;
};

}  // namespace torvanex
