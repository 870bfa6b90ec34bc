// Password hashing off the event loop: a fixed set of worker threads over a
// bounded queue, each thread with its own helper process doing the hashing.
// A job whose caller has gone is dropped before it is hashed, so a storm of
// callers who hang up at once costs nothing but the queue.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "torvanex/server/operations/metrics.h"
#include "torvanex/server/operations/password_helper.h"

namespace torvanex::server {

class PasswordChecks {
 public:
  // Read by a worker just before it starts a job: false drops the job.
  using Wanted = std::shared_ptr<const std::atomic<bool>>;
  // Runs on a worker thread, asking that worker's helper.
  using Work = std::function<void(PasswordHelper &)>;

  // `workers` 0: one per hardware thread. Returns once every worker's
  // helper has started and is ready, so no caller waits for one to start.
  PasswordChecks(unsigned workers, std::size_t queue_limit, PasswordHelpers helpers = {});
  ~PasswordChecks();  // stop()
  PasswordChecks(const PasswordChecks &) = delete;
  PasswordChecks &operator=(const PasswordChecks &) = delete;

  // Queues `work` unless `queue_limit` jobs still wanted already wait;
  // false then, and `work` is not kept.
  bool submit(Wanted wanted, Work work);
  // Work that needs no helper, on a worker all the same.
  bool submit(Wanted wanted, std::function<void()> work);
  // No more jobs: those waiting are dropped, those running finish. Returns
  // once every worker has ended and its helper is reaped.
  void stop();
  unsigned workers() const { return static_cast<unsigned>(threads_.size()); }

  // For monitoring, read without the queue's lock: jobs queued, jobs being
  // worked on, and how long each job that asked a helper took from its
  // submission to its end.
  std::size_t waiting() const { return waiting_.load(std::memory_order_relaxed); }
  std::size_t running() const { return running_.load(std::memory_order_relaxed); }
  const Histogram &check_time() const { return check_time_; }

 private:
  struct Job {
    Wanted wanted;
    Work work;
    std::chrono::steady_clock::time_point queued;
    bool timed = true;  // a password check or hash, not other work
  };
  bool queue(Job job);
  void run();

  std::size_t limit_;
  PasswordHelpers helpers_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Job> queue_;
  bool stopping_ = false;
  std::condition_variable started_;
  unsigned helpers_ready_ = 0;  // workers whose helper is ready
  std::vector<std::thread> threads_;
  std::atomic<std::size_t> waiting_{0};
  std::atomic<std::size_t> running_{0};
  Histogram check_time_{latency_buckets()};
};

}  // namespace torvanex::server
