// The accounts file's two worker threads and their queues.
#include "torvanex/server/operations/account_work.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace torvanex::server {

namespace {

using Clock = std::chrono::steady_clock;
using Calls = std::vector<std::pair<std::string, int64_t>>;

constexpr std::chrono::milliseconds kCallsWait{100};  // for another writer's lock, a round

std::string lower(std::string s) {
  for (char &c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

class AccountWork::Worker {
 public:
  explicit Worker(const AccountWorkSettings &settings) : settings_(settings) {
    // Opened before the first caller, so no job waits for the file to open.
    store();
    thread_ = std::thread([this] { run(); });
  }
  ~Worker() { stop(); }

  bool submit(Wanted wanted, Job job) {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    if (queue_.size() >= settings_.queue_limit)
      std::erase_if(queue_, [](const Entry &e) { return !e.wanted->load(); });
    if (queue_.size() >= settings_.queue_limit) return false;
    queue_.push_back({std::move(wanted), std::move(job), Clock::now()});
    ready_.notify_one();
    return true;
  }

  void record_call(const std::string &name, int64_t when) {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    calls_[lower(name)] = {name, when};
    ready_.notify_one();
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      queue_.clear();
    }
    ready_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  struct Entry {
    Wanted wanted;
    Job job;
    Clock::time_point queued;
  };

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (!queue_.empty()) {
        Entry e = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        serve(e);
        lock.lock();
        continue;
      }
      if (!calls_.empty() && (stopping_ || Clock::now() >= retry_at_)) {
        bool last = stopping_;
        Calls calls;
        for (auto &[key, call] : calls_) calls.push_back(std::move(call));
        calls_.clear();
        lock.unlock();
        bool written = write_calls(calls);
        lock.lock();
        if (last) return;
        if (!written) {
          // Calls made meanwhile are newer than these.
          for (auto &call : calls) calls_.try_emplace(lower(call.first), std::move(call));
          retry_at_ = Clock::now() + settings_.patience;
        }
        continue;
      }
      if (stopping_) return;
      if (calls_.empty())
        ready_.wait(lock);
      else
        ready_.wait_until(lock, retry_at_);
    }
  }

  void serve(Entry &e) {
    if (!e.wanted->load()) return;
    bool stale = Clock::now() - e.queued >= settings_.patience;
    e.job(stale ? nullptr : store());
  }

  // Call records wait for nobody: a lock is met with a short try and a
  // round again after `patience`, so a sign-up queued meanwhile is not held
  // up behind them.
  bool write_calls(const Calls &calls) {
    std::string error;
    AccountStore *s = store();
    bool written = false;
    if (s) {
      s->set_busy_timeout(kCallsWait);
      written = s->record_calls(calls, error);
      s->set_busy_timeout(settings_.patience);
    }
    if (written) {
      calls_failing_ = false;
      return true;
    }
    // One line for a run of failures, not one a round.
    if (!calls_failing_ && settings_.trouble)
      settings_.trouble("last calls not yet recorded: " + (s ? error : "no accounts file"));
    calls_failing_ = true;
    return false;
  }

  AccountStore *store() {
    if (store_) return store_.get();
    std::string error;
    store_ = AccountStore::open(settings_.database, error);
    if (!store_) {
      if (!open_failing_ && settings_.trouble) settings_.trouble("accounts file: " + error);
      open_failing_ = true;
      return nullptr;
    }
    open_failing_ = false;
    store_->set_busy_timeout(settings_.patience);
    return store_.get();
  }

  const AccountWorkSettings &settings_;
  std::unique_ptr<AccountStore> store_;  // the worker thread's alone once it runs
  bool open_failing_ = false;
  bool calls_failing_ = false;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Entry> queue_;
  std::map<std::string, std::pair<std::string, int64_t>> calls_;  // by lower-case name
  Clock::time_point retry_at_{};
  bool stopping_ = false;
  std::thread thread_;
};

AccountWork::AccountWork(AccountWorkSettings settings)
    : settings_(std::move(settings)),
      reader_(std::make_unique<Worker>(settings_)),
      writer_(std::make_unique<Worker>(settings_)) {}

AccountWork::~AccountWork() {
  stop();
}

bool AccountWork::read(Wanted wanted, Job job) {
  return reader_->submit(std::move(wanted), std::move(job));
}

bool AccountWork::write(Wanted wanted, Job job) {
  return writer_->submit(std::move(wanted), std::move(job));
}

void AccountWork::record_call(const std::string &name, int64_t when) {
  writer_->record_call(name, when);
}

void AccountWork::stop() {
  reader_->stop();
  writer_->stop();
}

}  // namespace torvanex::server
