// The account store: names, hashes, updates and two connections at once.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include "tests/support/temp_dir.h"
#include "torvanex/accounts/accounts.h"

using torvanex::AccountRow;
using torvanex::AccountStore;

namespace {

// Exercises AccountStore against real SQLite files: which names and rows it takes, how it keeps
// passwords, and what other connections see. The fixture opens one store before each test, and
// tests open further stores or a raw sqlite3 handle on the same file to look at it from outside.
// Refusals are read from a false or null result together with the error string passed in. The
// upgrade and bad-path tests do without the fixture, because they need a file or path of their own
// before the first open.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // TempDir leaves its path empty when the directory can't be made, and db() would then name a
    // file in the working directory. A fatal failure here keeps the test body from running.
    ASSERT_FALSE(dir_.path().empty());
    store_ = open();
    ASSERT_NE(store_, nullptr);
  }
  std::unique_ptr<AccountStore> open() {
    std::string error;
    auto store = AccountStore::open(db(), error);
    EXPECT_NE(store, nullptr) << error;
    return store;
  }
  std::filesystem::path db() const { return dir_.path() / "accounts.db"; }
  // Fields other than the name keep the defaults of AccountRow, so a test sets just what it is
  // about.
  static AccountRow row(const std::string &name) {
    AccountRow r;
    r.name = name;
    return r;
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const AccountRow &r : store_->list()) out.push_back(r.name);
    return out;
  }

  // Members are destroyed in reverse order, so the store closes its database before the directory
  // under it is removed. Keep this one declared first.
  TempDir dir_;
  std::unique_ptr<AccountStore> store_;
};

TEST(AccountNames, RulesAsATable) {
  struct Case {
    std::string name;
    bool allowed;
  };
  // The length limit is 30 bytes. "Sysop" is refused as a prefix in any letter case, while "new"
  // is refused only as the whole name, so "Sysoft" and "News" pass. The name with a NUL is given
  // its length, since otherwise the string would end at "Bo" and be allowed. The literal with \xb6
  // is split because the "b" after it would be read as another hex digit.
  const Case cases[] = {
      {"Bob", true},
      {"John Smith", true},
      {"-=Zap=-", true},
      {"x'); DROP TABLE accounts;--", true},
      {std::string(30, 'a'), true},
      {"Sysoft", true},
      {"News", true},
      {"", false},
      {std::string(31, 'a'), false},
      {"Bob:", false},
      {"a:b", false},
      {" Bob", false},
      {"Bob ", false},
      {"John  Smith", false},
      {"Bob\tX", false},
      {"Bob\x1b[2J", false},
      {std::string("Bo\0b", 4), false},
      {"Bob\x7f", false},
      {"B\xc3\xb6"
       "b",
       false},
      {"Sysop", false},
      {"sysop jones", false},
      {"SYSOPX", false},
      {"new", false},
      {"NeW", false},
  };
  for (const Case &c : cases) {
    std::string reason = AccountStore::check_name(c.name);
    // An empty reason means the name is allowed, so the two must agree for each row.
    EXPECT_EQ(reason.empty(), c.allowed) << '"' << c.name << "\" " << reason;
    // A reason has to fit on one line, as the user command reports errors in a single line.
    EXPECT_EQ(reason.find('\n'), std::string::npos);
  }
}

TEST_F(StoreTest, AddFindsRegardlessOfCaseAndStoresOnlyAnArgon2idHash) {
  AccountRow bob = row("Bob");
  // The values differ from the defaults, so a field that was not stored or not read back would
  // show.
  bob.account_class = 10;
  bob.keys = 0x30;
  bob.host_flags = 0x4040;
  bob.ansi = true;
  bob.echo = 7;
  bob.sex = 'F';
  std::string error;
  ASSERT_TRUE(store_->add(bob, "sw0rdfish", error)) << error;

  for (const char *typed : {"Bob", "bob", "BOB"}) {
    auto found = store_->find(typed);
    ASSERT_TRUE(found) << typed;
    EXPECT_EQ(found->name, "Bob");
    EXPECT_EQ(found->account_class, 10);
    EXPECT_EQ(found->keys, 0x30u);
    EXPECT_EQ(found->host_flags, 0x4040u);
    EXPECT_TRUE(found->ansi);
    EXPECT_EQ(found->echo, 7);
    EXPECT_EQ(found->sex, 'F');
  }
  // The lookup compares whole names: a prefix of a stored name finds nothing.
  EXPECT_FALSE(store_->find("Bo"));

  auto hash = store_->password_hash("bOb");
  ASSERT_TRUE(hash);
  EXPECT_TRUE(hash->starts_with("$argon2id$")) << "not an Argon2id hash";
  EXPECT_EQ(hash->find("sw0rdfish"), std::string::npos);
  EXPECT_TRUE(AccountStore::verify_password(*hash, "sw0rdfish"));
  EXPECT_FALSE(AccountStore::verify_password(*hash, "Sw0rdfish"));
  // A stored value that is no Argon2id hash must fail to verify, even when it equals the password
  // typed.
  EXPECT_FALSE(AccountStore::verify_password("", "sw0rdfish"));
  EXPECT_FALSE(AccountStore::verify_password("sw0rdfish", "sw0rdfish"));

  // Refused before any hashing, whatever the letter case.
  for (const char *taken : {"Bob", "bob", "BOB"}) {
    EXPECT_FALSE(store_->add(row(taken), "other", error)) << taken;
    EXPECT_NE(error.find("already exists"), std::string::npos) << error;
  }
  // The list still holds one entry, in the spelling first given.
  EXPECT_EQ(names(), std::vector<std::string>{"Bob"});
}

TEST_F(StoreTest, RefusesBadRowsAndPasswordsWithoutStoringThem) {
  AccountRow high_class = row("Ann");
  high_class.account_class = 32768;
  AccountRow negative_class = row("Ann");
  negative_class.account_class = -1;
  AccountRow bad_sex = row("Ann");
  bad_sex.sex = 'X';
  struct Case {
    AccountRow row;
    std::string password;
  };
  // Each row breaks one rule and is otherwise valid. "Ann" can be used again and again because
  // none of the attempts may store it; otherwise a later row could fail as a duplicate instead.
  const Case cases[] = {
      {row("Sysop Ann"), "pw"}, {row("new"), "pw"},
      {row("A:nn"), "pw"},      {high_class, "pw"},
      {negative_class, "pw"},   {bad_sex, "pw"},
      {row("Ann"), ""},         {row("Ann"), std::string(129, 'p')},
  };
  for (const Case &c : cases) {
    std::string error;
    EXPECT_FALSE(store_->add(c.row, c.password, error)) << c.row.name;
    EXPECT_FALSE(error.empty());
  }
  EXPECT_TRUE(names().empty());
  // 128 bytes is the longest password taken, one less than the row above that was refused.
  EXPECT_TRUE(AccountStore::check_password(std::string(128, 'p')).empty());
}

TEST_F(StoreTest, HostileNameIsJustAName) {
  const std::string hostile = "x'); DROP TABLE accounts;--";
  std::string error;
  // Alice is there to show damage: if the hostile name ran as SQL, her row would go with the
  // table.
  ASSERT_TRUE(store_->add(row("Alice"), "pw-alice", error)) << error;
  ASSERT_TRUE(store_->add(row(hostile), "pw-x", error)) << error;
  EXPECT_EQ(names(), (std::vector<std::string>{"Alice", hostile}));
  ASSERT_TRUE(store_->find(hostile));
  // Were the text pasted into the query, its OR clause would match every row, so finding nothing
  // shows it was compared as a name.
  EXPECT_FALSE(store_->find("x' OR '1'='1"));
  EXPECT_FALSE(store_->password_hash("' OR 1=1 --"));
  ASSERT_TRUE(store_->remove(hostile, error)) << error;
  EXPECT_EQ(names(), std::vector<std::string>{"Alice"});
}

TEST_F(StoreTest, UpdateSetPasswordAndRemove) {
  std::string error;
  ASSERT_TRUE(store_->add(row("Carol"), "first", error)) << error;

  // The name selects the row without regard to case and is not itself written. The other fields
  // are replaced, including those left at their defaults.
  AccountRow changed = row("CAROL");
  changed.account_class = 32767;
  // The highest and lowest bits are set. Passing through a signed 32-bit integer would turn this
  // negative, so the test shows that all 32 bits survive storage.
  changed.keys = 0x80000001u;
  changed.host_flags = 0xffffffffu;
  changed.echo = 255;
  ASSERT_TRUE(store_->update(changed, error)) << error;
  auto found = store_->find("carol");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->name, "Carol") << "the stored spelling stays";
  EXPECT_EQ(found->account_class, 32767);
  EXPECT_EQ(found->keys, 0x80000001u);
  EXPECT_EQ(found->host_flags, 0xffffffffu);
  EXPECT_EQ(found->echo, 255);

  changed.sex = 'x';
  EXPECT_FALSE(store_->update(changed, error));
  // The refused update left the row as it was, with the default sex from when it was added.
  EXPECT_EQ(store_->find("Carol")->sex, 'M');

  // An empty password is refused here as in add, and the next call shows that the account can
  // still be changed.
  EXPECT_FALSE(store_->set_password("Carol", "", error));
  ASSERT_TRUE(store_->set_password("carol", "second", error)) << error;
  auto hash = store_->password_hash("Carol");
  ASSERT_TRUE(hash);
  EXPECT_TRUE(AccountStore::verify_password(*hash, "second"));
  EXPECT_FALSE(AccountStore::verify_password(*hash, "first"));

  EXPECT_FALSE(store_->update(row("Nobody"), error));
  EXPECT_NE(error.find("Nobody"), std::string::npos) << error;
  ASSERT_TRUE(store_->remove("cArOl", error)) << error;
  EXPECT_FALSE(store_->find("Carol"));
  // The hash goes with the account, so nothing is left to verify against.
  EXPECT_FALSE(store_->password_hash("Carol"));
  EXPECT_FALSE(store_->remove("Carol", error));
}

TEST_F(StoreTest, SecondConnectionWritesWhileTheFirstIsOpen) {
  std::string error;
  auto second = open();
  ASSERT_NE(second, nullptr);
  ASSERT_TRUE(second->add(row("Dave"), "pw", error)) << error;
  auto seen = store_->find("dave");
  ASSERT_TRUE(seen);

  // The row was read through one connection after the other had written it. Updating it here and
  // reading it there checks both directions.
  seen->account_class = 20;
  ASSERT_TRUE(store_->update(*seen, error)) << error;
  EXPECT_EQ(second->find("Dave")->account_class, 20);
  ASSERT_TRUE(second->remove("Dave", error)) << error;
  EXPECT_FALSE(store_->find("Dave"));

  // A reader in the middle of a transaction does not hold writers off.
  sqlite3 *reader = nullptr;
  ASSERT_EQ(sqlite3_open(db().c_str(), &reader), SQLITE_OK);
  sqlite3_stmt *mode = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(reader, "PRAGMA journal_mode", -1, &mode, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(mode), SQLITE_ROW);
  // In write-ahead logging mode a reader keeps its own snapshot while a writer appends to the log,
  // which is what the rest of this test relies on.
  EXPECT_STREQ(reinterpret_cast<const char *>(sqlite3_column_text(mode, 0)), "wal");
  // sqlite3_close refuses to close a connection that still has an unfinalized statement.
  sqlite3_finalize(mode);
  // BEGIN alone takes no lock in SQLite. The SELECT is what starts the read transaction, so it
  // must run before the add below for the test to mean anything.
  ASSERT_EQ(
      sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM accounts;", nullptr, nullptr, nullptr),
      SQLITE_OK);
  seen->name = "Dave";
  EXPECT_TRUE(store_->add(*seen, "pw", error)) << error;
  sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(reader);
  EXPECT_TRUE(second->find("Dave"));
  ASSERT_TRUE(second->remove("Dave", error)) << error;

  // Both stores are closed before the file is opened again, so the empty list comes from what was
  // written to disk and not from a live connection.
  store_.reset();
  second.reset();
  EXPECT_TRUE(open()->list().empty());
}

TEST_F(StoreTest, DatabaseFileIsPrivateToItsOwner) {
  struct stat st {};
  ASSERT_EQ(stat(db().c_str(), &st), 0);
  // The octal mask 077 covers the permissions of group and others. Mode 0600 gives 0, while 0644
  // would give 044 and fail.
  EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST_F(StoreTest, RefusesADatabaseFromANewerVersion) {
  // The fixture's store has already created the file. It is closed here so that the raw handle can
  // change the version alone.
  store_.reset();
  sqlite3 *raw = nullptr;
  ASSERT_EQ(sqlite3_open(db().c_str(), &raw), SQLITE_OK);
  // user_version is an integer SQLite keeps in the file header for the application's use. 99 lies
  // above the 3 that the upgrade test expects of a current database.
  EXPECT_EQ(sqlite3_exec(raw, "PRAGMA user_version = 99", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(raw);
  std::string error;
  EXPECT_EQ(AccountStore::open(db(), error), nullptr);
  EXPECT_NE(error.find("newer"), std::string::npos) << error;
}

TEST_F(StoreTest, RecordsTheLastCall) {
  std::string error;
  ASSERT_TRUE(store_->add(row("Alice"), "pw", error)) << error;
  // 0 stands for an account with no call recorded yet.
  EXPECT_EQ(store_->find("Alice")->last_call, 0);
  ASSERT_TRUE(store_->record_call("alice", 1766400000, error)) << error;
  EXPECT_EQ(store_->find("Alice")->last_call, 1766400000);
  EXPECT_FALSE(store_->record_call("Nobody", 1766400000, error));
  EXPECT_EQ(error, "no account named \"Nobody\"");
}

// The caller's own choice of character set: none until he makes one, and
// nothing but the two sets the host speaks in the column.
TEST_F(StoreTest, KeepsTheCallersCharacterSet) {
  std::string error;
  AccountRow bob = row("Bob");
  bob.charset = torvanex::Charset::cp437;
  ASSERT_TRUE(store_->add(row("Alice"), "pw", error)) << error;
  ASSERT_TRUE(store_->add(bob, "pw", error)) << error;
  EXPECT_EQ(store_->find("Alice")->charset, std::nullopt);
  EXPECT_EQ(store_->find("bob")->charset, torvanex::Charset::cp437);

  ASSERT_TRUE(store_->set_charset("alice", torvanex::Charset::utf8, error)) << error;
  EXPECT_EQ(store_->find("Alice")->charset, torvanex::Charset::utf8);
  // No value clears an earlier choice, here the one Bob was added with.
  ASSERT_TRUE(store_->set_charset("Bob", std::nullopt, error)) << error;
  EXPECT_EQ(store_->find("Bob")->charset, std::nullopt);
  EXPECT_FALSE(store_->set_charset("Nobody", torvanex::Charset::cp437, error));
  EXPECT_EQ(error, "no account named \"Nobody\"");

  // An update writes the choice with the other fields.
  AccountRow alice = *store_->find("Alice");
  // The row is a full copy read from the store, so the update puts the other fields back
  // unchanged.
  alice.charset = torvanex::Charset::cp437;
  ASSERT_TRUE(store_->update(alice, error)) << error;
  EXPECT_EQ(store_->find("Alice")->charset, torvanex::Charset::cp437);

  sqlite3 *raw = nullptr;
  ASSERT_EQ(sqlite3_open(db().c_str(), &raw), SQLITE_OK);
  // This bypasses AccountStore, so the refusal has to come from the database itself. The failed
  // statement changes no row, as the last check shows.
  EXPECT_NE(sqlite3_exec(raw, "UPDATE accounts SET charset = 'latin1'", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(raw);
  EXPECT_EQ(store_->find("Alice")->charset, torvanex::Charset::cp437);
}

// A database of the first version keeps its accounts and gains the columns
// for the last call and the character set, once, whoever opens it first.
TEST(AccountStoreOpen, UpgradesADatabaseOfTheFirstVersion) {
  TempDir dir;
  const auto db = dir.path() / "accounts.db";
  sqlite3 *raw = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &raw), SQLITE_OK);
  // The table lacks the last call and character set columns, and the row is inserted by position,
  // so its values follow the column order: class 5, keys 16, flags 64.
  const char *first_version = R"(
CREATE TABLE accounts (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE COLLATE NOCASE,
  class INTEGER NOT NULL CHECK (class BETWEEN 0 AND 32767),
  keys INTEGER NOT NULL CHECK (keys BETWEEN 0 AND 4294967295),
  host_flags INTEGER NOT NULL CHECK (host_flags BETWEEN 0 AND 4294967295),
  ansi INTEGER NOT NULL CHECK (ansi IN (0, 1)),
  echo INTEGER NOT NULL CHECK (echo BETWEEN 0 AND 255),
  sex TEXT NOT NULL CHECK (sex IN ('M', 'F')),
  password_hash TEXT NOT NULL,
  created INTEGER NOT NULL
);
INSERT INTO accounts VALUES (1, 'Old Timer', 5, 16, 64, 1, 0, 'F', 'x', 1000);
PRAGMA user_version = 1;
)";
  ASSERT_EQ(sqlite3_exec(raw, first_version, nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(raw);

  std::string error;
  // The first open does the upgrade. The second meets a file already upgraded and must not try to
  // add the columns again.
  auto first = AccountStore::open(db, error);
  ASSERT_NE(first, nullptr) << error;
  auto second = AccountStore::open(db, error);
  ASSERT_NE(second, nullptr) << error;
  std::optional<AccountRow> old = second->find("old timer");
  ASSERT_TRUE(old);
  EXPECT_EQ(old->name, "Old Timer");
  EXPECT_EQ(old->account_class, 5);
  EXPECT_EQ(old->keys, 16u);
  EXPECT_EQ(old->sex, 'F');
  // The added columns start out as for a new account: no call and no chosen character set.
  EXPECT_EQ(old->last_call, 0);
  EXPECT_EQ(old->charset, std::nullopt);
  // Writing through one store and reading through the other shows that both work on the new
  // columns.
  ASSERT_TRUE(first->record_call("Old Timer", 2000, error)) << error;
  EXPECT_EQ(second->find("Old Timer")->last_call, 2000);
  ASSERT_TRUE(first->set_charset("Old Timer", torvanex::Charset::cp437, error)) << error;
  EXPECT_EQ(second->find("Old Timer")->charset, torvanex::Charset::cp437);

  ASSERT_EQ(sqlite3_open(db.c_str(), &raw), SQLITE_OK);
  sqlite3_stmt *version = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(raw, "PRAGMA user_version", -1, &version, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(version), SQLITE_ROW);
  // The version must be stored as well, since it tells a later open which steps are already done.
  EXPECT_EQ(sqlite3_column_int(version, 0), 3);
  sqlite3_finalize(version);
  sqlite3_close(raw);
}

TEST(AccountStoreOpen, ReportsAPathThatCannotBeADatabase) {
  TempDir dir;
  std::string error;
  // The path is an existing directory, which SQLite can't open as a file. The result is null with
  // a reason, not an exception.
  EXPECT_EQ(AccountStore::open(dir.path(), error), nullptr);
  EXPECT_FALSE(error.empty());
}

}  // namespace
