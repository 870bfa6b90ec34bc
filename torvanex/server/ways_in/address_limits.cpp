// Per-address counting and the waits after failed logons. Everything runs
// on the event loop's thread.
#include "torvanex/server/ways_in/address_limits.h"

#include <algorithm>
#include <asio/ip/address.hpp>
#include <cctype>

namespace torvanex::server {

namespace {

// Failures and sign-ups older than this are forgotten.
constexpr auto kMemory = std::chrono::hours(1);
// Past this many remembered addresses or names, the stale ones are dropped.
constexpr std::size_t kPruneAt = 4096;
// How long an address held back takes no one's place, at first and at most.
constexpr std::chrono::milliseconds kHeldBack{100};
constexpr std::chrono::seconds kHeldBackMax{60};

std::optional<asio::ip::address> numeric(std::string_view text) {
  std::error_code ec;
  asio::ip::address a = asio::ip::make_address(std::string(text), ec);
  if (ec) return std::nullopt;
  if (a.is_v6() && a.to_v6().is_v4_mapped())
    return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
  return a;
}

// Most significant byte first, which matches() needs to walk a prefix from the left; the length, 4
// or 16, tells the families apart.
std::vector<uint8_t> bytes_of(const asio::ip::address &a) {
  if (a.is_v4()) {
    auto b = a.to_v4().to_bytes();
    return {b.begin(), b.end()};
  }
  auto b = a.to_v6().to_bytes();
  return {b.begin(), b.end()};
}

// Names differing only in case, or only past 64 bytes, share one record. The cast to unsigned char
// is needed because tolower is undefined for negative values.
std::string account_key(std::string_view name) {
  std::string k(name.substr(0, 64));
  for (char &c : k) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return k;
}

}  // namespace

std::string address_key(std::string_view address) {
  std::optional<asio::ip::address> a = numeric(address);
  if (!a) return std::string(address);
  if (a->is_v4()) return a->to_string();
  asio::ip::address_v6::bytes_type b = a->to_v6().to_bytes();
  // Clearing the low 64 bits gives a whole block one key: 2001:db8:1:2::5 and 2001:db8:1:2::9 both
  // become "2001:db8:1:2::/64".
  std::fill(b.begin() + 8, b.end(), 0);
  return asio::ip::address_v6(b).to_string() + "/64";
}

std::optional<AddressPattern> AddressPattern::parse(std::string_view text) {
  std::size_t slash = text.find('/');
  // Without a slash, substr takes the whole text and the prefix stays at full width, so the
  // pattern matches one address.
  std::optional<asio::ip::address> a = numeric(text.substr(0, slash));
  if (!a) return std::nullopt;
  AddressPattern p;
  p.bytes_ = bytes_of(*a);
  int bits = static_cast<int>(p.bytes_.size() * 8);
  p.prefix_ = bits;
  if (slash != std::string_view::npos) {
    std::string_view n = text.substr(slash + 1);
    // At most three digits and nothing else, so stoi can neither throw nor overflow. "/999" gets
    // past this and is stopped by the comparison with the address's width.
    if (n.empty() || n.size() > 3 || !std::all_of(n.begin(), n.end(), ::isdigit))
      return std::nullopt;
    p.prefix_ = std::stoi(std::string(n));
    if (p.prefix_ > bits) return std::nullopt;
  }
  return p;
}

bool AddressPattern::matches(std::string_view address) const {
  std::optional<asio::ip::address> a = numeric(address);
  if (!a) return false;
  std::vector<uint8_t> b = bytes_of(*a);
  if (b.size() != bytes_.size()) return false;
  for (int bit = 0; bit < prefix_; ++bit) {
    // Bit 0 is the top bit of the first byte. For a /20, bits 16 to 19 test only the upper half of
    // the third byte; a /0 tests nothing and matches its whole family.
    int mask = 0x80 >> (bit % 8);
    if ((b[bit / 8] & mask) != (bytes_[bit / 8] & mask)) return false;
  }
  return true;
}

AddressLimits::AddressLimits(AddressLimitSettings settings) : settings_(std::move(settings)) {}

// With no address known (a line without a connection) there is nothing to
// count by.
bool AddressLimits::allowed(std::string_view address) const {
  return address.empty() ||
         std::any_of(settings_.allow.begin(), settings_.allow.end(),
                     [&](const AddressPattern &p) { return p.matches(address); });
}

std::optional<std::string> AddressLimits::admit(uint64_t connection, std::string_view address) {
  // The key and the counted flag are kept with the connection, so log_on() and release() change
  // the same tally. Ids must be fresh: replacing a live record would leave its count behind.
  Connection c{
      .address = std::string(address), .key = address_key(address), .counted = !allowed(address)};
  if (c.counted) {
    Counts &n = counts_[c.key];
    if (settings_.connections_per_address > 0 &&
        n.unauthenticated >= settings_.connections_per_address) {
      return "Too many connections from your address are logging on. Please try again shortly.";
    }
    ++n.unauthenticated;
  }
  connections_[connection] = std::move(c);
  return std::nullopt;
}

std::optional<std::string> AddressLimits::log_on(uint64_t connection) {
  auto it = connections_.find(connection);
  // An unknown id or a second call changes nothing, so a connection moves between the tallies
  // once.
  if (it == connections_.end() || it->second.logged_on) return std::nullopt;
  Connection &c = it->second;
  if (c.counted) {
    Counts &n = counts_[c.key];
    if (settings_.lines_per_address > 0 && n.logged_on >= settings_.lines_per_address)
      return "Too many callers are logged on from your address just now.";
    --n.unauthenticated;
    ++n.logged_on;
  }
  c.logged_on = true;
  return std::nullopt;
}

void AddressLimits::release(uint64_t connection) {
  auto it = connections_.find(connection);
  // Releasing an id that was refused, or was released before, does nothing.
  if (it == connections_.end()) return;
  if (it->second.counted) {
    auto n = counts_.find(it->second.key);
    if (n != counts_.end()) {
      (it->second.logged_on ? n->second.logged_on : n->second.unauthenticated) -= 1;
      // An address with no connections left loses its entry, so this table needs no pruning.
      if (n->second.logged_on <= 0 && n->second.unauthenticated <= 0) counts_.erase(n);
    }
  }
  connections_.erase(it);
}

int AddressLimits::refusal_to_log(std::string_view address, Clock::time_point now,
                                  std::string_view reason) {
  std::string key = address_key(address);
  if (!reason.empty()) key.append(1, '\n').append(reason);
  // With refusals at 0, 20, 40 and 70 seconds the results are 0, -1, -1 and 2: the fourth is
  // logged and reports the two passed over.
  auto it = refusals_.find(key);
  if (it != refusals_.end() && now < it->second.logged + std::chrono::minutes(1)) {
    ++it->second.unlogged;
    return -1;
  }
  if (refusals_.size() >= kPruneAt)
    std::erase_if(refusals_, [&](const auto &e) { return e.second.logged + kMemory < now; });
  Refusals &r = refusals_[key];
  int unlogged = r.unlogged;
  r = {now, 0};
  return unlogged;
}

void AddressLimits::held_back(std::string_view address, Clock::time_point now) {
  if (allowed(address)) return;
  if (held_back_.size() >= kPruneAt)
    std::erase_if(held_back_, [&](const auto &e) { return e.second.until < now; });
  Pause &p = held_back_[address_key(address)];
  // Calls at 0, 50 and 300 ms give pauses of 100, 200 and again 100 ms, since the second ended at
  // 250. A new entry's end lies at the clock's epoch, so it starts with the shortest.
  p.length = now < p.until ? std::min<Clock::duration>(2 * p.length, kHeldBackMax) : kHeldBack;
  p.until = now + p.length;
}

bool AddressLimits::may_take_place(std::string_view address, Clock::time_point now) const {
  auto it = held_back_.find(address_key(address));
  return it == held_back_.end() || it->second.until <= now;
}

Clock::duration AddressLimits::delay(int failures) const {
  Clock::duration d = settings_.logon_delay;
  // With the default settings, failures one to six give 2, 4, 8, 16, 32 and 60 seconds. Stopping
  // at the maximum keeps a long run of failures from overflowing the duration.
  for (int i = 1; i < failures && d < settings_.logon_delay_max; ++i) d *= 2;
  return std::min<Clock::duration>(d, settings_.logon_delay_max);
}

Clock::duration AddressLimits::logon_wait(std::string_view address, std::string_view account,
                                          Clock::time_point now) {
  if (allowed(address)) return Clock::duration::zero();
  // Starting from now keeps the result from going negative once the recorded waits are over.
  Clock::time_point until = now;
  auto a = address_failures_.find(address_key(address));
  if (a != address_failures_.end() && a->second.count > 0) {
    until = std::max(until, a->second.until);
    auto n = account_failures_.find(account_key(account));
    if (n != account_failures_.end()) until = std::max(until, n->second.until);
  }
  return until - now;
}

void AddressLimits::fail(std::unordered_map<std::string, Failures> &table, const std::string &key,
                         Clock::time_point now) {
  if (table.size() >= kPruneAt)
    std::erase_if(table, [&](const auto &e) { return e.second.until + kMemory < now; });
  Failures &f = table[key];
  // Pruning only happens in a full table, so a lapsed record may still be here; its count restarts
  // and the next wait is the shortest again.
  if (f.count > 0 && f.until + kMemory < now) f.count = 0;
  ++f.count;
  f.until = now + delay(f.count);
}

void AddressLimits::logon_failed(std::string_view address, std::string_view account,
                                 Clock::time_point now) {
  if (allowed(address)) return;
  fail(address_failures_, address_key(address), now);
  fail(account_failures_, account_key(account), now);
}

void AddressLimits::logon_succeeded(std::string_view address, std::string_view account) {
  address_failures_.erase(address_key(address));
  account_failures_.erase(account_key(account));
}

bool AddressLimits::signup_allowed(std::string_view address, Clock::time_point now) {
  if (settings_.signups_per_hour <= 0 || allowed(address)) return true;
  auto it = signups_.find(address_key(address));
  if (it == signups_.end()) return true;
  // The hour slides: after sign-ups at 10:00, 10:20 and 10:50, a limit of three permits another at
  // 11:00.
  std::erase_if(it->second, [&](Clock::time_point t) { return t + kMemory <= now; });
  return static_cast<int>(it->second.size()) < settings_.signups_per_hour;
}

void AddressLimits::take_signup(std::string_view address, Clock::time_point now) {
  if (settings_.signups_per_hour <= 0 || allowed(address)) return;
  if (signups_.size() >= kPruneAt)
    std::erase_if(signups_, [&](const auto &e) {
      // Times are appended in order, so the last is the newest and speaks for the whole list.
      // signup_allowed() can leave a list empty, which must be tested before back().
      return e.second.empty() || e.second.back() + kMemory < now;
    });
  signups_[address_key(address)].push_back(now);
}

}  // namespace torvanex::server
