// Started as root with server.user set, the server binds, hands its data
// folder to that user and runs as him: callers still log on and sign up, and
// nothing of the process, nor of its password helpers, is root's any more.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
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
      "user = \"nobody\"\n[limits]\npassword_workers = 2\n";
  TestServer server(o);
  // The user must be able to reach his data folder.
  fs::permissions(server.dir(),
                  fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  server.add_user("Alice", "Alice-secret");
  server.start();
  ASSERT_TRUE(server.wait_for_log("running as nobody")) << server.log();
  // Before the first caller, every worker's helper runs, as the user.
  std::vector<pid_t> ready = password_helpers(server.pid());
  EXPECT_EQ(ready.size(), 2u);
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
  EXPECT_EQ(helpers, ready);
  for (pid_t helper : helpers) {
    EXPECT_EQ(ids(helper, "Uid:"), uid + " " + uid + " " + uid + " " + uid);
    EXPECT_EQ(ids(helper, "Gid:"), gid + " " + gid + " " + gid + " " + gid);
  }
  EXPECT_EQ(server.terminate(), 0) << server.log();
  for (pid_t helper : helpers) EXPECT_FALSE(fs::exists("/proc/" + std::to_string(helper)));
}

// A folder of the test's own that the user may pass through, with a
// configuration whose data folder is `data_dir` (relative to it).
ServerOptions run_as_nobody(const std::string &data_dir, const std::string &more = "") {
  ServerOptions o;
  o.config = "[server]\nlisten = \"127.0.0.1\"\nport = 0\nlines = 4\ndata_dir = \"" + data_dir +
             "\"\nuser = \"nobody\"\n" + more;
  return o;
}

void let_through(const fs::path &dir) {
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
}

uid_t owner(const fs::path &p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

std::string shipped_source() {
  std::ifstream in(fs::path(TORVANEX_BIN).parent_path() / "ZEMTOK.MDF", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The log up to and including its "listening on" line.
std::vector<std::string> start_up_lines(const std::string &log) {
  std::vector<std::string> lines = log_lines(log);
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].rfind("listening on ", 0) == 0) lines.resize(i + 1);
  return lines;
}

// A message source in the user's data folder is his to write: compiling it
// is his work too, and root hands over nothing that was there before.
TEST(Privileges, AMessageSourceTheUserCouldPlantIsCompiledByTheUser) {
  const passwd *nobody = getpwnam("nobody");
  if (geteuid() != 0 || !nobody) GTEST_SKIP() << "needs root and a user \"nobody\"";
  TestServer server(run_as_nobody("data"));
  let_through(server.dir());
  const fs::path data = server.dir() / "data";
  fs::create_directory(data);
  ASSERT_EQ(::chown(data.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  std::ofstream(data / "ZEMTOK.MDF", std::ios::binary) << shipped_source();
  ASSERT_EQ(::chown((data / "ZEMTOK.MDF").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  // Root's own things in the folder, a link out of it and a second name of
  // a file elsewhere: none of them changes hands.
  std::ofstream(data / "notes.txt") << "root's\n";
  std::ofstream(server.dir() / "elsewhere") << "root's\n";
  fs::create_symlink(server.dir() / "elsewhere", data / "link");
  fs::create_hard_link(server.dir() / "elsewhere", data / "second-name");

  server.start();
  EXPECT_EQ(
      start_up_lines(server.log()),
      (std::vector<std::string>{
          "running as nobody",
          "data in " + data.string(),
          "compiled " + (data / "ZEMTOK.MDF").string() + " into " + (data / "zemtok.mcv").string(),
          "listening on 127.0.0.1:" + std::to_string(server.port()),
      }));
  for (const char *made : {"zemtok.mcv", "accounts.db", "control.sock"})
    EXPECT_EQ(owner(data / made), nobody->pw_uid) << made;
  for (const char *kept : {"notes.txt", "link", "second-name"})
    EXPECT_EQ(owner(data / kept), 0u) << kept;
  EXPECT_EQ(owner(server.dir() / "elsewhere"), 0u);
  EXPECT_EQ(server.terminate(), 0) << server.log();
}

// Each file the server reads from its data folder, made root's alone: root
// could read it, the user cannot, so the start stops at that file.
TEST(Privileges, NothingInTheDataFolderIsReadBeforeRootIsGivenUp) {
  const passwd *nobody = getpwnam("nobody");
  if (geteuid() != 0 || !nobody) GTEST_SKIP() << "needs root and a user \"nobody\"";
  struct Case {
    std::string file;
    std::string more_config;
    std::string refusal;  // the last line, with D for the data folder
  };
  const std::vector<Case> cases = {
      {"ZEMTOK.MDF", "", "torvanex: cannot read message file D/ZEMTOK.MDF"},
      {"accounts.db", "",
       "torvanex: accounts database: D/accounts.db: unable to open database file"},
      {"ssh_host_ed25519_key", "[ssh]\nenabled = true\nport = 0\n",
       "torvanex: cannot read ssh host key D/ssh_host_ed25519_key: Permission denied"},
  };
  for (const Case &c : cases) {
    TestServer server(run_as_nobody("data", c.more_config));
    let_through(server.dir());
    const fs::path data = server.dir() / "data";
    fs::create_directory(data);
    ASSERT_EQ(::chown(data.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    std::ofstream(data / c.file) << "root's alone\n";
    fs::permissions(data / c.file, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(server.run_to_exit(), 1) << c.file;
    std::vector<std::string> lines = log_lines(server.log());
    ASSERT_FALSE(lines.empty()) << c.file;
    std::string refusal = c.refusal;
    refusal.replace(refusal.find('D'), 1, data.string());
    EXPECT_EQ(lines.front(), "running as nobody") << c.file;
    EXPECT_EQ(lines.back(), refusal) << server.log();
  }
}

// Root makes a missing data folder for the user, the folders above it for
// itself; one that is there already and not the user's is refused, and
// where the way to it is the user's, root makes nothing there at all.
TEST(Privileges, RootMakesOnlyAMissingDataFolderAndOnlyWhereTheWayIsRoots) {
  const passwd *nobody = getpwnam("nobody");
  if (geteuid() != 0 || !nobody) GTEST_SKIP() << "needs root and a user \"nobody\"";
  {
    TestServer server(run_as_nobody("srv/bbs/data"));
    let_through(server.dir());
    server.start();
    const fs::path data = server.dir() / "srv" / "bbs" / "data";
    EXPECT_EQ(start_up_lines(server.log()),
              (std::vector<std::string>{
                  "made data folder " + data.string() +
                      " for nobody (and the folders above it, for root)",
                  "running as nobody",
                  "data in " + data.string(),
                  "compiled " + (fs::path(TORVANEX_BIN).parent_path() / "ZEMTOK.MDF").string() +
                      " into " + (data / "zemtok.mcv").string(),
                  "listening on 127.0.0.1:" + std::to_string(server.port()),
              }));
    EXPECT_EQ(owner(data), nobody->pw_uid);
    EXPECT_EQ(owner(data.parent_path()), 0u);
    EXPECT_EQ(fs::status(data.parent_path()).permissions(),
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                  fs::perms::others_read | fs::perms::others_exec);
    EXPECT_EQ(server.terminate(), 0);
  }
  {
    TestServer server(run_as_nobody("data"));
    let_through(server.dir());
    const fs::path data = server.dir() / "data";
    fs::create_directory(data);
    EXPECT_EQ(server.run_to_exit(), 1);
    EXPECT_EQ(log_lines(server.log()),
              (std::vector<std::string>{"torvanex: data folder " + data.string() +
                                        " is not nobody's; give it to him (chown -R nobody " +
                                        data.string() +
                                        ") or name a folder that does not exist "
                                        "yet"}));
    EXPECT_EQ(owner(data), 0u);
  }
  {
    // The user's own folder, with a link he laid to a folder of root's.
    TestServer server(run_as_nobody("spool/link/data"));
    let_through(server.dir());
    const fs::path spool = server.dir() / "spool", secret = server.dir() / "secret";
    fs::create_directory(spool);
    fs::create_directory(secret);
    ASSERT_EQ(::chown(spool.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    fs::create_symlink(secret, spool / "link");
    EXPECT_EQ(server.run_to_exit(), 1);
    EXPECT_EQ(
        log_lines(server.log()),
        (std::vector<std::string>{"running as nobody", "torvanex: cannot create data folder " +
                                                           (spool / "link" / "data").string() +
                                                           ": Permission denied"}));
    EXPECT_FALSE(fs::exists(secret / "data"));
  }
}

// Root's `torvanex user` with server.user set works as that user, making
// his data folder for him as the server would: the accounts are his.
TEST(Privileges, RootsUserCommandsWorkAsTheConfiguredUser) {
  const passwd *nobody = getpwnam("nobody");
  if (geteuid() != 0 || !nobody) GTEST_SKIP() << "needs root and a user \"nobody\"";
  TestServer server(run_as_nobody("data"));
  let_through(server.dir());
  const fs::path data = server.dir() / "data", out = server.dir() / "out",
                 err = server.dir() / "err";
  std::string cmd = "printf 'Dana-secret\\n' | '" TORVANEX_BIN "' --config '" +
                    (server.dir() / "torvanex.toml").string() + "' user add Dana >'" +
                    out.string() + "' 2>'" + err.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  auto text = [](const fs::path &p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  EXPECT_EQ(text(out), "added account \"Dana\"\n");
  EXPECT_EQ(text(err), "torvanex user: made data folder " + data.string() + " for nobody\n");
  EXPECT_EQ(owner(data), nobody->pw_uid);
  EXPECT_EQ(owner(data / "accounts.db"), nobody->pw_uid);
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
