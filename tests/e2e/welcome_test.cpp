// The welcome after logon and the farewell at logoff, on a host without
// sockets and with a clock of the test's own.
#include "torvanex/server/screens/welcome.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>

#include "host/torvanex.h"
#include "tests/support/temp_dir.h"
#include "torvanex/core/host.h"
#include "torvanex/server/operations/console.h"

namespace torvanex::server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Checks the texts a caller sees on arriving and on leaving, using a Rig that joins a real Host,
// an account database in a temporary directory and a Welcome that takes its time from the Rig.
// Other callers are put on lines through on(), in a Room whose description the greeting prints in
// brackets after the name. The first test has a returning caller, the second a new one whose call
// must be recorded, among crowds of several sizes.
struct Room : HostModule {
  explicit Room(const char *description_text) : name(description_text) {}
  const char *name;
  const char *description() const override { return name; }
  void enter(int16_t) override {}
  void input(int16_t, std::string_view) override {}
};

// Turns a failed open into an exception, because Rig calls it from a member initializer and has no
// error value to return.
std::unique_ptr<AccountStore> open_store(const fs::path &db) {
  std::string error;
  auto store = AccountStore::open(db, error);
  if (!store) throw std::runtime_error(error);
  return store;
}

AccountWorkSettings account_settings(const fs::path &db) {
  AccountWorkSettings a;
  a.database = db;
  return a;
}

// Members in the order they must be made; the workers are stopped first.
struct Rig : LineEvents {
  explicit Rig(int lines) : host(config(lines), *this, console) {
    teleconference = host.add_host_module(rooms[0]);
    menu = host.add_host_module(rooms[1]);
  }
  ~Rig() override { accounts.stop(); }
  static HostConfig config(int lines) {
    HostConfig c;
    c.line_count = lines;
    return c;
  }
  // The caller exists in the host alone; no row is written to the account database.
  int16_t on(const std::string &name, int16_t state, uint32_t flags = 0) {
    int16_t line = host.open_line();
    AccountInfo a;
    a.name = name;
    a.host_flags = flags;
    host.logon(line, a, state);
    return line;
  }
  void output_ready(int16_t) override {}
  void close_line(int16_t, Farewell) override {}

  TempDir temp{"torvanex-welcome"};
  fs::path dir = temp.path();
  std::unique_ptr<AccountStore> store = open_store(dir / "accounts.db");
  std::unique_ptr<std::FILE, int (*)(std::FILE *)> log{std::fopen("/dev/null", "w"), std::fclose};
  MainConsole console{log.get(), false};
  Host host;
  Room rooms[2] = {Room("Teleconference"), Room("Main menu")};
  int16_t teleconference = 0, menu = 0;
  // Works on the same file as store, through which a test adds rows and reads back what was
  // written.
  AccountWork accounts{account_settings(dir / "accounts.db")};
  std::chrono::system_clock::time_point now =
      std::chrono::system_clock::from_time_t(1766399100);  // Monday 22 December 2025, 10:25 UTC
  // The lambda reads now when it is called, so a test moves time by changing now. It holds this,
  // so a Rig must stay where it was built.
  Welcome welcome{host, accounts, "Harbour Lights", [this] { return now; }};
};

TEST(Welcome, NamesTheSystemTheLastCallAndWhoIsWhere) {
  Rig r(6);
  r.on("Bob", r.teleconference);
  // Three callers are logged on but the greeting counts two, because LINE_INVISIBLE leaves this
  // one out.
  r.on("Sysop Hidden", r.menu, LINE_INVISIBLE);
  r.on("Carol", r.menu);
  int16_t alice = r.host.open_line();
  AccountRow row;
  row.name = "Alice";
  row.last_call = 1766052000;  // Thursday 18 December 2025, 10:00 UTC
  r.host.call([&] { r.welcome.greet(alice, row); });
  EXPECT_EQ(r.host.take_output(alice),
            "\r\nWelcome to Harbour Lights, Alice!\r\n"
            "Your last call was on Thursday 18 December 2025 at 10:00 UTC.\r\n"
            "2 other callers are on: Bob (Teleconference) and Carol (Main menu).\r\n");

  // 65 minutes become "1 hour and 5 minutes". The farewell is compared as returned, with bare \r
  // line ends, while the greeting above came through the host's queue with \r\n.
  r.now += 65min;
  EXPECT_EQ(r.welcome.farewell(alice),
            "\rYou were on for 1 hour and 5 minutes. Goodbye, Alice, and call again soon!\r");
}

TEST(Welcome, AFirstCallAndACrowd) {
  struct Case {
    // At most eight callers are named: with 10 others, C0 to C7 appear and the rest become "2
    // more".
    int others;
    const char *line;
  } cases[] = {
      {0, "Nobody else is on just now."},
      {1, "One other caller is on: C0 (Main menu)."},
      {3, "3 other callers are on: C0 (Main menu), C1 (Main menu), and C2 (Main menu)."},
      {9,
       "9 other callers are on: C0 (Main menu), C1 (Main menu), C2 (Main menu), C3 (Main menu), "
       "C4 (Main menu), C5 (Main menu), C6 (Main menu), C7 (Main menu), and 1 more."},
      {10,
       "10 other callers are on: C0 (Main menu), C1 (Main menu), C2 (Main menu), C3 (Main menu), "
       "C4 (Main menu), C5 (Main menu), C6 (Main menu), C7 (Main menu), and 2 more."},
  };
  for (const Case &c : cases) {
    Rig r(12);
    for (int i = 0; i < c.others; ++i) r.on("C" + std::to_string(i), r.menu);
    std::string error;
    AccountRow row;
    row.name = "Newcomer";
    ASSERT_TRUE(r.store->add(row, "a password", error)) << error;
    int16_t line = r.host.open_line();
    r.host.call([&] { r.welcome.greet(line, *r.store->find("Newcomer")); });
    std::string shown = r.host.take_output(line);
    std::string expected =
        "\r\nWelcome to Harbour Lights, Newcomer!\r\n"
        "This is your first call. Welcome aboard!\r\n";
    // Only the start is compared here; the sentence about the others follows it and is checked
    // below on a window wide enough not to break it.
    EXPECT_EQ(shown.substr(0, expected.size()), expected) << c.others;
    r.accounts.stop();  // the call written first
    EXPECT_EQ(r.store->find("Newcomer")->last_call, 1766399100) << c.others;
    EXPECT_EQ(r.welcome.farewell(line),
              "\rYou were on for less than a minute. Goodbye, Newcomer, and call again soon!\r");
    r.host.set_window(line, 400, 24);  // the crowd on one line
    // The row is read again, and as last_call is now set, the text is the one for a returning
    // caller.
    EXPECT_EQ(r.welcome.greeting(line, *r.store->find("Newcomer")),
              "\rWelcome to Harbour Lights, Newcomer!\r"
              "Your last call was on Monday 22 December 2025 at 10:25 UTC.\r" +
                  std::string(c.line) + "\r")
        << c.others;
  }
}

}  // namespace
}  // namespace torvanex::server
