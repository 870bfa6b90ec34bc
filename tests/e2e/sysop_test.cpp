// What a sysop does to a running host and its data folder: message sources
// edited and removed, and the commands of the console and the control socket.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/telnet_client.h"
#include "tests/support/test_server.h"

namespace torvanex::e2e {
namespace {

namespace fs = std::filesystem;

const fs::path kShipped = fs::path(TORVANEX_BIN).parent_path() / "ZEMTOK.MDF";

using torvanex::testing::read_file;

// The lines of the log that say a message file was compiled, in order.
std::vector<std::string> compiled_lines(const std::string &log) {
  std::vector<std::string> found;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    std::size_t at = line.find(" compiled ");
    if (at != std::string::npos) found.push_back(line.substr(at + 1));
  }
  return found;
}

// Each start compiles exactly when the source it would use is not the one,
// in the version, that the compiled file records: file times play no part.
TEST(MessageFiles, TheCompiledFileFollowsItsSourceEitherWay) {
  TestServer server;
  const fs::path data = server.dir() / "data";
  const fs::path compiled = data / "zemtok.mcv";
  const fs::path edited = data / "ZEMTOK.MDF";
  const std::string shipped_line = "compiled " + kShipped.string() + " into " + compiled.string();
  const std::string edited_line = "compiled " + edited.string() + " into " + compiled.string();
  std::string source = read_file(kShipped);

  auto start_and_stop = [&]() {
    server.start();
    EXPECT_EQ(server.terminate(), 0);
    return compiled_lines(server.log());
  };

  EXPECT_EQ(start_and_stop(), std::vector<std::string>{shipped_line});
  EXPECT_EQ(start_and_stop(), std::vector<std::string>{});

  std::ofstream(edited, std::ios::binary) << source << "\n# the sysop's own copy\n";
  EXPECT_EQ(start_and_stop(), std::vector<std::string>{edited_line});

  // An edit whose file time is older than the compiled file's.
  std::ofstream(edited, std::ios::binary) << source << "\n# an older copy put back\n";
  fs::last_write_time(edited, fs::last_write_time(compiled) - std::chrono::hours(24));
  EXPECT_EQ(start_and_stop(), std::vector<std::string>{edited_line});

  // The sysop's copy removed: the shipped texts are back, though older still.
  fs::remove(edited);
  EXPECT_EQ(start_and_stop(), std::vector<std::string>{shipped_line});
  EXPECT_EQ(start_and_stop(), std::vector<std::string>{});
}

struct Ran {
  int status = -1;
  std::string out;
  std::string err;
  bool operator==(const Ran &) const = default;
};

void PrintTo(const Ran &r, std::ostream *os) {
  *os << "status " << r.status << ", out \"" << r.out << "\", err \"" << r.err << "\"";
}

// `torvanex --config ... WORDS`, its exit status and both outputs.
Ran torvanex(const TestServer &server, const std::string &words) {
  fs::path out = server.dir() / "cmd.out", err = server.dir() / "cmd.err";
  std::string cmd = "'" TORVANEX_BIN "' --config '" + (server.dir() / "torvanex.toml").string() +
                    "' " + words + " >'" + out.string() + "' 2>'" + err.string() + "' </dev/null";
  int raw = std::system(cmd.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(out), read_file(err)};
}

std::unique_ptr<TelnetClient> log_on(const TestServer &server, const std::string &name) {
  auto c = std::make_unique<TelnetClient>(server.port());
  EXPECT_TRUE(c->log_on(name, name + "-secret"));
  return c;
}

// From another shell, through the socket in the data folder: the host's
// answers whole, and what the callers see of them.
TEST(ControlSocket, WhoSayKickAndUserDelReachTheRunningHost) {
  TestServer server;
  server.add_users({"Alice", "Bob", "Sysop Joe"});
  server.start();
  auto alice = log_on(server, "Alice");
  auto bob = log_on(server, "Bob");

  struct stat st {};
  ASSERT_EQ(::stat((server.dir() / "data" / "control.sock").c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  Ran who = torvanex(server, "who");
  EXPECT_EQ(who.status, 0) << who.err;
  EXPECT_EQ(who.out,
            "line  name   where\n"
            "   0  Alice  Main menu\n"
            "   1  Bob    Main menu\n");

  Ran say = torvanex(server, "say 'Back in five'");
  EXPECT_EQ(say.out, "said to 2 callers: Back in five\n");
  EXPECT_TRUE(alice->expect("\r\n*** The Sysop to everyone: Back in five\r\n"));
  EXPECT_TRUE(bob->expect("\r\n*** The Sysop to everyone: Back in five\r\n"));

  Ran kick = torvanex(server, "kick bob");
  EXPECT_EQ(kick.status, 0) << kick.err;
  EXPECT_EQ(kick.out, "disconnected Bob (line 1)\n");
  EXPECT_TRUE(bob->expect("The Sysop has ended your call.\r\n"));
  EXPECT_TRUE(bob->expect_closed());

  Ran nobody = torvanex(server, "kick Zed");
  EXPECT_EQ(nobody.status, 1);
  EXPECT_EQ(nobody.out, "");
  EXPECT_EQ(nobody.err, "nobody named \"Zed\" is on\n");

  Ran del = torvanex(server, "user del alice");
  EXPECT_EQ(del.status, 0) << del.err;
  EXPECT_EQ(del.out, "removed account \"Alice\"\ndisconnected Alice (line 0)\n");
  EXPECT_TRUE(alice->expect_closed());

  EXPECT_TRUE(server.wait_for_log("sysop: disconnected Alice (line 0)"));
  EXPECT_EQ(server.terminate(), 0);
  EXPECT_FALSE(fs::exists(server.dir() / "data" / "control.sock"));
  Ran gone = torvanex(server, "who");
  EXPECT_EQ(gone.status, 1);
  EXPECT_EQ(gone.err, "torvanex who: no host is running with data in " +
                          (server.dir() / "data").string() + "\n");
}

// A sysop logged on under his own "Sysop..." account takes the pages meant
// for the Sysop; the console gets none.
TEST(ControlSocket, ALoggedOnSysopAccountTakesTheSysopsPages) {
  TestServer server;
  server.add_users({"Alice", "Sysop Joe"});
  server.start();
  auto joe = log_on(server, "Sysop Joe");
  auto alice = log_on(server, "Alice");
  alice->line("/p Sysop are you there?");
  EXPECT_TRUE(alice->expect("Sysop Joe"));
  EXPECT_TRUE(joe->expect("are you there?"));
  EXPECT_EQ(server.terminate(), 0);
  EXPECT_EQ(server.log().find("page to the Sysop"), std::string::npos) << server.log();
}

// Shut down from another shell: every caller told, then the host stops.
TEST(ControlSocket, ShutdownWithADelayAndAMessage) {
  TestServer server;
  server.add_user("Alice", "Alice-secret");
  server.start();
  auto alice = log_on(server, "Alice");
  Ran stop = torvanex(server, "shutdown 1 Back at noon.");
  EXPECT_EQ(stop.out, "shutting down in 1 second\n");
  EXPECT_TRUE(alice->expect("\r\n*** The system goes down in 1 second: Back at noon.\r\n"));
  EXPECT_TRUE(alice->expect("\r\nBack at noon.\r\nThe system is going down. Goodbye.\r\n"));
  EXPECT_TRUE(alice->expect_closed());
  EXPECT_TRUE(server.wait_for_log("stopped"));
}

// Root managing the accounts of a host that runs as its own user works as
// that user, so the host can still write its database.
TEST(UserCommands, RootWorksAsTheOwnerOfTheDataFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  TestServer server;
  const fs::path data = server.dir() / "data";
  fs::create_directories(data);
  const uid_t nobody = 65534;
  ASSERT_EQ(::chmod(server.dir().c_str(), 0755), 0);
  ASSERT_EQ(::chown(data.c_str(), nobody, nobody), 0);
  server.add_user("Dana", "Dana-secret");
  struct stat st {};
  ASSERT_EQ(::stat((data / "accounts.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, nobody);
  Ran list = torvanex(server, "user list");
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out,
            "name  class  keys  flags   ansi  echo  sex  charset  ssh-key\n"
            "Dana  4      -     0x0000  no    0     M    auto     -\n");
}

}  // namespace
}  // namespace torvanex::e2e

namespace torvanex::e2e {
namespace {

// The program's version, and serve's options over the configuration: the
// address for every way in, telnet's port, and a port that turns the web
// page on; mistakes refused with one line and status 2.
TEST(CommandLine, VersionAndServesOptionsForAQuickStart) {
  TestServer plain;
  EXPECT_EQ(torvanex(plain, "--version"), (Ran{0, "torvanex " TORVANEX_VERSION "\n", ""}));

  // The page is served only by a build that made it (one with Node.js).
  if (TORVANEX_WEB_PAGE) {
    ServerOptions o;
    o.config =
        "[server]\ndata_dir = \"data\"\n[telnet]\nenabled = false\nlisten = \"192.0.2.1\"\n"
        "port = 1\n";
    o.serve_args = {"--listen", "127.0.0.1", "--port", "0", "--web-port", "0"};
    TestServer server(o);
    server.start();
    // start() returns at telnet's line; the web's follows it.
    ASSERT_TRUE(server.wait_for_log("web listening on 127.0.0.1:"));
    const fs::path data = server.dir() / "data";
    std::vector<std::string> lines = log_lines(server.log());
    ASSERT_EQ(lines.size(), 4u) << server.log();
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3),
              (std::vector<std::string>{
                  "data in " + data.string(),
                  "compiled " + kShipped.string() + " into " + (data / "zemtok.mcv").string(),
                  "listening on 127.0.0.1:" + std::to_string(server.port()),
              }));
    EXPECT_EQ(lines[3].rfind("web listening on 127.0.0.1:", 0), 0u) << lines[3];
    EXPECT_EQ(server.terminate(), 0);
  }

  struct Case {
    std::string words;
    std::string err;
  };
  const Case refused[] = {
      {"serve --port 70000",
       "torvanex serve: --port takes a port from 0 to 65535, not \"70000\"\n"},
      {"serve --ssh-port x",
       "torvanex serve: --ssh-port takes a port from 0 to 65535, not \"x\"\n"},
      {"serve --web-port", "torvanex serve: --web-port needs a value\n"},
      {"serve --prot 1", "torvanex serve: unknown option \"--prot\"\n"},
  };
  for (const Case &c : refused) EXPECT_EQ(torvanex(plain, c.words), (Ran{2, "", c.err}));
}

// The configuration's least password for callers is what the sysop's
// commands warn below.
TEST(CommandLine, UserAddWarnsOfAPasswordShorterThanCallersMayChoose) {
  ServerOptions o;
  o.config = "[server]\ndata_dir = \"data\"\n[callers]\nmin_password = 12\n";
  TestServer server(o);
  fs::path out = server.dir() / "out", err = server.dir() / "err";
  std::string cmd = "printf 'eleven char\\n' | '" TORVANEX_BIN "' --config '" +
                    (server.dir() / "torvanex.toml").string() + "' user add 'Sysop Joe' >'" +
                    out.string() + "' 2>'" + err.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(read_file(out), "added account \"Sysop Joe\"\n");
  EXPECT_EQ(read_file(err),
            "torvanex user: warning: the password is shorter than the 12 bytes callers must "
            "choose (callers.min_password)\n");
}

// A host that takes the connection but never answers (stopped, or stuck)
// does not hold the sysop's shell: the command gives up with one line.
TEST(CommandLine, AControlCommandGivesUpOnAHostThatDoesNotAnswer) {
  TestServer server;
  const fs::path data = server.dir() / "data", socket_path = data / "control.sock";
  fs::create_directories(data);
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 4), 0);  // accepted by the kernel, never by anyone
  EXPECT_EQ(torvanex(server, "who"),
            (Ran{1, "",
                 "torvanex who: cannot reach the host at " + socket_path.string() +
                     ": it did not answer within 5 seconds\n"}));
  ::close(fd);
}

}  // namespace
}  // namespace torvanex::e2e
