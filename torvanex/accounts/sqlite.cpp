// Owning handles for an SQLite connection and its prepared statements.
// Text is always bound as a parameter, never spliced into SQL.
#include "torvanex/accounts/sqlite.h"

namespace torvanex::sql {

std::unique_ptr<Database> Database::open(const std::filesystem::path &file, std::string &error) {
  sqlite3 *db = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle, which holds the fuller message and must be
    // closed; without one only the result code can be described. The text is copied into `error`
    // before the close frees it.
    error = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return nullptr;
  }
  sqlite3_extended_result_codes(db, 1);
  return std::unique_ptr<Database>(new Database(db));
}

Database::~Database() {
  // With statements still unfinalized, the v2 close defers freeing the connection until the last
  // of them is finalized.
  sqlite3_close_v2(db_);
}

bool Database::exec(const char *sql, std::string &error) {
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return true;
  error = last_error();
  return false;
}

Statement::~Statement() {
  sqlite3_finalize(stmt_);
}

bool Statement::prepare(const Database &db, const char *sql, std::string &error) {
  // Preparing again replaces the old statement; finalizing null, as on first use, does nothing.
  sqlite3_finalize(stmt_);
  stmt_ = nullptr;
  if (sqlite3_prepare_v3(db.get(), sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) ==
      SQLITE_OK)
    return true;
  error = db.last_error();
  return false;
}

void Statement::bind(int index, int64_t value) {
  sqlite3_bind_int64(stmt_, index, value);
}

void Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's view need not outlive this call.
  sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

void Statement::bind_null(int index) {
  sqlite3_bind_null(stmt_, index);
}

int Statement::step() {
  return sqlite3_step(stmt_);
}

int64_t Statement::column_int(int index) const {
  return sqlite3_column_int64(stmt_, index);
}

std::string Statement::column_text(int index) const {
  const unsigned char *text = sqlite3_column_text(stmt_, index);
  if (!text) return {};
  // The length is asked for after the text, so it counts the UTF-8 bytes just fetched and keeps
  // embedded NULs.
  return std::string(reinterpret_cast<const char *>(text),
                     static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)));
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  // A reset alone keeps the old bindings; clearing them makes any parameter not bound again NULL.
  sqlite3_clear_bindings(stmt_);
}

}  // namespace torvanex::sql
