// The password workers and their queue.
#include "torvanex/server/operations/password_checks.h"

#include <algorithm>

namespace torvanex::server {

PasswordChecks::PasswordChecks(unsigned workers, std::size_t queue_limit, PasswordHelpers helpers)
    : limit_(std::max<std::size_t>(queue_limit, 1)), helpers_(std::move(helpers)) {
  if (workers == 0) workers = std::max(1u, std::thread::hardware_concurrency());
  threads_.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { run(); });
}

PasswordChecks::~PasswordChecks() {
  stop();
}

bool PasswordChecks::submit(Wanted wanted, std::function<void()> work) {
  return submit(std::move(wanted), [work = std::move(work)](PasswordHelper &) { work(); });
}

bool PasswordChecks::submit(Wanted wanted, Work work) {
  std::lock_guard lock(mutex_);
  if (stopping_) return false;
  if (queue_.size() >= limit_)
    std::erase_if(queue_, [](const Job &j) { return !j.wanted->load(); });
  if (queue_.size() >= limit_) return false;
  queue_.push_back({std::move(wanted), std::move(work)});
  ready_.notify_one();
  return true;
}

void PasswordChecks::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  ready_.notify_all();
  for (std::thread &t : threads_)
    if (t.joinable()) t.join();
}

void PasswordChecks::run() {
  PasswordHelper helper(helpers_);
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    if (job.wanted->load()) job.work(helper);
  }
}

}  // namespace torvanex::server
