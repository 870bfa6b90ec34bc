// Limits per caller's address: connections not yet logged on and lines
// logged on, the growing wait after failed logons (per address and per
// account), sign-ups per hour, and how soon an address whose silent
// connection gave way may take another's place. Addresses count by their IPv4 address or
// their IPv6 /64, the block one subscriber is usually given.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace torvanex::server {

using Clock = std::chrono::steady_clock;

// The key an address counts under: "192.0.2.7", or "2001:db8:1:2::/64".
// An IPv4 address mapped into IPv6 counts as the IPv4 address. A text that
// is no address counts as itself.
std::string address_key(std::string_view address);

// An address, or a prefix such as "10.0.0.0/8" or "2001:db8::/48".
class AddressPattern {
 public:
  // Empty when `text` is neither.
  static std::optional<AddressPattern> parse(std::string_view text);
  bool matches(std::string_view address) const;
  bool operator==(const AddressPattern &) const = default;

 private:
  std::vector<uint8_t> bytes_;  // 4 or 16
  int prefix_ = 0;
};

struct AddressLimitSettings {
  int connections_per_address = 3;  // not yet logged on; 0: no limit
  int lines_per_address = 8;        // logged on; 0: no limit
  std::vector<AddressPattern> allow;
  std::chrono::seconds logon_delay{2};  // after the first failed logon; doubles
  std::chrono::seconds logon_delay_max{60};
  int signups_per_hour = 3;  // per address; 0: no limit
  bool operator==(const AddressLimitSettings &) const = default;
};

class AddressLimits {
 public:
  explicit AddressLimits(AddressLimitSettings settings);

  bool allowed(std::string_view address) const;  // on the allow list: no limit applies

  // --- connections --------------------------------------------------------
  // A new connection: counted, or the one line that tells the caller why
  // not (then it is not counted).
  std::optional<std::string> admit(uint64_t connection, std::string_view address);
  // Its logon is complete: it counts as a logged-on line from now on, or the
  // reason it may not, and it stays as it was.
  std::optional<std::string> log_on(uint64_t connection);
  void release(uint64_t connection);  // the connection has ended
  // Whether a refused connection from `address` goes in the log: -1, not
  // now; else how many were refused unlogged since the last that was. One a
  // minute per address and `reason`, so a storm does not flood the log.
  int refusal_to_log(std::string_view address, Clock::time_point now, std::string_view reason = {});

  // --- taking another's place ---------------------------------------------
  // A connection from `address` was refused for want of room, or ended
  // without a word. For a while the address's new connections take only
  // free room, nobody's place: 100 ms, doubled each time it calls again
  // within that while, at most a minute. A caller who tries again after a
  // moment is not held back; one who calls again the moment he is cut soon
  // waits a minute.
  void held_back(std::string_view address, Clock::time_point now);
  bool may_take_place(std::string_view address, Clock::time_point now) const;

  // --- failed logons ------------------------------------------------------
  // How long a password check for `account` from `address` waits first: the
  // address's own delay, and the account's when this address has failed
  // too (an address with a clean record is not held up by others' guesses).
  Clock::duration logon_wait(std::string_view address, std::string_view account,
                             Clock::time_point now);
  void logon_failed(std::string_view address, std::string_view account, Clock::time_point now);
  void logon_succeeded(std::string_view address, std::string_view account);

  // --- sign-ups -----------------------------------------------------------
  // Whether the address may still sign up this hour; take_signup() counts one.
  bool signup_allowed(std::string_view address, Clock::time_point now);
  void take_signup(std::string_view address, Clock::time_point now);

 private:
  struct Counts {
    int unauthenticated = 0;
    int logged_on = 0;
  };
  struct Connection {
    std::string address;
    std::string key;
    bool logged_on = false;
    bool counted = true;  // false for allowed addresses
  };
  struct Failures {
    int count = 0;
    Clock::time_point until;  // no check before this
  };
  void fail(std::unordered_map<std::string, Failures> &table, const std::string &key,
            Clock::time_point now);
  Clock::duration delay(int failures) const;

  AddressLimitSettings settings_;
  std::unordered_map<std::string, Counts> counts_;
  std::unordered_map<uint64_t, Connection> connections_;
  std::unordered_map<std::string, Failures> address_failures_;
  std::unordered_map<std::string, Failures> account_failures_;
  struct Pause {
    Clock::duration length{};
    Clock::time_point until;
  };
  std::unordered_map<std::string, Pause> held_back_;
  std::unordered_map<std::string, std::vector<Clock::time_point>> signups_;
  struct Refusals {
    Clock::time_point logged;
    int unlogged = 0;
  };
  std::unordered_map<std::string, Refusals> refusals_;
};

}  // namespace torvanex::server
