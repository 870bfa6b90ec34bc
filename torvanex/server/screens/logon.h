// The logon module: name and password, or "new" to sign up, with password
// work done off the event loop and nothing of a password ever shown or kept.
#pragma once

#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "torvanex/accounts/accounts.h"
#include "torvanex/core/host.h"
#include "torvanex/server/operations/account_work.h"
#include "torvanex/server/operations/console.h"
#include "torvanex/server/operations/password_checks.h"
#include "torvanex/server/screens/logon_settings.h"
#include "torvanex/server/screens/welcome.h"
#include "torvanex/server/ways_in/address_limits.h"
#include "torvanex/server/ways_in/line_control.h"

namespace torvanex::server {

class Logon : public HostModule {
 public:
  Logon(Host &host, AccountWork &accounts, LineControl &lines, MainConsole &console,
        asio::io_context &io, PasswordChecks &checks, AddressLimits &limits,
        LogonSettings settings);
  ~Logon() override;

  void set_destination(int16_t state) { destination_ = state; }  // where a logon leads
  void set_welcome(Welcome *welcome) { welcome_ = welcome; }     // greets each logon
  void set_more(MorePrompt *more) { more_ = more; }  // pauses screens taller than the window
  // The check a password typed at the prompt gets, for a transport that
  // asks for the password itself (SSH); `done` runs on the loop.
  // `wanted` turns false when the caller goes (a check still queued is then
  // dropped); `done` runs on the loop.
  void verify(const std::string &address, const std::string &name, std::string password,
              PasswordChecks::Wanted wanted, std::function<void(bool)> done);
  // Whether the account registered this public key ("type base64"), asked
  // of the accounts file off the loop; `done` runs on the loop, and hears
  // false when the file is busy.
  void key_registered(const std::string &name, const std::string &key,
                      PasswordChecks::Wanted wanted, std::function<void(bool)> done);

  // What the logon has counted since the start, for monitoring.
  struct Counts {
    uint64_t failures = 0;     // wrong names or passwords, at the prompt or over SSH
    uint64_t signups = 0;      // accounts made
    uint64_t timeouts = 0;     // callers let go for taking too long
    uint64_t per_address = 0;  // logons refused: too many lines from the address
  };
  const Counts &counts() const { return counts_; }

  const char *description() const override { return "Logon"; }
  void enter(int16_t line) override;
  void input(int16_t line, std::string_view raw) override;
  void hangup(int16_t line) override;

 private:
  struct Session;
  enum class Stage;
  // What the accounts file said of a name; not answered: it was busy.
  struct Found {
    bool answered = false;
    std::optional<AccountRow> row;
    std::string hash;
  };

  Session *session(int16_t line);
  bool current(int16_t line, uint64_t conn, uint64_t serial);
  std::string address(int16_t line) const;
  std::string who(int16_t line) const;  // "line 4 (192.0.2.7)", for the log
  void say(int16_t line, std::string_view text);
  void prompt(int16_t line, Stage stage, std::string_view text);
  void name_prompt(int16_t line);
  void timed_out(int16_t line);
  void busy(int16_t line);
  // Asks the accounts file about `name`; `then` runs on the loop as an
  // entry point of the host, for the session that asked, unless it has moved on.
  void look_up(int16_t line, const std::string &name, void (Logon::*then)(int16_t, const Found &));
  void arrived(int16_t line, const Found &found);          // authenticated by the transport
  void found_for_check(int16_t line, const Found &found);  // the password's turn
  void found_new_name(int16_t line, const Found &found);   // whether the name is free
  // The accounts file could not be asked in time: told, and asked again.
  void accounts_busy(int16_t line, Stage stage, std::string_view again);
  // Runs `then` after `after`, unless the session has moved on meanwhile.
  template <class Duration>
  void arm(int16_t line, Duration after, void (Logon::*then)(int16_t));
  void arm_deadline(int16_t line);
  void begin_check(int16_t line, std::string password);
  void submit_check(int16_t line);
  void unanswered(int16_t line, uint64_t serial);
  void checked(int16_t line, uint64_t serial, bool ok, std::optional<AccountRow> row);
  bool signup_refused(int16_t line);
  void create_account(int16_t line);
  void created(int16_t line, uint64_t serial, bool ok, bool busy, const std::string &error,
               const AccountRow &row);
  void failed(int16_t line);
  void complete(int16_t line, const AccountRow &row);
  bool on_elsewhere(int16_t line, const std::string &name) const;

  Host &host_;
  AccountWork &accounts_;
  LineControl &lines_;
  MainConsole &console_;
  asio::io_context &io_;
  PasswordChecks &checks_;
  AddressLimits &limits_;
  LogonSettings settings_;
  int16_t destination_ = 0;
  Welcome *welcome_ = nullptr;
  MorePrompt *more_ = nullptr;
  uint64_t next_serial_ = 1;
  std::vector<std::unique_ptr<Session>> sessions_;  // by line; made when a caller arrives
  Counts counts_;
};

}  // namespace torvanex::server
