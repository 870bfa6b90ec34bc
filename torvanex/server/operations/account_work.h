// The accounts file off the event loop. Two threads, each with a connection
// of its own: one looks accounts up (logons, SSH keys), one writes (sign-ups,
// the record of calls), so a write waiting out another program's lock never
// holds up a lookup. The loop only queues a job; the job posts its answer
// back. No lock is shared with the loop but the queue's own, held to push
// or pop.
//
// A file another program keeps locked holds a job up for `patience` at most
// (the connection's busy timeout), and a job that has waited that long in
// the queue is not tried: either way its caller hears the accounts are busy,
// and only the callers who need the file wait.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "torvanex/accounts/accounts.h"

namespace torvanex::server {

struct AccountWorkSettings {
  std::filesystem::path database;
  std::chrono::milliseconds patience{3000};
  std::size_t queue_limit = 256;  // jobs waiting for each thread
  // A line for the log, called on a worker thread.
  std::function<void(const std::string &)> trouble;
};

class AccountWork {
 public:
  // Read by a worker just before it starts a job: false drops the job.
  using Wanted = std::shared_ptr<const std::atomic<bool>>;
  // Runs on a worker thread with its store; null when the file is not to be
  // had (it would not open, or the job waited past its patience): the job
  // then answers that the accounts are busy.
  using Job = std::function<void(AccountStore *)>;

  explicit AccountWork(AccountWorkSettings settings);
  ~AccountWork();  // stop()
  AccountWork(const AccountWork &) = delete;
  AccountWork &operator=(const AccountWork &) = delete;

  // False when that thread's queue is full (or stopped); the job is not kept.
  bool read(Wanted wanted, Job job);
  bool write(Wanted wanted, Job job);
  // The account's logon, written with the next round of writes; a later
  // call of the same account replaces one not yet written, and calls that
  // meet a lock wait for the next round.
  void record_call(const std::string &name, int64_t when);
  // Jobs waiting are dropped, those running finish, call records not yet
  // written are tried once more.
  void stop();
  std::chrono::milliseconds patience() const { return settings_.patience; }

 private:
  class Worker;
  AccountWorkSettings settings_;
  std::unique_ptr<Worker> reader_, writer_;
};

}  // namespace torvanex::server
