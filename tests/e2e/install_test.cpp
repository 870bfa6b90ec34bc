// `cmake --install` into a scratch prefix, and the installed host started
// from there with nothing but its own files: it finds its module, message
// source, configuration and data folder, and serves a telnet caller.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/pty_process.h"
#include "tests/support/server_process.h"
#include "tests/support/telnet_client.h"
#include "tests/support/temp_dir.h"

namespace torvanex::e2e {
namespace {

namespace fs = std::filesystem;

using torvanex::testing::read_file;

// Gives the command's exit status, or -1 when it did not exit by itself, for example when a signal
// ended it, so a crash can't pass for the 0 the tests expect.
int shell(const std::string &command) {
  int raw = std::system(command.c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

class Installed : public ::testing::Test {
 protected:
  TempDir temp_{"torvanex-install"};
  // Bound to `temp_`, so it has to stay declared after it: members are initialized in declaration
  // order.
  const fs::path &prefix_ = temp_.path();
};

TEST_F(Installed, TheInstalledHostStartsFromItsPrefixAndServes) {
  // The single quotes keep paths with spaces whole. Only standard output goes to the log, which is
  // read back if the install fails; errors still reach the test's own output.
  ASSERT_EQ(shell("'" TORVANEX_CMAKE "' --install '" TORVANEX_BUILD_DIR "' --prefix '" +
                  prefix_.string() + "' >'" + (prefix_ / "install.log").string() + "'"),
            0)
      << read_file(prefix_ / "install.log");
  // The log lies inside the prefix and would otherwise turn up as an extra file in the listing
  // below.
  fs::remove(prefix_ / "install.log");

  std::vector<std::string> files;
  // Directories are left out, so the empty data folder can't show up here and gets its own check
  // further down.
  for (const auto &e : fs::recursive_directory_iterator(prefix_))
    if (!e.is_directory()) files.push_back(fs::relative(e.path(), prefix_).string());
  // The iteration order is unspecified. `expected` is written in byte order, where "ZEMTOK.MDF"
  // sorts before "web/", so the page's files can simply be appended.
  std::sort(files.begin(), files.end());
  std::vector<std::string> expected = {
      "bin/torvanex",
      "etc/torvanex/torvanex.toml",
      "lib/systemd/system/torvanex.service",
      "lib/sysusers.d/torvanex.conf",
      "lib/torvanex/libtorvanex_core.so",
      "lib/torvanex/telecon.so",
      "share/doc/torvanex/callers.md",
      "share/doc/torvanex/message-files.md",
      "share/doc/torvanex/sysop.md",
      "share/torvanex/ZEMTOK.MDF",
  };
  // The browser page, unless this build had no Node.js to fetch its scripts.
  if (TORVANEX_WEB_PAGE)
    for (const char *page : {"addon-fit.js", "index.html", "terminal.js", "xterm.css", "xterm.js"})
      expected.push_back(std::string("share/torvanex/web/") + page);
  EXPECT_EQ(files, expected);
  EXPECT_TRUE(fs::is_directory(prefix_ / "var" / "lib" / "torvanex"));

  // The unit runs the installed program as its own user, fenced in.
  std::string unit = read_file(prefix_ / "lib/systemd/system/torvanex.service");
  // Whole lines are compared, not substrings: "CapabilityBoundingSet=" must have nothing after it,
  // and a search in the text would also accept a line that lists capabilities.
  std::vector<std::string> settings;
  std::istringstream lines(unit);
  for (std::string l; std::getline(lines, l);) settings.push_back(l);
  for (const std::string &wanted :
       {"ExecStart=" + prefix_.string() + "/bin/torvanex serve --config " + prefix_.string() +
            "/etc/torvanex/torvanex.toml",
        std::string("User=torvanex"), std::string("NoNewPrivileges=yes"),
        std::string("ProtectSystem=strict"), std::string("PrivateTmp=yes"),
        "ReadWritePaths=" + prefix_.string() + "/var/lib/torvanex",
        std::string("CapabilityBoundingSet=")})
    EXPECT_NE(std::find(settings.begin(), settings.end(), wanted), settings.end()) << wanted;

  // The documented configuration as installed, on a free port: the host
  // reads it without being told where it is.
  fs::path conf = prefix_ / "etc/torvanex/torvanex.toml";
  std::string text = read_file(conf);
  // The newlines on both sides match only a complete line, not a commented-out one. They count in
  // the length replaced: 1 + 11 + 1 = 13.
  std::size_t at = text.find("\nport = 2323\n");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 13, "\nport = 0\n");
  // The temporary stream is closed at the end of this statement, so the new text is in the file
  // before the host reads it.
  std::ofstream(conf) << text;

  const std::string bin = (prefix_ / "bin" / "torvanex").string();
  // The pipeline's status is that of its last command, so this checks `user add`, not `printf`.
  ASSERT_EQ(shell("printf 'Alice-secret\\n' | '" + bin + "' user add Alice >/dev/null"), 0);
  PtyProcess host({bin, "serve"}, prefix_);
  const std::string listening = "listening on 127.0.0.1:";
  ASSERT_TRUE(host.expect(listening)) << host.output();
  // The port's digits come after the text just matched, so the line's end is awaited before the
  // output is copied and parsed.
  ASSERT_TRUE(host.expect("\n"));
  std::string log = host.output();
  // The terminal turns "\n" into "\r\n"; matching it also makes sure the path ends there.
  EXPECT_NE(log.find("data in " + (prefix_ / "var/lib/torvanex").string() + "\r\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("compiled " + (prefix_ / "share/torvanex/ZEMTOK.MDF").string()),
            std::string::npos)
      << log;
  int port = torvanex::testing::listening_port(log);

  TelnetClient alice(port);
  ASSERT_TRUE(alice.log_on("Alice", "Alice-secret"));
  alice.line("/p Sysop hello from the installed host");
  EXPECT_TRUE(host.expect("page to the Sysop from Alice (line 0): hello from the installed host"));

  fs::path who = prefix_ / "who.out";
  // Runs as a second process while the host is up and Alice is still connected, so exactly her row
  // must follow the heading.
  EXPECT_EQ(shell("'" + bin + "' who >'" + who.string() + "'"), 0);
  EXPECT_EQ(read_file(who), "line  name   where\n   0  Alice  Main menu\n");
  // Alice is still on her line when the signal arrives, and the host must exit with status 0 all
  // the same.
  EXPECT_EQ(host.finish(SIGTERM), 0) << host.output();
}

}  // namespace
}  // namespace torvanex::e2e
