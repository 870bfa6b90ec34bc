// Attacks over real connections, with the attacker and the real caller on
// different loopback addresses (127.0.0.2 and 127.0.0.3): a storm of
// callers who send a password and leave, many connections from one
// address, password guessing, a flood of lines, a silent caller, the
// accounts file held by another program.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/silent_callers.h"
#include "tests/support/telnet_client.h"
#include "tests/support/test_server.h"

namespace torvanex::e2e {
namespace {

constexpr const char *kAttacker = "127.0.0.2";
constexpr const char *kCaller = "127.0.0.3";
constexpr const char *kTooMany =
    "Too many connections from your address are logging on. Please try again shortly.\r\n";

// Each connection sends a name and a wrong password in its first packet and
// closes at once.
void storm(int port, int connections) {
  sockaddr_in from{}, to{};
  from.sin_family = to.sin_family = AF_INET;
  inet_pton(AF_INET, kAttacker, &from.sin_addr);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<uint16_t>(port));
  const std::string packet = "Bob\r\nnot his password\r\n";
  for (int i = 0; i < connections; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from), 0);
    if (connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0)
      send(fd, packet.data(), packet.size(), MSG_NOSIGNAL);
    close(fd);
  }
}

int lines_holding(const std::string &log, const std::string &fragment) {
  std::istringstream in(log);
  int n = 0;
  for (std::string line; std::getline(in, line);) n += line.find(fragment) != std::string::npos;
  return n;
}

class Abuse : public ::testing::Test {
 protected:
  void start(ServerOptions options = {}) {
    server_ = std::make_unique<TestServer>(options);
    server_->add_users({"Alice", "Bob", "Carol"});
    server_->start();
  }
  std::unique_ptr<TelnetClient> connect(const char *from) {
    return std::make_unique<TelnetClient>(server_->port(), 0, from);
  }
  // True when `name` reaches the main menu from `from`.
  ::testing::AssertionResult logs_on(TelnetClient &c, const std::string &name,
                                     const std::string &password) {
    return c.log_on(name, password);
  }
  std::unique_ptr<TelnetClient> join(const std::string &name) {
    auto c = connect(kCaller);
    EXPECT_TRUE(logs_on(*c, name, name + "-secret"));
    c->line("1");
    EXPECT_TRUE(c->expect("Type ? for a list of commands."));
    return c;
  }
  void TearDown() override {
    if (server_ && server_->running()) {
      EXPECT_EQ(server_->terminate(), 0) << server_->log();
    }
  }
  std::unique_ptr<TestServer> server_;
};

// The checks of callers who have gone are dropped unhashed, whether the
// per-address limit turns most of them away or not.
TEST_F(Abuse, AfterAStormOfCallersWhoLeaveAtOnceARealCallerLogsOn) {
  for (const char *per_address : {"3", "0"}) {
    ServerOptions o;
    o.lines = 16;
    o.more_limits = std::string("connections_per_address = ") + per_address + "\n";
    start(o);
    storm(server_->port(), 2000);
    auto caller = connect(kCaller);
    EXPECT_TRUE(logs_on(*caller, "Bob", "Bob-secret")) << per_address;
    TearDown();
  }
}

TEST_F(Abuse, TwentyConnectionsFromOneAddressLockNobodyOut) {
  ServerOptions o;
  o.lines = 8;
  start(o);
  std::vector<std::unique_ptr<TelnetClient>> attacker;
  for (int i = 0; i < 20; ++i) attacker.push_back(connect(kAttacker));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(attacker[i]->expect("Name: ")) << i;
  for (int i = 3; i < 20; ++i) {
    EXPECT_TRUE(attacker[i]->expect_closed()) << i;
    EXPECT_EQ(attacker[i]->text(), kTooMany) << i;
  }
  auto caller = connect(kCaller);
  EXPECT_TRUE(logs_on(*caller, "Alice", "Alice-secret"));
  // Refusals from one address are logged once a minute, not each.
  EXPECT_EQ(lines_holding(server_->log(), "refused 127.0.0.2: too many connections"), 1)
      << server_->log();
}

// Twenty connections from twenty addresses wait silently at "Name:" and
// call again the moment they are cut, on sixteen lines with a short logon
// timeout. Those logging on hold at most twelve lines; once the silent ones
// have had their seconds to speak, a newcomer takes the place of the one
// silent longest, so a real caller trying again and again gets his prompt
// and logs on, and a talker's line still reaches his listener.
TEST_F(Abuse, SilentCallersFromManyAddressesLockNobodyOut) {
  ServerOptions o;
  o.lines = 16;
  o.logon_timeout = 4;
  start(o);
  auto bob = join("Bob");
  auto carol = join("Carol");
  ASSERT_TRUE(bob->expect("Carol has joined the channel."));
  SilentCallers silent(server_->port(), SilentCallers::addresses(20, 1));
  ASSERT_TRUE(server_->wait_for_log(": all lines are busy"));
  std::unique_ptr<TelnetClient> caller;
  int tries = 0;
  bool prompted = false;
  while (!prompted && tries++ < 100) {
    caller = connect(kCaller);
    prompted = caller->expect("Name: ", 5s);
    if (!prompted) std::this_thread::sleep_for(200ms);
  }
  ASSERT_TRUE(prompted) << server_->log();
  caller->line("Alice");
  ASSERT_TRUE(caller->expect("Password: "));
  caller->line("Alice-secret");
  EXPECT_TRUE(caller->expect(kMenuPrompt));
  carol->line("still talking");
  EXPECT_TRUE(bob->expect("From Carol: still talking"));
  EXPECT_GT(silent.calls(), 20);
  std::string log = server_->log();
  EXPECT_GT(lines_holding(log, "gave way: silent at the logon, its line needed"), 0) << log;
  // Each kind of line about one address goes to the log once a minute.
  for (const std::string &a : SilentCallers::addresses(20, 1))
    EXPECT_LE(lines_holding(log, "refused " + a + ": all lines are busy"), 1) << a;
}

// After a failure the attacker's next check waits, even with the right
// password; a caller from another address is not held up.
TEST_F(Abuse, GuessingIsSlowedAndAnotherAddressIsNotHeldUp) {
  ServerOptions o;
  o.more_limits = "logon_delay = 3600\nlogon_delay_max = 3600\n";
  start(o);
  auto attacker = connect(kAttacker);
  ASSERT_TRUE(attacker->give_name_and_password("Alice", "a guess"));
  ASSERT_TRUE(attacker->expect("Sorry, that name or password is not right.\r\nName: "));
  attacker->line("Alice");
  ASSERT_TRUE(attacker->expect("Password: "));
  attacker->line("Alice-secret");
  EXPECT_FALSE(attacker->expect(kMenuPrompt, 1s));
  EXPECT_EQ(attacker->text().substr(attacker->text().rfind("Password: ")), "Password: \r\n");

  auto caller = connect(kCaller);
  EXPECT_TRUE(logs_on(*caller, "Alice", "Alice-secret"));
  EXPECT_TRUE(server_->wait_for_log("(127.0.0.2): logon failed"));
  EXPECT_EQ(server_->log().find("a guess"), std::string::npos);
}

TEST_F(Abuse, AFloodIsHeldBackWithoutLossAndOnlyAFarFasterOneHangsUp) {
  ServerOptions o;
  o.clock_speed = 1;  // flood control runs on the host's clock
  start(o);
  auto bob = join("Bob");
  auto alice = join("Alice");
  ASSERT_TRUE(bob->expect("Alice has joined the channel."));
  std::string pasted;
  for (int i = 1; i <= 12; ++i) pasted += "pasted line " + std::to_string(i) + "\r\n";
  alice->send(pasted);
  for (int i = 1; i <= 12; ++i)
    EXPECT_TRUE(bob->expect("From Alice: pasted line " + std::to_string(i) + "\r\n")) << i;
  alice->line("still here");
  EXPECT_TRUE(bob->expect("From Alice: still here"));

  auto carol = join("Carol");
  std::string flood;
  for (int i = 1; i <= 200; ++i) flood += "flood " + std::to_string(i) + "\r\n";
  carol->send(flood);
  EXPECT_TRUE(carol->expect("Too much input too fast. Goodbye."));
  EXPECT_TRUE(carol->expect_closed());
  EXPECT_TRUE(server_->wait_for_log("hung up: input flood"));
}

TEST_F(Abuse, ASilentCallerIsWarnedBeforeTheIdleHangUp) {
  ServerOptions o;
  o.idle_timeout = 4;
  start(o);
  auto alice = connect(kCaller);
  ASSERT_TRUE(logs_on(*alice, "Alice", "Alice-secret"));
  const std::string warning =
      "\r\n*** You will be disconnected in 2 seconds unless you type something.\r\n";
  ASSERT_TRUE(alice->expect(warning));
  alice->line("");  // input: the clock starts again
  EXPECT_TRUE(alice->expect(warning));
  EXPECT_TRUE(alice->expect("You have been idle too long. Goodbye."));
  EXPECT_TRUE(alice->expect_closed());
  EXPECT_TRUE(server_->wait_for_log("(127.0.0.3) hung up: idle"));
}

int mode_of(const std::filesystem::path &p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// The write lock of the accounts file, held by a connection of the test's
// own as the sysop's sqlite3 or a backup would hold it.
class HeldAccountsFile {
 public:
  explicit HeldAccountsFile(const std::filesystem::path &db) {
    EXPECT_EQ(sqlite3_open(db.c_str(), &db_), SQLITE_OK);
    sqlite3_busy_timeout(db_, 10000);  // while the server records a call
    EXPECT_EQ(sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db_);
  }
  ~HeldAccountsFile() { release(); }
  void release() {
    if (!db_) return;
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
    db_ = nullptr;
  }

 private:
  sqlite3 *db_ = nullptr;
};

// While another program holds the accounts file's write lock for longer
// than a sign-up waits for it: the channel's talk goes on, a caller with
// an account logs on, and the caller signing up is told after a while that
// the accounts are busy and asked again; once the lock is gone he signs up.
TEST_F(Abuse, AHeldAccountsFileHoldsUpOnlyTheSignUpThatNeedsIt) {
  start();
  auto bob = join("Bob");
  auto alice = join("Alice");
  ASSERT_TRUE(bob->expect("Alice has joined the channel."));
  HeldAccountsFile held(server_->dir() / "data" / "accounts.db");
  auto dave = connect(kCaller);
  const std::vector<std::pair<const char *, const char *>> sign_up = {
      {"Your name: ", "Dave"},    {"characters: ", "Dave-secret"},
      {"again: ", "Dave-secret"}, {"(M/F)? ", "M"},
      {"(Y/N)? ", "N"},
  };
  auto signs_up = [&dave, &sign_up] {
    dave->line("new");
    for (auto [prompt, answer] : sign_up) {
      if (auto r = dave->expect(prompt); !r) return r;
      dave->line(answer);
    }
    return ::testing::AssertionSuccess();
  };
  ASSERT_TRUE(dave->expect("Name: "));
  ASSERT_TRUE(signs_up());
  ASSERT_TRUE(dave->expect("Creating your account...\r\n"));
  std::size_t waiting_from = dave->text().size();
  alice->line("while the file is held");
  EXPECT_TRUE(bob->expect("From Alice: while the file is held"));
  EXPECT_EQ(dave->text().size(), waiting_from);  // still waiting meanwhile
  auto carol = connect(kCaller);
  EXPECT_TRUE(logs_on(*carol, "Carol", "Carol-secret"));
  const std::string told =
      "Your account could not be made just now.\r\n"
      "The accounts are busy just now. Please try again shortly.\r\nName: ";
  ASSERT_TRUE(dave->expect("Name: "));
  EXPECT_EQ(dave->text().substr(waiting_from), told);
  EXPECT_TRUE(server_->wait_for_log("accounts file busy, caller asked to try again"));
  held.release();
  ASSERT_TRUE(signs_up());
  EXPECT_TRUE(dave->expect(kMenuPrompt));
}

// Under umask 000, and with a data folder left open to everyone: the
// folder is closed, and the accounts and their journal are the owner's.
TEST(Privileges, TheDataFolderAndTheAccountsAreTheOwnersAloneWhateverTheUmask) {
  TestServer server;
  std::filesystem::path data = server.dir() / "data";
  mode_t before = ::umask(0);
  std::filesystem::create_directory(data);
  ::chmod(data.c_str(), 0777);
  server.add_user("Alice", "Alice-secret");
  server.start();
  ::umask(before);
  TelnetClient alice(server.port(), 0, kCaller);
  ASSERT_TRUE(alice.log_on("Alice", "Alice-secret"));
  std::map<std::string, int> modes;
  for (const char *name : {"", "accounts.db", "accounts.db-wal"})
    modes[name] = mode_of(data / name);
  EXPECT_EQ(modes, (std::map<std::string, int>{
                       {"", 0700}, {"accounts.db", 0600}, {"accounts.db-wal", 0600}}));
  EXPECT_TRUE(server.wait_for_log("data folder " + data.string() +
                                  " was open to other users' writing; now only its owner's"));
  EXPECT_EQ(server.terminate(), 0);
}

}  // namespace
}  // namespace torvanex::e2e
