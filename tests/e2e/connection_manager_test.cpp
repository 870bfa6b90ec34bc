// The connection manager on a host without sockets: a connection of its
// own making, the host's clock moved on by the test.
#include "torvanex/server/ways_in/connection_manager.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace torvanex::server {
namespace {

// Keeps what the host sends, and whether the manager closed it.
class HeldConnection : public Connection {
 public:
  void start(ConnectionEvents &events) override { events_ = &events; }
  const std::string &peer_address() const override { return address_; }
  WayIn way_in() const override { return WayIn::telnet; }
  void send(std::string_view bytes) override { sent += bytes; }
  std::size_t unsent() const override { return 0; }
  void set_reading(bool) override {}
  void close() override { closed = true; }
  void abort() override { events_ = nullptr; }

  void type(std::string_view chars) {
    if (events_) events_->received(chars);
  }

  std::string sent;
  bool closed = false;

 private:
  ConnectionEvents *events_ = nullptr;
  std::string address_ = "192.0.2.7";
};

// Every caller is logged on as he arrives, into a room that ignores him.
class Room : public HostModule {
 public:
  const char *description() const override { return "Room"; }
  void enter(int16_t) override {}
  void input(int16_t, std::string_view) override {}
};

class LogsOnAtOnce : public HostModule {
 public:
  LogsOnAtOnce(Host &host, int16_t room) : host_(host), room_(room) {}
  const char *description() const override { return "Logon"; }
  void enter(int16_t line) override { host_.logon(line, AccountInfo{"Alice"}, room_); }
  void input(int16_t, std::string_view) override {}

 private:
  Host &host_;
  int16_t room_;
};

// What one caller says, every other caller is told.
class Echoes : public HostModule {
 public:
  explicit Echoes(Host &host) : host_(host) {}
  const char *description() const override { return "Echoes"; }
  void enter(int16_t) override {}
  void input(int16_t from, std::string_view text) override {
    for (int16_t line = 0; line < kLines; ++line)
      if (line != from && host_.logged_on(line)) host_.tell(line, "> " + std::string(text) + "\r");
  }
  static constexpr int16_t kLines = 20;

 private:
  Host &host_;
};

int count(const std::string &text, const std::string &fragment) {
  int n = 0;
  for (std::size_t at = text.find(fragment); at != std::string::npos;
       at = text.find(fragment, at + 1))
    ++n;
  return n;
}

// Five minutes of silence: the warning a minute before, input starts the
// count again, and the hang-up; all of it on the host's clock, moved on.
TEST(ConnectionManager, IdleTimeIsCountedOnTheHostsClock) {
  asio::io_context io;
  std::unique_ptr<std::FILE, int (*)(std::FILE *)> log(std::fopen("/dev/null", "w"), std::fclose);
  MainConsole console(log.get(), false);
  AddressLimits limits(AddressLimitSettings{});
  ConnectionManager manager(io, console, {300, {}}, kDefaultOutputLimit, limits);
  HostConfig config;
  config.line_count = 2;
  Host host(config, manager, console);
  Room room;
  LogsOnAtOnce logon(host, host.add_host_module(room));
  manager.attach(host, host.add_host_module(logon), {});
  auto alice = std::make_shared<HeldConnection>();
  manager.admit(alice);
  const std::string warning = "*** You will be disconnected in a minute unless you type something.";
  const std::string goodbye = "You have been idle too long. Goodbye.";
  auto after = [&](double seconds) {
    host.advance(seconds);
    io.poll();
    return std::make_pair(count(alice->sent, warning), alice->closed);
  };
  EXPECT_EQ(after(239), std::make_pair(0, false));
  EXPECT_EQ(after(1), std::make_pair(1, false));
  alice->type("\r");
  EXPECT_EQ(after(239), std::make_pair(1, false));
  EXPECT_EQ(after(1), std::make_pair(2, false));
  EXPECT_EQ(after(59), std::make_pair(2, false));
  EXPECT_EQ(count(alice->sent, goodbye), 0);
  EXPECT_EQ(after(1), std::make_pair(2, true));
  EXPECT_EQ(count(alice->sent, goodbye), 1);
  EXPECT_FALSE(host.logged_on(0));
}

// Twenty listeners and passes cut after a few writes: the first caller
// speaks again after the first pass, so some listeners are given more
// while the rest of the round waits. Each still gets every text once, in
// order, exactly as when one pass writes them all.
TEST(ConnectionManager, ARoundCutIntoPassesReachesEveryLineOnceInOrder) {
  auto run = [](std::chrono::microseconds long_pass) {
    asio::io_context io;
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> log(std::fopen("/dev/null", "w"), std::fclose);
    MainConsole console(log.get(), false);
    AddressLimitSettings per_address;
    per_address.connections_per_address = 0;
    per_address.lines_per_address = 0;
    AddressLimits limits(per_address);
    CallLimits manager_limits;
    manager_limits.output_interval = {};
    manager_limits.long_pass = long_pass;
    ConnectionManager manager(io, console, manager_limits, kDefaultOutputLimit, limits);
    HostConfig config;
    config.line_count = Echoes::kLines;
    Host host(config, manager, console);
    Echoes room(host);
    LogsOnAtOnce logon(host, host.add_host_module(room));
    manager.attach(host, host.add_host_module(logon), {});
    std::vector<std::shared_ptr<HeldConnection>> callers;
    for (int i = 0; i < Echoes::kLines; ++i) {
      callers.push_back(std::make_shared<HeldConnection>());
      manager.admit(callers.back());
    }
    io.poll();
    callers[0]->type("one\r");
    io.poll_one();  // the first pass of the round
    callers[0]->type("two\r");
    callers[1]->type("three\r");
    io.poll();
    std::vector<std::string> seen;
    for (auto &c : callers) seen.push_back(c->sent);
    return seen;
  };
  std::vector<std::string> whole = run(std::chrono::seconds(10));
  std::vector<std::string> cut = run(std::chrono::microseconds(0));
  ASSERT_EQ(cut.size(), whole.size());
  for (std::size_t i = 0; i < cut.size(); ++i) {
    SCOPED_TRACE("line " + std::to_string(i));
    EXPECT_EQ(cut[i], whole[i]);
    EXPECT_EQ(count(cut[i], "> one"), i == 0 ? 0 : 1);
    EXPECT_EQ(count(cut[i], "> two"), i == 0 ? 0 : 1);
    EXPECT_EQ(count(cut[i], "> three"), i == 1 ? 0 : 1);
    if (i > 1) {
      EXPECT_LT(cut[i].find("> one"), cut[i].find("> two"));
    }
  }
}

}  // namespace
}  // namespace torvanex::server
