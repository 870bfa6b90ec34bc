// Owning handles for an SQLite connection and its prepared statements, so
// every handle is closed or finalized exactly once, whatever path is taken.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace torvanex::sql {

class Database {
 public:
  // Opens or creates the file. Null and `error` set on failure.
  static std::unique_ptr<Database> open(const std::filesystem::path &file, std::string &error);
  ~Database();
  Database(const Database &) = delete;
  Database &operator=(const Database &) = delete;

  sqlite3 *get() const { return db_; }
  std::string last_error() const { return sqlite3_errmsg(db_); }
  // For fixed statements of our own only: never text that holds input.
  bool exec(const char *sql, std::string &error);

 private:
  explicit Database(sqlite3 *db) : db_(db) {}
  sqlite3 *db_;
};

class Statement {
 public:
  Statement() = default;
  ~Statement();
  Statement(const Statement &) = delete;
  Statement &operator=(const Statement &) = delete;

  bool prepare(const Database &db, const char *sql, std::string &error);

  // Parameters are numbered from 1, as SQLite numbers them.
  void bind(int index, int64_t value);
  void bind(int index, std::string_view text);
  void bind_null(int index);
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int step();
  int64_t column_int(int index) const;
  std::string column_text(int index) const;
  // Ends the statement's read or write so the connection holds no snapshot.
  void reset();

 private:
  sqlite3_stmt *stmt_ = nullptr;
};

// Resets a statement when the scope that uses it ends.
class StatementUse {
 public:
  explicit StatementUse(Statement &s) : s_(s) {}
  ~StatementUse() { s_.reset(); }
  StatementUse(const StatementUse &) = delete;
  StatementUse &operator=(const StatementUse &) = delete;
  Statement &operator*() const { return s_; }
  Statement *operator->() const { return &s_; }

 private:
  Statement &s_;
};

}  // namespace torvanex::sql
