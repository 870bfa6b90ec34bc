// The server's own host modules and console on a host without sockets: the
// logon's password checks and timers when their own words overflow the
// caller's output, its overall deadline, long lists, the console's filter.
#include "torvanex/server/screens/logon.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <asio.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <vector>

#include "host/pirdune.h"
#include "tests/support/temp_dir.h"
#include "torvanex/accounts/accounts.h"
#include "torvanex/core/host.h"
#include "torvanex/server/operations/console.h"
#include "torvanex/server/screens/forum_menu.h"
#include "torvanex/server/ways_in/line_control.h"

namespace torvanex::server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Lines whose output is read, like the front-end's, until `reading` is
// turned off; then it stays queued in the core.
struct QuietLines : LineEvents, LineControl {
  explicit QuietLines(asio::io_context &loop) : io(loop) {}
  asio::io_context &io;
  Host *host = nullptr;
  bool reading = true;
  std::vector<int16_t> closed;
  std::string notice;  // of the last drop
  void output_ready(int16_t line) override {
    if (reading) asio::post(io, [this, line] { host->take_output(line); });
  }
  void close_line(int16_t line, Farewell) override { closed.push_back(line); }
  uint64_t connection_id(int16_t line) const override {
    return host && host->line_in_use(line) ? 100 + static_cast<uint64_t>(line) : 0;
  }
  std::string peer_address(int16_t line) const override {
    return connection_id(line) ? "192.0.2.1" : "";
  }
  void drop(int16_t line, std::string_view why) override {
    notice = why;
    host->hangup(line);
    closed.push_back(line);
  }
};

struct FileCloser {
  void operator()(std::FILE *f) const { std::fclose(f); }
};

HostConfig host_config(std::size_t output_limit) {
  HostConfig c;
  c.line_count = 4;
  c.output_limit = output_limit;
  c.output_hard_limit = output_limit;  // a caller over it is hung up at once
  return c;
}

// Members in the order they must be made; destroyed in reverse, the
// workers first, so no result is posted to a module that is gone.
struct LogonRig {
  explicit LogonRig(std::size_t output_limit, std::chrono::milliseconds deadline = 60s,
                    std::size_t queue = 8, PasswordHelpers helpers = {})
      : host(host_config(output_limit), lines, console),
        store(open_store(dir.path() / "accounts.db")),
        accounts(account_settings(dir.path() / "accounts.db")),
        logon(host, accounts, lines, console, io, checks, limits, settings(deadline)),
        checks(1, queue, std::move(helpers)) {
    lines.host = &host;
    state = host.add_host_module(logon);
  }
  static std::unique_ptr<AccountStore> open_store(const fs::path &db) {
    std::string error;
    auto s = AccountStore::open(db, error);
    if (!s) throw std::runtime_error(error);
    return s;
  }
  static AccountWorkSettings account_settings(const fs::path &db) {
    AccountWorkSettings a;
    a.database = db;
    return a;
  }
  static LogonSettings settings(std::chrono::milliseconds deadline) {
    LogonSettings s;
    s.failure_pause = 0ms;
    s.prompt_timeout = 60s;
    s.deadline = deadline;
    return s;
  }
  static AddressLimitSettings no_delays() {
    AddressLimitSettings s;
    s.logon_delay = 0s;
    return s;
  }
  // Logs the line's output from now on instead of throwing it away.
  std::string output(int16_t line) {
    lines.reading = false;
    return host.take_output(line);
  }
  int16_t at_password(const std::string &name) {
    int16_t line = host.open_line();
    host.enter(line, state);
    host.type_line(line, name);
    output(line);
    return line;
  }
  // Every lookup asked of the accounts file so far answered, and its answer
  // taken by the loop: the reader takes its jobs in order.
  void settle() {
    std::promise<void> done;
    accounts.read(std::make_shared<std::atomic<bool>>(true),
                  [&done](AccountStore *) { done.set_value(); });
    done.get_future().wait();
    io.poll();
  }
  // Runs the loop one handler at a time until `done`, or nothing happens in time.
  template <class F>
  void run_until(F done) {
    while (!done() && io.run_one_for(20s) != 0) {
    }
  }

  TempDir dir{"torvanex-logon"};
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> busy = asio::make_work_guard(io);
  QuietLines lines{io};
  std::unique_ptr<std::FILE, FileCloser> log{std::fopen("/dev/null", "w")};
  MainConsole console{log.get(), false};
  Host host;
  std::unique_ptr<AccountStore> store;
  AccountWork accounts;
  AddressLimits limits{no_delays()};
  Logon logon;
  PasswordChecks checks;
  int16_t state = 0;
};

TEST(Logon, OverflowFromItsOwnCallbacksHangsUpOnceAfterwards) {
  // Other output fills the queue of a caller who stopped reading, before
  // the password check's result or after it (then the name prompt after the
  // pause is what finds the queue full).
  for (bool after_result : {false, true}) {
    LogonRig rig(200);
    int16_t line = rig.host.open_line();
    rig.host.enter(line, rig.state);
    rig.host.type_line(line, "Nobody");
    rig.io.poll();
    rig.lines.reading = false;
    rig.host.type_line(line, "wrong password");
    if (after_result) rig.run_until([&] { return rig.host.queued_bytes(line) > 2; });
    send_text(line, std::string(300, 'x').c_str());
    rig.run_until([&] { return !rig.lines.closed.empty(); });
    EXPECT_EQ(rig.lines.closed, std::vector<int16_t>{line}) << after_result;
    EXPECT_FALSE(rig.host.line_in_use(line)) << after_result;
  }
}

// A caller who keeps answering still has to finish in time.
TEST(Logon, EndsAtItsDeadlineHoweverBusyTheCaller) {
  LogonRig rig(65536, 50ms);
  int16_t line = rig.host.open_line();
  rig.host.enter(line, rig.state);
  rig.host.type_line(line, "new");
  rig.run_until([&] { return !rig.lines.closed.empty(); });
  EXPECT_EQ(rig.lines.closed, std::vector<int16_t>{line});
  EXPECT_NE(rig.lines.notice.find("Logon took too long."), std::string::npos);
  EXPECT_FALSE(rig.host.line_in_use(line));
}

constexpr std::string_view kSorry = "Sorry, that name or password is not right.\r\n";

// The one worker is kept busy; the queue holds two checks. A caller who has
// gone leaves the queue at once, and his check is never hashed.
TEST(Logon, AFullQueueTurnsCallersAwayAndCallersWhoLeftFreeTheirPlaces) {
  LogonRig rig(65536, 60s, 2);
  std::promise<void> started, go;
  std::shared_future<void> gate = go.get_future().share();
  rig.checks.submit(std::make_shared<std::atomic<bool>>(true), [&started, gate] {
    started.set_value();
    gate.wait();
  });
  started.get_future().wait();
  int16_t a = rig.at_password("Nobody");
  rig.host.type_line(a, "wrong");
  int16_t b = rig.at_password("Nobody");
  rig.host.type_line(b, "wrong");
  int16_t c = rig.at_password("Nobody");
  rig.host.type_line(c, "wrong");
  rig.settle();
  EXPECT_EQ(rig.output(c),
            "\r\n\r\nThe system is busy checking other logons. Please try again shortly.\r\n");
  EXPECT_EQ(rig.lines.closed, std::vector<int16_t>{c});
  rig.host.hangup(a);
  int16_t d = rig.at_password("Nobody");
  rig.host.type_line(d, "wrong");
  rig.settle();
  EXPECT_EQ(rig.lines.closed, std::vector<int16_t>{c});
  go.set_value();
  std::string shown_b, shown_d;
  rig.run_until([&] {
    shown_b += rig.output(b);
    shown_d += rig.output(d);
    return shown_b.size() > 2 + kSorry.size() && shown_d.size() > 2 + kSorry.size();
  });
  const std::string again = "\r\n" + std::string(kSorry) + "Name: ";
  EXPECT_EQ(shown_b, again);
  EXPECT_EQ(shown_d, again);
}

// Helpers that never answer: neither "wrong password" nor a way in, but
// what a full queue says, at the logon and at the sign-up.
TEST(Logon, NoAnswerFromTheHelpersTurnsTheCallerAwayLikeAFullQueue) {
  const std::string busy =
      "\r\nThe system is busy checking other logons. Please try again shortly.\r\n";
  struct Case {
    std::vector<std::string> first, then;  // what he types; what he sees of the first is not shown
    std::string shown;
  };
  const Case cases[] = {
      {{"Nobody"}, {"a password"}, "\r\n" + busy},
      {{"new"},
       {"Newcomer", "long enough", "long enough", "F", "N"},
       "Choose a password of 8 to 128 characters: \r\nType it again: \r\n"
       "Are you male or female (M/F)? Does your terminal show ANSI colour (Y/N)? "
       "Creating your account...\r\n" +
           busy},
  };
  for (const Case &c : cases) {
    PasswordHelpers never;
    never.program = "/bin/false";
    LogonRig rig(65536, 60s, 8, never);
    int16_t line = rig.host.open_line();
    rig.host.enter(line, rig.state);
    for (const std::string &l : c.first) rig.host.type_line(line, l);
    rig.output(line);
    for (const std::string &l : c.then) rig.host.type_line(line, l);
    std::string shown;
    rig.run_until([&] {
      shown += rig.output(line);
      return !rig.lines.closed.empty();
    });
    shown += rig.output(line);
    EXPECT_EQ(shown, c.shown) << c.first[0];
    EXPECT_EQ(rig.lines.closed, std::vector<int16_t>{line}) << c.first[0];
    EXPECT_FALSE(rig.store->find("Newcomer"));
  }
}

// One check at a time per caller: the lines he types meanwhile are not
// lost but wait for the prompts they answer.
TEST(Logon, LinesTypedWhileAPasswordIsCheckedWaitForTheNextPrompt) {
  LogonRig rig(65536);
  int16_t line = rig.at_password("Nobody");
  for (const char *typed : {"wrong", "Someone", "wrong again"}) rig.host.type_line(line, typed);
  std::string shown;
  const std::string expected =
      "\r\n" + std::string(kSorry) + "Name: Password: \r\n" + std::string(kSorry) + "Name: ";
  rig.run_until([&] {
    shown += rig.output(line);
    return shown.size() >= expected.size();
  });
  EXPECT_EQ(shown, expected);
}

// Longer than the formatter takes in one call: it arrives whole.
TEST(Forums, ALongListArrivesWhole) {
  asio::io_context io;
  QuietLines lines(io);
  std::unique_ptr<std::FILE, FileCloser> log(std::fopen("/dev/null", "w"));
  MainConsole console(log.get(), false);
  HostConfig config = host_config(65536);
  for (int i = 0; i < 300; ++i)
    config.forums.push_back({"Forum number " + std::to_string(i), 0, {}});
  Host host(config, lines, console);
  lines.host = &host;
  Forums forums(host);
  int16_t state = host.add_host_module(forums);
  int16_t line = host.open_line();
  host.enter(line, state);
  std::string shown = host.take_output(line);
  EXPECT_GT(shown.size(), 6000u);
  EXPECT_NE(shown.find("300  Forum number 299\r\n"), std::string::npos);
  EXPECT_NE(shown.find("Forum number, or Q to go back: "), std::string::npos);
}

TEST(MainConsole, NoControlCharacterReachesTheLog) {
  TempDir dir{"torvanex-logon"};
  fs::path file = dir.path() / "log";
  {
    std::unique_ptr<std::FILE, FileCloser> out(std::fopen(file.c_str(), "w"));
    MainConsole console(out.get(), false);
    console.event({ConsoleEvent::LOGON,
                   1,
                   "Eve\x1b[2J\xc2\x9b"
                   "31m\xc3\xa9",
                   0,
                   0,
                   {}});
  }
  std::stringstream text;
  text << std::ifstream(file).rdbuf();
  EXPECT_NE(text.str().find("Eve[2J31m\xc3\xa9 logged on (line 1)"), std::string::npos)
      << text.str();
}

}  // namespace
}  // namespace torvanex::server
