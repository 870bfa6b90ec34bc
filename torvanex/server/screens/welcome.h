// What a caller is told as his call begins and ends: the system's name, his
// last call and who else is on and where; at logoff, how long he was on.
// Each call is recorded as the account's last call, off the event loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "torvanex/accounts/accounts.h"
#include "torvanex/core/host.h"
#include "torvanex/server/operations/account_work.h"
#include "torvanex/server/screens/more_prompt.h"
#include "torvanex/server/screens/sysop_screens.h"

namespace torvanex::server {

class Welcome {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  // Others on the system named one by one; beyond them only counted.
  static constexpr std::size_t kNamesListed = 8;

  Welcome(
      Host &host, AccountWork &accounts, std::string system_name,
      Clock clock = [] { return std::chrono::system_clock::now(); });

  // The sysop's screens in place of the built-in texts, and the prompt
  // that shows one taller than a caller's window a window at a time.
  void set_screens(const SysopScreens *screens, MorePrompt *more) {
    screens_ = screens;
    more_ = more;
  }
  // The sysop's logon screen for the caller on `line`; empty: none.
  std::string banner(int16_t line) const;
  // The account is about to be logged on to `line`: greets the caller and
  // records the call; `then` once the greeting has all been shown.
  void greet(int16_t line, const AccountRow &row, std::function<void()> then = {});
  // The greeting, for the callers on the other lines as they are now.
  std::string greeting(int16_t line, const AccountRow &row) const;
  // Said at logoff, for the call greet() began.
  std::string farewell(int16_t line) const;

 private:
  Host &host_;
  AccountWork &accounts_;
  std::string system_name_;
  const SysopScreens *screens_ = nullptr;
  MorePrompt *more_ = nullptr;
  Clock clock_;
  struct Call {
    std::string name;
    std::chrono::system_clock::time_point began;
  };
  std::vector<Call> calls_;  // by line
  // Calls begun since the start, by lower-case name: the database learns of
  // them off the loop, so a caller back at once may find it not yet written.
  std::map<std::string, int64_t> recorded_;
};

}  // namespace torvanex::server
