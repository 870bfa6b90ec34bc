// The loop's lag, probed by one timer re-armed from its own due time.
#include "torvanex/server/operations/loop_lag.h"

#include <algorithm>

namespace torvanex::server {
namespace {

constexpr std::chrono::milliseconds kProbeInterval{250};
constexpr int kProbesPerQuarterMinute = 60;

}  // namespace

LoopLag::LoopLag(asio::io_context &io) : timer_(io), histogram_(latency_buckets()) {
  due_ = std::chrono::steady_clock::now() + kProbeInterval;
  arm();
}

void LoopLag::stop() {
  stopped_ = true;
  timer_.cancel();
}

double LoopLag::worst() const {
  return *std::max_element(std::begin(worst_), std::end(worst_));
}

void LoopLag::arm() {
  timer_.expires_at(due_);
  timer_.async_wait([this](std::error_code ec) {
    if (ec || stopped_) return;
    auto now = std::chrono::steady_clock::now();
    last_ = std::chrono::duration<double>(now - due_).count();
    histogram_.observe(last_);
    if (++probes_in_quarter_ > kProbesPerQuarterMinute) {
      probes_in_quarter_ = 1;
      std::copy_backward(std::begin(worst_), std::end(worst_) - 1, std::end(worst_));
      worst_[0] = 0;
    }
    worst_[0] = std::max(worst_[0], last_);
    // The next probe is due a whole interval after this one ran, so a long
    // stall counts once, not once for every probe it swallowed.
    due_ = now + kProbeInterval;
    arm();
  });
}

}  // namespace torvanex::server
