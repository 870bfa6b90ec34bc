// The accounts file's workers while another program holds its write lock
// (the sysop's sqlite3, a backup): lookups go on, a write waits out its
// patience and says it was busy, jobs that waited as long are not tried,
// and call records wait for the lock to pass, the latest of each kept.
#include "torvanex/server/operations/account_work.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"
#include "torvanex/accounts/sqlite.h"

namespace torvanex::server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

auto yes() {
  return std::make_shared<std::atomic<bool>>(true);
}

// What the jobs said, in the order they said it, from whichever thread.
class Said {
 public:
  void add(std::string what) {
    std::lock_guard lock(mutex_);
    said_.push_back(std::move(what));
    changed_.notify_all();
  }
  // Waits until `count` things are said (a minute at most); all of them.
  std::vector<std::string> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 60s, [&] { return said_.size() >= count; });
    return said_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> said_;
};

// A folder with an accounts file holding Alice, and a way to hold its
// write lock from a connection of the test's own.
struct AccountsFile {
  AccountsFile() {
    std::string error;
    store = AccountStore::open(db(), error);
    if (!store) throw std::runtime_error(error);
    AccountRow alice;
    alice.name = "Alice";
    if (!store->add_hashed(alice, AccountStore::hash_password("Alice-secret"), error))
      throw std::runtime_error(error);
  }
  fs::path db() const { return dir / "accounts.db"; }
  AccountWorkSettings settings(std::chrono::milliseconds patience, Said *troubles = nullptr) {
    AccountWorkSettings s;
    s.database = db();
    s.patience = patience;
    if (troubles) s.trouble = [troubles](const std::string &what) { troubles->add(what); };
    return s;
  }
  void hold() {
    std::string error;
    holder = sql::Database::open(db(), error);
    ASSERT_TRUE(holder) << error;
    ASSERT_TRUE(holder->exec("BEGIN IMMEDIATE", error)) << error;
  }
  void release() {
    std::string error;
    ASSERT_TRUE(holder->exec("COMMIT", error)) << error;
    holder.reset();
  }

  TempDir temp{"torvanex-accounts"};
  fs::path dir = temp.path();
  std::unique_ptr<AccountStore> store;
  std::unique_ptr<sql::Database> holder;
};

AccountRow named(const std::string &name) {
  AccountRow row;
  row.name = name;
  return row;
}

// A sign-up while the lock is held waits out its patience and is told the
// file was busy, while a logon's lookup asked after it is answered at once.
// Once the lock is gone the same write goes through.
TEST(AccountWork, WritesWaitOutAnotherProgramsLockWhileLookupsGoOn) {
  AccountsFile file;
  AccountWork work(file.settings(500ms));
  Said said;
  auto add = [&said](AccountStore *store) {
    std::string error;
    bool ok = store->add_hashed(named("Dave"), AccountStore::hash_password("x"), error);
    said.add(std::string("add Dave: ") + (ok ? "made" : store->busy() ? "busy" : error));
  };
  file.hold();
  ASSERT_TRUE(work.write(yes(), add));
  ASSERT_TRUE(work.read(yes(), [&said](AccountStore *store) {
    std::optional<AccountRow> row;
    std::string hash, error;
    bool answered = store->look_up("alice", row, hash, error);
    said.add(std::string("look up alice: ") +
             (!answered ? "busy"
              : row     ? row->name
                        : "nobody") +
             (hash.starts_with("$argon2id$") ? " with a hash" : ""));
  }));
  EXPECT_EQ(said.wait_for(2),
            (std::vector<std::string>{"look up alice: Alice with a hash", "add Dave: busy"}));
  file.release();
  ASSERT_TRUE(work.write(yes(), add));
  EXPECT_EQ(said.wait_for(3).back(), "add Dave: made");
}

// Calls recorded while the lock is held wait for it, the latest of each
// account kept whatever the letter case, with one line in the log.
TEST(AccountWork, CallRecordsWaitForTheLockToPassAndKeepTheLatest) {
  AccountsFile file;
  std::string error;
  ASSERT_TRUE(file.store->add_hashed(named("Bob"), AccountStore::hash_password("x"), error));
  Said troubles;
  AccountWork work(file.settings(200ms, &troubles));
  file.hold();
  work.record_call("Alice", 1766399100);
  work.record_call("ALICE", 1766399200);
  EXPECT_EQ(troubles.wait_for(1),
            std::vector<std::string>{"last calls not yet recorded: database is locked"});
  work.record_call("Bob", 1766399300);
  file.release();
  work.stop();
  EXPECT_EQ(file.store->find("Alice")->last_call, 1766399200);
  EXPECT_EQ(file.store->find("Bob")->last_call, 1766399300);
  EXPECT_EQ(troubles.wait_for(1).size(), 1u);
}

// Behind a job that takes long, one that has waited its patience in the
// queue is answered without the file, one whose caller has gone is dropped
// untried, and a full queue refuses more.
TEST(AccountWork, JobsThatWaitedTooLongAreNotTriedAndAFullQueueRefuses) {
  AccountsFile file;
  AccountWorkSettings settings = file.settings(100ms);
  settings.queue_limit = 2;
  AccountWork work(settings);
  Said said;
  auto note = [&said](const char *what) {
    return [&said, what](AccountStore *store) {
      said.add(std::string(what) + (store ? ": tried" : ": not tried"));
    };
  };
  std::promise<void> gate;
  std::shared_future<void> go = gate.get_future().share();
  ASSERT_TRUE(work.write(yes(), [&said, go](AccountStore *) {
    said.add("long job");
    go.wait();
  }));
  ASSERT_EQ(said.wait_for(1).size(), 1u);
  auto gone = yes();
  ASSERT_TRUE(work.write(gone, note("gone")));
  ASSERT_TRUE(work.write(yes(), note("waited")));
  EXPECT_FALSE(work.write(yes(), note("refused")));
  gone->store(false);
  ASSERT_TRUE(work.write(yes(), note("waited too")));
  std::this_thread::sleep_for(300ms);  // past the queued jobs' patience
  gate.set_value();
  ASSERT_EQ(said.wait_for(3).size(), 3u);
  ASSERT_TRUE(work.write(yes(), note("fresh")));
  EXPECT_EQ(said.wait_for(4), (std::vector<std::string>{"long job", "waited: not tried",
                                                        "waited too: not tried", "fresh: tried"}));
}

}  // namespace
}  // namespace torvanex::server
