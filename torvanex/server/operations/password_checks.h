// Password hashing off the event loop: a fixed set of worker threads over a
// bounded queue, each thread with its own helper process doing the hashing.
// A job whose caller has gone is dropped before it is hashed, so a storm of
// callers who hang up at once costs nothing but the queue.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "torvanex/server/operations/password_helper.h"

namespace torvanex::server {

class PasswordChecks {
 public:
  // Read by a worker just before it starts a job: false drops the job.
  using Wanted = std::shared_ptr<const std::atomic<bool>>;
  // Runs on a worker thread, asking that worker's helper.
  using Work = std::function<void(PasswordHelper &)>;

  // `workers` 0: one per hardware thread. Helpers start when their worker
  // takes its first job.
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

 private:
  struct Job {
    Wanted wanted;
    Work work;
  };
  void run();

  std::size_t limit_;
  PasswordHelpers helpers_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Job> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace torvanex::server
