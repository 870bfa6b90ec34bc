// The password workers and their queue.
#include "torvanex/server/operations/password_checks.h"

#include <algorithm>

namespace torvanex::server {

PasswordChecks::PasswordChecks(unsigned workers, std::size_t queue_limit, PasswordHelpers helpers)
    : limit_(std::max<std::size_t>(queue_limit, 1)), helpers_(std::move(helpers)) {
  // hardware_concurrency() may return 0 when the number is not known; one worker is started then.
  if (workers == 0) workers = std::max(1u, std::thread::hardware_concurrency());
  threads_.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { run(); });
  std::unique_lock lock(mutex_);
  // get_ready() reports no failure, so a worker whose helper did not start is counted too and this
  // wait still ends.
  started_.wait(lock, [&] { return helpers_ready_ == workers; });
}

PasswordChecks::~PasswordChecks() {
  stop();
}

bool PasswordChecks::submit(Wanted wanted, std::function<void()> work) {
  return queue({std::move(wanted), [work = std::move(work)](PasswordHelper &) { work(); },
                std::chrono::steady_clock::now(), false});
}

bool PasswordChecks::submit(Wanted wanted, Work work) {
  return queue({std::move(wanted), std::move(work), std::chrono::steady_clock::now(), true});
}

bool PasswordChecks::queue(Job job) {
  std::lock_guard lock(mutex_);
  if (stopping_) return false;
  // Abandoned jobs are cleared out only when the queue is full: at a limit of 3 with one unwanted,
  // the new job takes its place.
  if (queue_.size() >= limit_)
    std::erase_if(queue_, [](const Job &j) { return !j.wanted->load(); });
  if (queue_.size() >= limit_) {
    waiting_.store(queue_.size(), std::memory_order_relaxed);
    return false;
  }
  queue_.push_back(std::move(job));
  waiting_.store(queue_.size(), std::memory_order_relaxed);
  ready_.notify_one();
  return true;
}

void PasswordChecks::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
    waiting_.store(0, std::memory_order_relaxed);
  }
  ready_.notify_all();
  // A joined thread is no longer joinable, so the destructor may call stop() again. A job must not
  // call it, since a worker cannot join itself.
  for (std::thread &t : threads_)
    if (t.joinable()) t.join();
}

void PasswordChecks::run() {
  // Used by this thread alone, so it needs no lock; it is destroyed as run() returns, before the
  // join completes.
  PasswordHelper helper(helpers_);
  helper.get_ready();
  {
    std::lock_guard lock(mutex_);
    ++helpers_ready_;
  }
  started_.notify_all();
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      job = std::move(queue_.front());
      queue_.pop_front();
      waiting_.store(queue_.size(), std::memory_order_relaxed);
    }
    // The last look at the flag: a job whose caller leaves after this runs to its end.
    if (!job.wanted->load()) continue;
    running_.fetch_add(1, std::memory_order_relaxed);
    job.work(helper);
    running_.fetch_sub(1, std::memory_order_relaxed);
    // Measured from submission: 0.3 s queued and 0.1 s hashing count as 0.4.
    if (job.timed)
      check_time_.observe(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - job.queued).count());
  }
}

}  // namespace torvanex::server
