// Started as root with server.user set, the server binds, hands its data
// folder to that user and runs as him: callers still log on and sign up, and
// nothing of the process, nor of its password helpers, is root's any more.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/telnet_client.h"
#include "tests/support/test_server.h"

namespace torvanex::e2e {
namespace {

namespace fs = std::filesystem;

// The real, effective, saved and file-system ids of a process, as
// /proc/PID/status lists them ("Uid:" or "Gid:").
std::string ids(pid_t pid, const std::string &which) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(which, 0) == 0) {
      std::istringstream words(line.substr(which.size()));
      std::string all, id;
      while (words >> id) all += (all.empty() ? "" : " ") + id;
      return all;
    }
  return {};
}

// The server's password helpers, by what ps shows of them.
std::vector<pid_t> password_helpers(pid_t server) {
  std::vector<pid_t> found;
  for (const auto &e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(e.path() / "stat"), cmdline(e.path() / "cmdline");
    std::string line, words;
    std::getline(stat, line);
    std::getline(cmdline, words, '\n');
    std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;  // gone meanwhile
    std::istringstream fields(line.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    fields >> state >> parent;
    if (parent == server && words == std::string("torvanex\0password-helper\0", 25))
      found.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return found;
}

TEST(Privileges, StartedAsRootTheServerRunsAsTheConfiguredUser) {
  const passwd *nobody = getpwnam("nobody");
  if (geteuid() != 0 || !nobody) GTEST_SKIP() << "needs root and a user \"nobody\"";
  const std::string uid = std::to_string(nobody->pw_uid);
  const std::string gid = std::to_string(nobody->pw_gid);

  ServerOptions o;
  o.config =
      "[server]\nlisten = \"127.0.0.1\"\nport = 0\nlines = 4\ndata_dir = \"data\"\n"
      "user = \"nobody\"\n";
  TestServer server(o);
  // The user must be able to reach his data folder.
  fs::permissions(server.dir(),
                  fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  server.add_user("Alice", "Alice-secret");
  server.start();
  ASSERT_TRUE(server.wait_for_log("running as nobody")) << server.log();
  EXPECT_EQ(ids(server.pid(), "Uid:"), uid + " " + uid + " " + uid + " " + uid);
  EXPECT_EQ(ids(server.pid(), "Gid:"), gid + " " + gid + " " + gid + " " + gid);
  struct stat db {};
  ASSERT_EQ(stat((server.dir() / "data" / "accounts.db").c_str(), &db), 0);
  EXPECT_EQ(db.st_uid, nobody->pw_uid);

  // A logon reads the accounts; a sign-up writes them.
  TelnetClient alice(server.port());
  ASSERT_TRUE(alice.log_on("Alice", "Alice-secret"));
  TelnetClient dora(server.port());
  ASSERT_TRUE(dora.expect("Name: "));
  dora.line("new");
  ASSERT_TRUE(dora.expect("Your name: "));
  dora.line("Dora");
  ASSERT_TRUE(dora.expect(": "));
  dora.line("dora-pass");
  ASSERT_TRUE(dora.expect("Type it again: "));
  dora.line("dora-pass");
  ASSERT_TRUE(dora.expect("(M/F)? "));
  dora.line("F");
  ASSERT_TRUE(dora.expect("(Y/N)? "));
  dora.line("n");
  EXPECT_TRUE(dora.expect("Main menu, your choice: ")) << server.log();
  // The checks and the hashing were done by helpers running as the same user.
  std::vector<pid_t> helpers = password_helpers(server.pid());
  EXPECT_FALSE(helpers.empty());
  for (pid_t helper : helpers) {
    EXPECT_EQ(ids(helper, "Uid:"), uid + " " + uid + " " + uid + " " + uid);
    EXPECT_EQ(ids(helper, "Gid:"), gid + " " + gid + " " + gid + " " + gid);
  }
  EXPECT_EQ(server.terminate(), 0) << server.log();
  for (pid_t helper : helpers) EXPECT_FALSE(fs::exists("/proc/" + std::to_string(helper)));
}

TEST(Privileges, AUserThatCannotBeTakenRefusesTheStart) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  for (const char *user : {"no-such-user-here", "root"}) {
    ServerOptions o;
    o.config = std::string("[server]\nlisten = \"127.0.0.1\"\nport = 0\ndata_dir = \"data\"\n") +
               "user = \"" + user + "\"\n";
    TestServer server(o);
    EXPECT_EQ(server.run_to_exit(), 1) << user;
  }
}

}  // namespace
}  // namespace torvanex::e2e
