// How late the loop handles what became ready: a timer due every quarter
// of a second notes how long after its time it ran. A loop that keeps up
// runs it within a fraction of a millisecond; one stuck in a long piece of
// work runs it once that work ends, and the lag shows how long it was.
#pragma once

#include <asio.hpp>
#include <chrono>

#include "torvanex/server/operations/metrics.h"

namespace torvanex::server {

class LoopLag {
 public:
  explicit LoopLag(asio::io_context &io);
  void stop();

  const Histogram &histogram() const { return histogram_; }
  double last() const { return last_; }  // seconds, the latest probe's
  double worst() const;                  // seconds, the worst of the last minute's probes

 private:
  void arm();

  asio::steady_timer timer_;
  std::chrono::steady_clock::time_point due_;
  Histogram histogram_;
  double last_ = 0;
  // The worst lag of each of the last four quarter-minutes, the current first.
  double worst_[4] = {};
  int probes_in_quarter_ = 0;
  bool stopped_ = false;
};

}  // namespace torvanex::server
