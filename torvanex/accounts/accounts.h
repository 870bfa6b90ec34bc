// Accounts on disk: SQLite in WAL mode, so the administration commands work
// beside a running server; passwords only as Argon2id hashes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "torvanex/core/cp437.h"
#include "torvanex/core/limits.h"

namespace torvanex {

struct AccountRow {
  std::string name;
  int account_class = 4;
  uint32_t keys = 0;
  uint32_t host_flags = 0;
  bool ansi = false;
  uint8_t echo = 0;
  char sex = 'M';
  int64_t last_call = 0;  // seconds since 1970 (UTC) of the last logon; 0: never; read only
  // The character set the caller chose; none: his terminal's, as found at connect.
  std::optional<Charset> charset{};
};

// Whose rules a new name follows: a caller signing up may not take a name
// beginning with "Sysop" (it would catch the pages meant for the console);
// the sysop, with the admin command, may make such an account for himself.
enum class NameRule { caller, sysop };

class AccountStore {
 public:
  // Creates the database and its table when missing. Null and `error` set on failure.
  static std::unique_ptr<AccountStore> open(const std::filesystem::path &db, std::string &error);
  ~AccountStore();

  // The empty text when `name` may be an account name, else the reason:
  // 1 to 30 printable ASCII characters, no ':', not "new", no blank at
  // either end nor two in a row; for a caller also not beginning with "Sysop".
  static std::string check_name(std::string_view name, NameRule rule = NameRule::caller);

  // Slow (hashes): call off the event loop. False and `error` on failure,
  // a name taken regardless of letter case among them.
  bool add(const AccountRow &row, std::string_view password, std::string &error,
           NameRule rule = NameRule::caller);
  // The same with the password's hash made elsewhere (hash_password's text).
  bool add_hashed(const AccountRow &row, const std::string &hash, std::string &error,
                  NameRule rule = NameRule::caller);
  bool update(const AccountRow &row, std::string &error);  // by name, case ignored
  // The caller's own choice of character set (none: found at connect).
  // Writes: call off the event loop.
  bool set_charset(std::string_view name, std::optional<Charset> charset, std::string &error);
  bool set_password(std::string_view name, std::string_view password, std::string &error);
  bool remove(std::string_view name, std::string &error);
  // The time of a logon, seconds since 1970 (UTC). Writes: call off the event loop.
  bool record_call(std::string_view name, int64_t when, std::string &error);
  std::optional<AccountRow> find(std::string_view name);  // case ignored
  std::vector<AccountRow> list();
  // The stored hash, for verify_password off the loop.
  std::optional<std::string> password_hash(std::string_view name);

  // The public key the account logs on by SSH with, as "type base64";
  // nullopt: none registered.
  std::optional<std::string> ssh_key(std::string_view name);

  // For the server's workers, each with a store of its own. Unlike find,
  // password_hash and ssh_key these tell a missing account (true, nothing
  // found) from a database that could not answer (false and `error`; busy()
  // says whether another program's lock was held past the busy timeout).
  bool look_up(std::string_view name, std::optional<AccountRow> &row, std::string &hash,
               std::string &error);
  bool look_up_key(std::string_view name, std::optional<std::string> &key, std::string &error);
  // Logon times, in one transaction; accounts no longer there are passed over.
  bool record_calls(const std::vector<std::pair<std::string, int64_t>> &calls, std::string &error);
  // The last call failed for a lock another connection held too long.
  bool busy() const;
  // How long a call waits for another connection's lock (5 s unless set).
  void set_busy_timeout(std::chrono::milliseconds wait);
  // Registers `key` (as ssh_key gives it; empty: none) for the account.
  bool set_ssh_key(std::string_view name, std::string_view key, std::string &error);
  // The key of an OpenSSH public key file's text (its first key line), as
  // "type base64"; the empty text and `error` when it holds none.
  static std::string parse_ssh_key(std::string_view text, std::string &error);

  // The empty text when `password` (1 to kPasswordMax bytes) may be
  // stored, else the reason.
  static std::string check_password(std::string_view password);

  // Thread-safe and slow. The empty text if hashing failed (out of memory).
  static std::string hash_password(std::string_view password);
  static bool verify_password(const std::string &hash, std::string_view password);

 private:
  struct Impl;
  explicit AccountStore(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace torvanex
