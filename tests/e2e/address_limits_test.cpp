// Counting by address, the allow list, the waits after failed logons and
// sign-ups per hour, on a clock the test moves.
#include "torvanex/server/ways_in/address_limits.h"

#include <gtest/gtest.h>

namespace torvanex::server {
namespace {

using namespace std::chrono_literals;

// Drives AddressLimits and its helpers directly, with no server or sockets. address_key and
// AddressPattern decide which callers count as one or are exempt; AddressLimits then keeps its
// tallies by that key. The time-based checks take the time as an argument, so a test moves the
// clock by adding to t. The calls within a test build on one another: each expectation depends on
// the state the earlier calls left behind.
TEST(AddressLimits, AddressesCountByIPv4OrTheIPv6Slash64) {
  const std::pair<const char *, const char *> cases[] = {
      {"192.0.2.7", "192.0.2.7"},
      {"::ffff:192.0.2.7", "192.0.2.7"},
      {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
      {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
      {"not an address", "not an address"},
  };
  for (const auto &[address, key] : cases) EXPECT_EQ(address_key(address), key) << address;
}

TEST(AddressLimits, PatternsOfTheAllowList) {
  struct Case {
    const char *pattern;
    const char *address;
    bool matches;
  };
  const Case cases[] = {
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "127.0.0.2", false},
      {"10.0.0.0/8", "10.200.1.1", true},
      {"10.0.0.0/8", "11.0.0.1", false},
      {"10.0.0.0/8", "::ffff:10.1.2.3", true},
      {"2001:db8::/32", "2001:db8:ffff::1", true},
      {"2001:db8::/32", "2001:db9::1", false},
      {"::1", "::1", true},
      {"::1", "127.0.0.1", false},
      {"0.0.0.0/0", "203.0.113.9", true},
  };
  for (const Case &c : cases) {
    auto p = AddressPattern::parse(c.pattern);
    // ASSERT, not EXPECT: the next line dereferences p, so a pattern that failed to parse must end
    // the test here.
    ASSERT_TRUE(p) << c.pattern;
    EXPECT_EQ(p->matches(c.address), c.matches) << c.pattern << " " << c.address;
  }
  // A prefix may be at most 32 bits for IPv4 and 128 for IPv6, and a slash must be followed by a
  // number. Host names are not looked up.
  for (const char *bad : {"", "example.org", "10.0.0.0/33", "10.0.0.0/", "10.0.0.0/x", "::/129"})
    EXPECT_FALSE(AddressPattern::parse(bad)) << bad;
}

TEST(AddressLimits, ConnectionsAndLinesPerAddress) {
  AddressLimitSettings s;
  s.connections_per_address = 2;
  s.lines_per_address = 1;
  s.allow = {*AddressPattern::parse("192.0.2.1")};
  AddressLimits limits(s);
  // A false result means admitted; otherwise the result holds the text for the caller.
  EXPECT_FALSE(limits.admit(1, "2001:db8::1"));
  EXPECT_FALSE(limits.admit(2, "2001:db8::2"));  // the same /64
  EXPECT_EQ(limits.admit(3, "2001:db8::3"),
            "Too many connections from your address are logging on. Please try again shortly.");
  EXPECT_FALSE(limits.admit(4, "2001:db8:0:1::1"));  // another /64
  EXPECT_FALSE(limits.log_on(1));
  EXPECT_FALSE(limits.admit(5, "2001:db8::5"));  // 1 logged on frees its place
  // The one logged-on place is still held by 1. The refusal leaves 2 connected, so it can try
  // again once 1 is released.
  EXPECT_EQ(limits.log_on(2), "Too many callers are logged on from your address just now.");
  limits.release(1);
  EXPECT_FALSE(limits.log_on(2));
  limits.release(2);
  limits.release(5);
  // Releasing 2 (logged on) and 5 (still logging on) gave back both places, so two new connections
  // fit under the limit of 2.
  EXPECT_FALSE(limits.admit(6, "2001:db8::6"));
  EXPECT_FALSE(limits.admit(7, "2001:db8::7"));
  // Ten connections from the allowed address pass both limits, which are 2 and 1 here.
  for (uint64_t c = 10; c < 20; ++c) {
    EXPECT_FALSE(limits.admit(c, "192.0.2.1"));
    EXPECT_FALSE(limits.log_on(c));
  }
}

TEST(AddressLimits, RefusalsAreLoggedOnceAMinutePerAddressWithTheCountBetween) {
  AddressLimits limits(AddressLimitSettings{});
  Clock::time_point t{};
  std::vector<int> logged;
  for (int s : {0, 1, 2, 30, 61, 62, 200})
    logged.push_back(limits.refusal_to_log("192.0.2.9", t + std::chrono::seconds(s)));
  // -1 means do not log; any other value is the number of refusals held back since the last one
  // logged. Those at 1, 2 and 30 s are held back, so 61 s reports 3; 62 s is held back, so 200 s
  // reports 1.
  EXPECT_EQ(logged, (std::vector<int>{0, -1, -1, -1, 3, -1, 1}));
  EXPECT_EQ(limits.refusal_to_log("192.0.2.10", t + 1s), 0);
}

// Each kind of refusal has its own minute.
TEST(AddressLimits, RefusalsOfDifferentKindsAreLoggedApart) {
  AddressLimits limits(AddressLimitSettings{});
  Clock::time_point t{};
  std::vector<int> logged;
  for (const char *kind : {"busy", "busy", "too many", "busy", "too many"})
    logged.push_back(limits.refusal_to_log("192.0.2.9", t, kind));
  EXPECT_EQ(logged, (std::vector<int>{0, -1, 0, -1, -1}));
  EXPECT_EQ(limits.refusal_to_log("192.0.2.9", t + 61s, "busy"), 2);
}

// An address held back (refused for want of room, or ended silent) takes
// nobody's place for 100 ms; calling again within that while doubles it, up
// to a minute; calling again after it starts small again. The allow list
// is exempt.
TEST(AddressLimits, AnAddressHeldBackTakesNobodysPlaceForAWhileThatGrowsIfItCallsAgainAtOnce) {
  AddressLimitSettings s;
  s.allow = {*AddressPattern::parse("192.0.2.1")};
  AddressLimits limits(s);
  Clock::time_point t{};
  // How long the address may take no place after being held back at `at`.
  auto pause = [&](const char *address, Clock::time_point at) {
    limits.held_back(address, at);
    Clock::duration d{};
    while (!limits.may_take_place(address, at + d)) d += 10ms;
    return std::chrono::duration_cast<std::chrono::milliseconds>(d);
  };
  std::vector<std::chrono::milliseconds> pauses;
  pauses.push_back(pause("198.51.100.7", t));
  pauses.push_back(pause("198.51.100.7", t + 50ms));  // too soon: twice as long
  pauses.push_back(pause("198.51.100.7", t + 100ms));
  pauses.push_back(pause("198.51.100.7", t + 2s));  // after a moment: small again
  EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{100ms, 200ms, 400ms, 100ms}));
  for (int i = 0; i < 20; ++i) limits.held_back("198.51.100.8", t);
  EXPECT_FALSE(limits.may_take_place("198.51.100.8", t + 59s));
  EXPECT_TRUE(limits.may_take_place("198.51.100.8", t + 60s));
  EXPECT_TRUE(limits.may_take_place("198.51.100.9", t));
  limits.held_back("192.0.2.1", t);
  EXPECT_TRUE(limits.may_take_place("192.0.2.1", t));
}

TEST(AddressLimits, FailedLogonsWaitLongerEachTimeUpToTheCapAndSuccessResets) {
  AddressLimitSettings s;
  s.logon_delay = 2s;
  s.logon_delay_max = 10s;
  AddressLimits limits(s);
  Clock::time_point t{};
  std::vector<Clock::duration> waits;
  for (int i = 0; i < 5; ++i) {
    limits.logon_failed("198.51.100.1", "alice", t);
    // Asking as bob, who has no failures, shows the address's own wait: 2, 4, 8, then 16 cut to
    // the cap of 10.
    waits.push_back(limits.logon_wait("198.51.100.1", "bob", t));
  }
  EXPECT_EQ(waits, (std::vector<Clock::duration>{2s, 4s, 8s, 10s, 10s}));
  EXPECT_EQ(limits.logon_wait("198.51.100.1", "bob", t + 4s), 6s);
  // Another address with a clean record is not held up by those guesses at
  // alice; once it fails too, alice's wait applies to it as well.
  EXPECT_EQ(limits.logon_wait("198.51.100.2", "Alice", t), 0s);
  limits.logon_failed("198.51.100.2", "carol", t);
  // The longer wait wins: the address has one failure (2 s), but alice has five (10 s). Upper and
  // lower case make no difference to the name.
  EXPECT_EQ(limits.logon_wait("198.51.100.2", "ALICE", t), 10s);
  limits.logon_succeeded("198.51.100.1", "alice");
  EXPECT_EQ(limits.logon_wait("198.51.100.1", "bob", t), 0s);
  // Success cleared the first address and alice, but not the second address's own failure, so its
  // 2 s remain.
  EXPECT_EQ(limits.logon_wait("198.51.100.2", "alice", t), 2s);
  // Failures an hour old are forgotten: the wait starts small again.
  limits.logon_failed("198.51.100.2", "carol", t + 2h);
  EXPECT_EQ(limits.logon_wait("198.51.100.2", "dave", t + 2h), 2s);
}

TEST(AddressLimits, SignUpsPerAddressPerHour) {
  AddressLimitSettings s;
  s.signups_per_hour = 2;
  AddressLimits limits(s);
  Clock::time_point t{};
  std::vector<bool> allowed;
  for (int i = 0; i < 3; ++i) {
    allowed.push_back(limits.signup_allowed("203.0.113.5", t + i * 1min));
    // signup_allowed only asks; take_signup is what uses up a place, so it is called just for
    // sign-ups that were allowed.
    if (allowed.back()) limits.take_signup("203.0.113.5", t + i * 1min);
  }
  EXPECT_EQ(allowed, (std::vector<bool>{true, true, false}));
  EXPECT_TRUE(limits.signup_allowed("203.0.113.6", t));
  EXPECT_FALSE(limits.signup_allowed("203.0.113.5", t + 59min));
  // Places were taken at 0 and 1 min. At 59 min both still count; at 60 min the first has run out.
  EXPECT_TRUE(limits.signup_allowed("203.0.113.5", t + 60min));
}

}  // namespace
}  // namespace torvanex::server
