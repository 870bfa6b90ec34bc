// One-shot timers on the host's own clock, in time order.
#include "torvanex/core/timer_queue.h"

#include <iterator>

namespace torvanex {

TimerQueue::Timer TimerQueue::schedule(double due, void (*routine)(void), int owner) {
  Timer t{due, next_seq_++, routine, owner, nullptr};
  timers_.insert(t);
  return t;
}

TimerQueue::Timer TimerQueue::schedule(double due, std::function<void()> action) {
  Timer t{due, next_seq_++, nullptr, 0, std::move(action)};
  timers_.insert(t);
  t.action = nullptr;  // the caller keeps a key to cancel by, not a second copy
  return t;
}

std::optional<TimerQueue::Timer> TimerQueue::pop_due(double limit) {
  if (timers_.empty() || timers_.begin()->due > limit) return std::nullopt;
  // Copied first, because erasing destroys the element.
  Timer t = *timers_.begin();
  timers_.erase(timers_.begin());
  return t;
}

std::optional<double> TimerQueue::next_due() const {
  if (timers_.empty()) return std::nullopt;
  return timers_.begin()->due;
}

void TimerQueue::drop_owner(int owner) {
  // Erasing invalidates the iterator, so the loop goes on from the one erase returns.
  for (auto it = timers_.begin(); it != timers_.end();)
    it = it->owner == owner ? timers_.erase(it) : std::next(it);
}

}  // namespace torvanex
