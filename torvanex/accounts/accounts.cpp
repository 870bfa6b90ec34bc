// The account store: one SQLite table in WAL mode, so the administration
// commands can write while a server holds the same file open.
#include "torvanex/accounts/accounts.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <mutex>

#include "torvanex/accounts/sqlite.h"

namespace torvanex {

namespace {

// Keeps accounts and their SSH keys in SQLite, where the calls that read or write them share one
// connection and its prepared statements behind one mutex. Opening a store makes the file private,
// switches it to WAL, brings the schema up to date, adds the key table and then prepares the
// statements; each step relies on the ones before it. Writes to a named account bind their values
// and go through one helper that turns "no row changed" into an error. The lookups for server
// workers also leave a flag that tells a held lock from other failures. Passwords are hashed
// before the mutex is taken, so a slow hash does not hold up other threads.
constexpr int schema_version = 3;  // the user_version a database is brought to
// Set in open() before the first statement runs; set_busy_timeout replaces it for that store's
// connection.
constexpr int busy_timeout_ms = 5000;

// A new database, at schema_version.
constexpr const char *create_schema = R"(
CREATE TABLE IF NOT EXISTS accounts (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE COLLATE NOCASE,
  class INTEGER NOT NULL CHECK (class BETWEEN 0 AND 32767),
  keys INTEGER NOT NULL CHECK (keys BETWEEN 0 AND 4294967295),
  host_flags INTEGER NOT NULL CHECK (host_flags BETWEEN 0 AND 4294967295),
  ansi INTEGER NOT NULL CHECK (ansi IN (0, 1)),
  echo INTEGER NOT NULL CHECK (echo BETWEEN 0 AND 255),
  sex TEXT NOT NULL CHECK (sex IN ('M', 'F')),
  password_hash TEXT NOT NULL,
  created INTEGER NOT NULL,
  last_call INTEGER,
  charset TEXT CHECK (charset IN ('utf-8', 'cp437'))
);
)";

// SSH keys have a table of their own, made where it is missing, so that a
// database of either age gains it without a change of version.
constexpr const char *ssh_key_schema = R"(
CREATE TABLE IF NOT EXISTS ssh_keys (
  name TEXT PRIMARY KEY COLLATE NOCASE,
  key TEXT NOT NULL
);
CREATE TRIGGER IF NOT EXISTS ssh_keys_follow_accounts AFTER DELETE ON accounts
BEGIN DELETE FROM ssh_keys WHERE name = OLD.name; END;
)";

// upgrades[n - 1] takes a database of version n to version n + 1.
constexpr const char *upgrades[] = {
    "ALTER TABLE accounts ADD COLUMN last_call INTEGER;",
    "ALTER TABLE accounts ADD COLUMN charset TEXT CHECK (charset IN ('utf-8', 'cp437'));",
};
// Version 3 is two steps from version 1, hence the minus one. Raising schema_version without
// adding a step stops the build here. create_schema has to gain the same column by hand, because a
// new database is made from it and skips the steps.
static_assert(std::size(upgrades) == schema_version - 1);

// row_from reads these by position, so the two must change together. COALESCE turns the NULL of an
// account that has not called yet into 0, which is what AccountRow::last_call uses for it.
constexpr const char *row_columns =
    "name, class, keys, host_flags, ansi, echo, sex, COALESCE(last_call, 0), charset";

// How many columns a list of them names (commas inside brackets are a call's).
constexpr int column_count(const char *columns) {
  // For row_columns: eight commas stand at depth 0, and the one inside COALESCE(last_call, 0) is
  // met at depth 1 and not counted, so the result is 1 + 8 = 9. The count starts at 1 because a
  // list has one more column than commas.
  int count = 1, depth = 0;
  for (const char *c = columns; *c; ++c) {
    if (*c == '(') ++depth;
    if (*c == ')') --depth;
    if (*c == ',' && depth == 0) ++count;
  }
  return count;
}
// Columns are numbered from 0, so this count is also the index of a column appended after the
// list; look_up finds password_hash that way.
constexpr int row_column_count = column_count(row_columns);

// The charset column's words; NULL when the caller has not chosen.
std::optional<std::string_view> charset_word(std::optional<Charset> charset) {
  if (!charset) return std::nullopt;
  return *charset == Charset::cp437 ? "cp437" : "utf-8";
}

// The reverse of charset_word. A word that is neither of the two counts as no choice made.
std::optional<Charset> charset_from_word(std::string_view word) {
  if (word == "cp437") return Charset::cp437;
  if (word == "utf-8") return Charset::utf8;
  return std::nullopt;
}

// ASCII letters only, whatever the locale. SQLite's NOCASE folds the same 26 letters, so the
// prefix tests here and the name comparisons in the database agree on what counts as the same
// letter.
char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The length test comes first, since the loop indexes text by the prefix's length.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (lower(text[i]) != lower(prefix[i])) return false;
  return true;
}

// The table's CHECK constraints hold the same limits; testing here gives a reason a person can
// read instead of SQLite's message. Keys, host flags and echo need no test because their unsigned
// types cannot leave the column's range.
std::string check_fields(const AccountRow &row) {
  if (row.account_class < 0 || row.account_class > 32767) return "the class must be 0 to 32767";
  if (row.sex != 'M' && row.sex != 'F') return "the sex must be M or F";
  return {};
}

// Made before SQLite opens it, so the file of hashes (and the WAL files,
// which SQLite creates with the database's mode) are the owner's alone.
bool create_private_file(const std::filesystem::path &db, std::string &error) {
  // The outcome of making the directory is not examined: if it is still missing, the open below
  // fails and its errno becomes the message.
  std::error_code ec;
  if (db.has_parent_path() && !std::filesystem::exists(db.parent_path(), ec))
    std::filesystem::create_directories(db.parent_path(), ec);
  // The mode is given at creation, so there is no moment when the file exists with wider
  // permissions. O_EXCL makes this call create or fail, and never opens a file that is already
  // there.
  int fd = ::open(db.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    return true;
  }
  // An existing database is the usual case, not an error; its mode is left as it is.
  if (errno == EEXIST) return true;
  error = db.string() + ": " + std::strerror(errno);
  return false;
}

// Needs a statement standing on a row whose first columns are row_columns, in that order. Further
// columns, such as look_up's hash, are left to the caller.
AccountRow row_from(const sql::Statement &s) {
  AccountRow row;
  row.name = s.column_text(0);
  row.account_class = static_cast<int>(s.column_int(1));
  row.keys = static_cast<uint32_t>(s.column_int(2));
  row.host_flags = static_cast<uint32_t>(s.column_int(3));
  row.ansi = s.column_int(4) != 0;
  row.echo = static_cast<uint8_t>(s.column_int(5));
  std::string sex = s.column_text(6);
  row.sex = sex.empty() ? 'M' : sex[0];
  row.last_call = s.column_int(7);
  row.charset = charset_from_word(s.column_text(8));
  return row;
}

// Gives -1 with the error set when the version cannot be read. A database that has just been
// created reads as 0, which bring_up_to_date takes to mean "no tables yet".
int user_version(sql::Database &db, std::string &error) {
  sql::Statement pragma;
  if (!pragma.prepare(db, "PRAGMA user_version", error)) return -1;
  if (pragma.step() != SQLITE_ROW) {
    error = db.last_error();
    return -1;
  }
  return static_cast<int>(pragma.column_int(0));
}

// Brings the database to schema_version in one transaction, the version read
// inside it, so two programs opening an old file at once upgrade it once.
bool bring_up_to_date(sql::Database &db, std::string &error) {
  // IMMEDIATE takes the write lock before the version is read. A second program waits here, then
  // reads the version the first one left behind and finds nothing to do. A plain BEGIN would let
  // both read the old version.
  if (!db.exec("BEGIN IMMEDIATE", error)) return false;
  auto fail = [&] {
    std::string ignored;
    // The rollback's own message goes to a separate string, so the reason already in error
    // survives for the caller.
    db.exec("ROLLBACK", ignored);
    return false;
  };
  int version = user_version(db, error);
  if (version < 0) return fail();
  // Refused rather than used: this code cannot know what a later schema expects of its writers.
  if (version > schema_version) {
    error = "written by a newer version of torvanex";
    return fail();
  }
  if (version == schema_version) return db.exec("COMMIT", error);
  if (version == 0) {
    if (!db.exec(create_schema, error)) return fail();
  } else {
    // Version 1 runs upgrades[0] and upgrades[1]; version 2 runs upgrades[1] alone. Since all
    // steps share the transaction, a failure halfway leaves the file at its old version with its
    // old columns.
    for (int v = version; v < schema_version; ++v)
      if (!db.exec(upgrades[v - 1], error)) return fail();
  }
  const std::string set_version = "PRAGMA user_version = " + std::to_string(schema_version);
  if (!db.exec(set_version.c_str(), error)) return fail();
  return db.exec("COMMIT", error) || fail();
}

// Another connection's lock outlasted the busy timeout.
bool is_busy(int rc) {
  // Extended result codes keep the primary code in the low byte. SQLITE_BUSY_SNAPSHOT, for
  // example, is 517 = 2 * 256 + 5, and masking leaves 5, SQLITE_BUSY.
  return (rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED;
}

// Returns false so that a caller can report the clash and fail in one return statement.
bool taken(const std::string &stored, std::string &error) {
  error = "an account named \"" + stored + "\" already exists";
  return false;
}

}  // namespace

// The mutex has to be held from the first bind of a statement until its result has been read: the
// statements, their bindings and the connection's error and change count are shared by every
// thread using the store.
struct AccountStore::Impl {
  // The connection is declared first so it outlives its statements.
  std::unique_ptr<sql::Database> db;
  // One connection serves the event loop and the hashing threads alike.
  std::mutex mutex;
  // Written under the mutex by those four calls and left alone by the others, so it has a meaning
  // only directly after one of the four.
  bool busy = false;  // the last call of look_up, look_up_key, add_hashed or record_calls
  sql::Statement find, find_with_hash, key, insert, update, set_hash, remove, list, hash, call,
      charset;

  // Runs after the tables are up to date, because SQLite checks table and column names when it
  // prepares. The && chain stops at the first failure, with error describing that statement.
  bool prepare(std::string &error) {
    const std::string select = std::string("SELECT ") + row_columns + " FROM accounts";
    const std::string find_sql = select + " WHERE name = ?1";
    const std::string list_sql = select + " ORDER BY name";
    const std::string with_hash_sql =
        std::string("SELECT ") + row_columns + ", password_hash FROM accounts WHERE name = ?1";
    return find.prepare(*db, find_sql.c_str(), error) &&
           find_with_hash.prepare(*db, with_hash_sql.c_str(), error) &&
           key.prepare(*db, "SELECT key FROM ssh_keys WHERE name = ?1", error) &&
           insert.prepare(*db,
                          "INSERT INTO accounts (name, class, keys, host_flags, ansi, echo, sex,"
                          " password_hash, created, charset) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7,"
                          " ?8, CAST(strftime('%s', 'now') AS INTEGER), ?9)",
                          error) &&
           update.prepare(*db,
                          "UPDATE accounts SET class = ?2, keys = ?3, host_flags = ?4, ansi = ?5,"
                          " echo = ?6, sex = ?7, charset = ?9 WHERE name = ?1",
                          error) &&
           set_hash.prepare(*db, "UPDATE accounts SET password_hash = ?2 WHERE name = ?1", error) &&
           remove.prepare(*db, "DELETE FROM accounts WHERE name = ?1", error) &&
           list.prepare(*db, list_sql.c_str(), error) &&
           hash.prepare(*db, "SELECT password_hash FROM accounts WHERE name = ?1", error) &&
           call.prepare(*db, "UPDATE accounts SET last_call = ?2 WHERE name = ?1", error) &&
           charset.prepare(*db, "UPDATE accounts SET charset = ?2 WHERE name = ?1", error);
  }

  // Serves insert and update, which number their parameters alike for this reason. Number 8 is
  // skipped: insert uses it for the password hash, which add_hashed binds itself, and update has
  // no ?8, so changing an account's fields cannot touch its password.
  void bind_fields(sql::Statement &s, const AccountRow &row) {
    s.bind(1, row.name);
    s.bind(2, static_cast<int64_t>(row.account_class));
    s.bind(3, static_cast<int64_t>(row.keys));
    s.bind(4, static_cast<int64_t>(row.host_flags));
    s.bind(5, static_cast<int64_t>(row.ansi ? 1 : 0));
    s.bind(6, static_cast<int64_t>(row.echo));
    s.bind(7, std::string_view(&row.sex, 1));
    bind_charset(s, 9, row.charset);
  }

  // NULL stands for "no choice" and passes the column's CHECK, which an empty word would not.
  static void bind_charset(sql::Statement &s, int at, std::optional<Charset> charset) {
    if (auto word = charset_word(charset))
      s.bind(at, *word);
    else
      s.bind_null(at);
  }

  // The caller must hold the mutex. It is not recursive, so add and set_ssh_key, which already
  // hold it, use this instead of find(), which would lock it again.
  std::optional<AccountRow> find_locked(std::string_view name) {
    sql::StatementUse s(find);
    s->bind(1, name);
    if (s->step() != SQLITE_ROW) return std::nullopt;
    return row_from(*s);
  }

  // Runs a write that names one account; an account that is not there is an error.
  bool write_one(sql::Statement &stmt, std::string_view name, std::string &error) {
    sql::StatementUse s(stmt);
    // The parameters are bound by the caller beforehand, under the same lock.
    if (s->step() != SQLITE_DONE) {
      error = db->last_error();
      return false;
    }
    // An UPDATE or DELETE that matches nothing still ends in SQLITE_DONE, so the change count is
    // what reveals a missing account. An UPDATE that writes the values already there counts as a
    // change, and rows deleted by the SSH key trigger are not counted.
    if (sqlite3_changes(db->get()) == 0) {
      error = "no account named \"" + std::string(name) + "\"";
      return false;
    }
    return true;
  }
};

AccountStore::AccountStore(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AccountStore::~AccountStore() = default;

std::unique_ptr<AccountStore> AccountStore::open(const std::filesystem::path &db,
                                                 std::string &error) {
  if (!create_private_file(db, error)) return nullptr;
  auto impl = std::make_unique<Impl>();
  std::string why;
  impl->db = sql::Database::open(db, why);
  if (!impl->db) {
    error = db.string() + ": " + why;
    return nullptr;
  }
  // Set before the first statement, as the switch to WAL and the schema work below may both have
  // to wait for another program's lock.
  sqlite3_busy_timeout(impl->db->get(), busy_timeout_ms);

  auto fail = [&](const std::string &what) {
    error = db.string() + ": " + what;
    return nullptr;
  };
  {
    sql::Statement wal;
    if (!wal.prepare(*impl->db, "PRAGMA journal_mode = WAL", why)) return fail(why);
    if (wal.step() != SQLITE_ROW) return fail(impl->db->last_error());
    if (wal.column_text(0) != "wal") return fail("cannot use write-ahead logging here");
  }
  if (!bring_up_to_date(*impl->db, why)) return fail(why);
  // Comes after the schema work because the trigger is attached to the accounts table, which must
  // exist by then.
  if (!impl->db->exec(ssh_key_schema, why)) return fail(why);
  if (!impl->prepare(why)) return fail(why);
  // The constructor is private, which rules out std::make_unique.
  return std::unique_ptr<AccountStore>(new AccountStore(std::move(impl)));
}

std::string AccountStore::check_name(std::string_view name, NameRule rule) {
  if (name.empty()) return "a name needs at least one character";
  if (name.size() > kNameMax)
    return "a name may have at most " + std::to_string(kNameMax) + " characters";
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    // The cast to unsigned matters: where char is signed, a byte of an accented letter would be
    // negative and could not be told by u > 127.
    if (u < 32 || u == 127) return "a name may not hold control characters";
    if (u > 127)
      return "a name may hold only letters A to Z without accents, digits, blanks and "
             "punctuation";
  }
  if (name.find(':') != std::string_view::npos) return "a name may not hold ':'";
  if (name.front() == ' ' || name.back() == ' ') return "a name may not begin or end with a blank";
  if (name.find("  ") != std::string_view::npos) return "a name may not hold two blanks in a row";
  // Compares the beginning, so "SYSOP2" is refused to a caller as well as "Sysop".
  if (rule == NameRule::caller && starts_with_ignoring_case(name, "sysop"))
    return "a name may not begin with \"Sysop\"";
  // The length test limits this to the whole word: "New" is refused, "Newton" is allowed.
  if (name.size() == 3 && starts_with_ignoring_case(name, "new"))
    return "\"new\" is the word for signing up and cannot be a name";
  return {};
}

bool AccountStore::add(const AccountRow &row, std::string_view password, std::string &error,
                       NameRule rule) {
  // These checks run again in add_hashed, which can also be called directly; here they spare a bad
  // request the cost of hashing.
  if (error = check_name(row.name, rule); !error.empty()) return false;
  if (error = check_fields(row); !error.empty()) return false;
  if (error = check_password(password); !error.empty()) return false;
  {
    // Cheap refusal before the slow hash; the unique index still decides a race.
    std::lock_guard lock(impl_->mutex);
    if (auto existing = impl_->find_locked(row.name)) return taken(existing->name, error);
  }
  // The lock has been released by now, so other threads work on while this one hashes. An empty
  // result, meaning hashing failed, is reported by add_hashed.
  return add_hashed(row, hash_password(password), error, rule);
}

bool AccountStore::add_hashed(const AccountRow &row, const std::string &hash, std::string &error,
                              NameRule rule) {
  if (error = check_name(row.name, rule); !error.empty()) return false;
  if (error = check_fields(row); !error.empty()) return false;
  if (hash.empty()) {
    error = "could not hash the password";
    return false;
  }
  std::lock_guard lock(impl_->mutex);
  sql::StatementUse s(impl_->insert);
  impl_->bind_fields(*s, row);
  s->bind(8, hash);
  int rc = s->step();
  // Recorded on success too, so a "busy" from an earlier call does not linger.
  impl_->busy = is_busy(rc);
  if (rc == SQLITE_DONE) return true;
  // Two sign-ups can both pass the early test in add; the UNIQUE index lets one in and the other
  // ends here. The message shows the name as requested, since the stored spelling has not been
  // read.
  if (rc == SQLITE_CONSTRAINT_UNIQUE) return taken(row.name, error);
  error = impl_->db->last_error();
  return false;
}

bool AccountStore::update(const AccountRow &row, std::string &error) {
  if (error = check_fields(row); !error.empty()) return false;
  std::lock_guard lock(impl_->mutex);
  // Writes every field that bind_fields covers, so the row should come from find() with changes
  // made to it; fields left at their defaults would overwrite the stored ones.
  impl_->bind_fields(impl_->update, row);
  return impl_->write_one(impl_->update, row.name, error);
}

bool AccountStore::set_charset(std::string_view name, std::optional<Charset> charset,
                               std::string &error) {
  std::lock_guard lock(impl_->mutex);
  impl_->charset.bind(1, name);
  Impl::bind_charset(impl_->charset, 2, charset);
  return impl_->write_one(impl_->charset, name, error);
}

bool AccountStore::set_password(std::string_view name, std::string_view password,
                                std::string &error) {
  if (error = check_password(password); !error.empty()) return false;
  // Done before taking the lock, as in add, because it is slow.
  std::string hash = hash_password(password);
  if (hash.empty()) {
    error = "could not hash the password";
    return false;
  }
  std::lock_guard lock(impl_->mutex);
  impl_->set_hash.bind(1, name);
  impl_->set_hash.bind(2, hash);
  return impl_->write_one(impl_->set_hash, name, error);
}

bool AccountStore::remove(std::string_view name, std::string &error) {
  std::lock_guard lock(impl_->mutex);
  // The account's SSH key goes with it through the trigger, in the same statement, so a later
  // account of the same name does not inherit it.
  impl_->remove.bind(1, name);
  return impl_->write_one(impl_->remove, name, error);
}

std::optional<AccountRow> AccountStore::find(std::string_view name) {
  std::lock_guard lock(impl_->mutex);
  return impl_->find_locked(name);
}

std::vector<AccountRow> AccountStore::list() {
  std::lock_guard lock(impl_->mutex);
  sql::StatementUse s(impl_->list);
  // Copied out in full, so the caller can go through the rows while using other calls of the
  // store. The column's NOCASE collation orders them without regard to letter case.
  std::vector<AccountRow> rows;
  while (s->step() == SQLITE_ROW) rows.push_back(row_from(*s));
  return rows;
}

bool AccountStore::record_call(std::string_view name, int64_t when, std::string &error) {
  std::lock_guard lock(impl_->mutex);
  impl_->call.bind(1, name);
  impl_->call.bind(2, when);
  return impl_->write_one(impl_->call, name, error);
}

std::optional<std::string> AccountStore::password_hash(std::string_view name) {
  std::lock_guard lock(impl_->mutex);
  sql::StatementUse s(impl_->hash);
  s->bind(1, name);
  if (s->step() != SQLITE_ROW) return std::nullopt;
  return s->column_text(0);
}

std::optional<std::string> AccountStore::ssh_key(std::string_view name) {
  std::lock_guard lock(impl_->mutex);
  sql::Statement s;
  std::string why;
  // nullopt covers both "no key" and "could not ask"; look_up_key keeps the two apart.
  if (!s.prepare(*impl_->db, "SELECT key FROM ssh_keys WHERE name = ?1", why)) return std::nullopt;
  s.bind(1, name);
  if (s.step() != SQLITE_ROW) return std::nullopt;
  return s.column_text(0);
}

bool AccountStore::look_up(std::string_view name, std::optional<AccountRow> &row, std::string &hash,
                           std::string &error) {
  std::lock_guard lock(impl_->mutex);
  // Cleared before the query, so that a missing account or a failure cannot leave the values of an
  // earlier lookup with the caller.
  row.reset();
  hash.clear();
  sql::StatementUse s(impl_->find_with_hash);
  s->bind(1, name);
  int rc = s->step();
  impl_->busy = is_busy(rc);
  if (rc == SQLITE_ROW) {
    // Row and hash come from one SELECT, so they belong to the same state of the account even if
    // another program is changing it.
    row = row_from(*s);
    hash = s->column_text(row_column_count);  // the column after the row's
    return true;
  }
  // No such account: the question was answered, so this is success with row still empty.
  if (rc == SQLITE_DONE) return true;
  error = impl_->db->last_error();
  return false;
}

bool AccountStore::look_up_key(std::string_view name, std::optional<std::string> &key,
                               std::string &error) {
  std::lock_guard lock(impl_->mutex);
  key.reset();
  sql::StatementUse s(impl_->key);
  s->bind(1, name);
  int rc = s->step();
  impl_->busy = is_busy(rc);
  if (rc == SQLITE_ROW) key = s->column_text(0);
  if (rc == SQLITE_ROW || rc == SQLITE_DONE) return true;
  error = impl_->db->last_error();
  return false;
}

bool AccountStore::record_calls(const std::vector<std::pair<std::string, int64_t>> &calls,
                                std::string &error) {
  std::lock_guard lock(impl_->mutex);
  // Needed because a run that succeeds does not touch the flag again.
  impl_->busy = false;
  sql::Database &db = *impl_->db;
  auto failed = [&] {
    // The code and the message are read before the ROLLBACK, which would replace both with its own
    // outcome.
    impl_->busy = is_busy(sqlite3_extended_errcode(db.get()));
    error = db.last_error();
    std::string ignored;
    db.exec("ROLLBACK", ignored);
    return false;
  };
  // Takes the write lock at the start, so waiting for another program happens here and not halfway
  // through the list.
  if (!db.exec("BEGIN IMMEDIATE", error)) return failed();
  for (const auto &[name, when] : calls) {
    sql::StatementUse s(impl_->call);
    s->bind(1, name);
    s->bind(2, when);
    // The change count is not looked at, unlike in write_one: an account deleted since its logon
    // matches no row and the remaining calls are still recorded.
    if (s->step() != SQLITE_DONE) return failed();
  }
  return db.exec("COMMIT", error) || failed();
}

bool AccountStore::busy() const {
  return impl_->busy;
}

void AccountStore::set_busy_timeout(std::chrono::milliseconds wait) {
  // SQLite takes zero or less as "do not wait", so a lock then fails the call at once.
  sqlite3_busy_timeout(impl_->db->get(), static_cast<int>(wait.count()));
}

bool AccountStore::set_ssh_key(std::string_view name, std::string_view key, std::string &error) {
  std::lock_guard lock(impl_->mutex);
  // ssh_keys has no foreign key to accounts, so this test is what prevents a key for a name that
  // does not exist. Lookup and write happen under one lock.
  std::optional<AccountRow> row = impl_->find_locked(name);
  if (!row) {
    error = "no account named \"" + std::string(name) + "\"";
    return false;
  }
  sql::Statement s;
  // An empty key removes the entry, and removing one that is not there succeeds. OR REPLACE keeps
  // one key per account, as name is the primary key.
  const char *sql = key.empty() ? "DELETE FROM ssh_keys WHERE name = ?1"
                                : "INSERT OR REPLACE INTO ssh_keys (name, key) VALUES (?1, ?2)";
  if (!s.prepare(*impl_->db, sql, error)) return false;
  // The stored spelling is used, not the one the caller typed.
  s.bind(1, row->name);
  if (!key.empty()) s.bind(2, key);
  if (s.step() != SQLITE_DONE) {
    error = impl_->db->last_error();
    return false;
  }
  return true;
}

std::string AccountStore::parse_ssh_key(std::string_view text, std::string &error) {
  static constexpr std::string_view types[] = {"ssh-ed25519", "ecdsa-sha2-nistp256",
                                               "ecdsa-sha2-nistp384", "ecdsa-sha2-nistp521",
                                               "ssh-rsa"};
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Moves past the line before examining it, so the continue below cannot loop forever; without
    // a newline the rest is the last line.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty() || line.front() == '#') continue;
    // Without a blank, the whole line is the type and the data is empty, which the length test
    // refuses. A comment after the data is dropped, and so is the \r of a file with CRLF line
    // ends.
    std::size_t blank = line.find(' ');
    std::string_view type = line.substr(0, blank);
    std::string_view rest = blank == std::string_view::npos ? "" : line.substr(blank + 1);
    std::string_view data = rest.substr(0, rest.find_first_of(" \t\r"));
    bool known = false;
    for (std::string_view t : types) known = known || t == type;
    // Tests length and alphabet without decoding, so a well-formed text is not yet proof of a
    // usable key.
    bool base64 = data.size() >= 16 && data.size() <= 4096;
    for (char c : data)
      base64 = base64 &&
               (std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=');
    // The first line that is neither empty nor a comment decides; later lines are not tried. A
    // private key file fails here because its "-----BEGIN" line has no known type.
    if (!known || !base64) {
      error = "not an OpenSSH public key (\"ssh-ed25519 AAAA... comment\")";
      return {};
    }
    return std::string(type) + " " + std::string(data);
  }
  error = "no public key found";
  return {};
}

}  // namespace torvanex
