// The configuration and the program's layout: where data lives for a build
// tree, an installed host and a program on its own, and the one line a
// mistyped key gets.
#include "torvanex/server/program/config.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace torvanex::server {
namespace {

namespace fs = std::filesystem;

// layout_for is given the folder the program runs from and picks the layout from what surrounds
// it. The scratch tree offers two of the three cases: usr/bin has lib/torvanex beside it, while
// alone has no such neighbour.
TEST(Layout, EachPlaceKeepsItsDataWhereACleanRebuildDoesNotReach) {
  TempDir scratch("torvanex-config");
  fs::create_directories(scratch.path() / "usr" / "bin");
  fs::create_directories(scratch.path() / "usr" / "lib" / "torvanex");
  fs::create_directories(scratch.path() / "alone");

  // The data folder hangs off the source tree while the modules sit among the build's own
  // binaries, so deleting the build folder takes no data with it.
  Layout build = layout_for(TORVANEX_BUILD_BIN_DIR);
  EXPECT_FALSE(build.installed);
  EXPECT_EQ(build.data_dir, fs::path(TORVANEX_SOURCE_DIR) / "data");
  EXPECT_EQ(build.module_dir, fs::path(TORVANEX_BUILD_BIN_DIR));
  // No value here means that nothing is read unless a file is named, which leaves the built-in
  // settings in force.
  EXPECT_EQ(build.default_config, std::nullopt);

  const fs::path prefix = scratch.path() / "usr";
  Layout installed = layout_for(prefix / "bin");
  EXPECT_TRUE(installed.installed);
  EXPECT_EQ(installed.data_dir, prefix / "var" / "lib" / "torvanex");
  EXPECT_EQ(installed.module_dir, prefix / "lib" / "torvanex");
  EXPECT_EQ(installed.shipped_dir, prefix / "share" / "torvanex");
  EXPECT_EQ(installed.default_config, prefix / "etc" / "torvanex" / "torvanex.toml");

  // The data folder is a sibling of the program's folder, not a child: a program in
  // <scratch>/alone keeps its data in <scratch>/data, yet looks for modules right beside itself.
  Layout alone = layout_for(scratch.path() / "alone");
  EXPECT_FALSE(alone.installed);
  EXPECT_EQ(alone.data_dir, scratch.path() / "data");
  EXPECT_EQ(alone.module_dir, scratch.path() / "alone");
}

TEST(Layout, AnInstalledHostReadsItsSystemConfigurationUnlessGivenOne) {
  TempDir scratch("torvanex-config");
  const fs::path prefix = scratch.path() / "opt";
  fs::create_directories(prefix / "bin");
  fs::create_directories(prefix / "lib" / "torvanex");
  fs::create_directories(prefix / "etc" / "torvanex");
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before load_config opens it.
  std::ofstream(prefix / "etc" / "torvanex" / "torvanex.toml") << "[server]\nport = 2424\n";
  std::ofstream(scratch.path() / "mine.toml") << "[server]\nport = 2525\n";

  // The prefix's own file stays in place for both of the first two calls, so 2525 shows that a
  // named file wins over it. The build tree has no default file, and 2323 is the built-in port.
  EXPECT_EQ(load_config(std::nullopt, prefix / "bin").telnet.port, 2424);
  EXPECT_EQ(load_config(scratch.path() / "mine.toml", prefix / "bin").telnet.port, 2525);
  EXPECT_EQ(load_config(std::nullopt, TORVANEX_BUILD_BIN_DIR).telnet.port, 2323);
}

TEST(Config, AnUnknownKeyNamesTheNearestKnownOne) {
  TempDir scratch("torvanex-config");
  struct Case {
    std::string file;
    std::string says;
  };
  // A suggestion carries its section, as in "server.port" for prot, and DATA_DIR still finds
  // data_dir though no letter matches in case. Nothing known is close to colours, so its message
  // ends without a suggestion.
  const std::vector<Case> cases = {
      {"[limit]\n", "configuration: limit: unknown key (did you mean \"limits\"?)"},
      {"[server]\nprot = 1\n",
       "configuration: server.prot: unknown key (did you mean \"server.port\"?)"},
      {"[limits]\nidle_timeuot = 1\n",
       "configuration: limits.idle_timeuot: unknown key (did you mean \"limits.idle_timeout\"?)"},
      {"[server]\nDATA_DIR = \"x\"\n",
       "configuration: server.DATA_DIR: unknown key (did you mean \"server.data_dir\"?)"},
      {"[colours]\n", "configuration: colours: unknown key"},
  };
  for (const Case &c : cases) {
    fs::path file = scratch.path() / "t.toml";
    // Opening the stream truncates t.toml, so each round reads its own text and nothing from the
    // case before.
    std::ofstream(file) << c.file;
    // Stays empty when load_config throws nothing, so a key accepted by mistake fails the
    // comparison below.
    std::string said;
    try {
      load_config(file, TORVANEX_BUILD_BIN_DIR);
    } catch (const ConfigError &e) {
      said = e.what();
    }
    EXPECT_EQ(said, c.says) << c.file;
  }
}

// The metrics page is off unless asked for, on this machine alone when on,
// and served by the web front end when given its port.
TEST(Config, TheMetricsPageIsOffUntilEnabledAndLoopbackWhenOn) {
  TempDir scratch("torvanex-config");
  struct Case {
    std::string file;
    std::string says;  // the listener, "web" when shared, or the error
  };
  const std::vector<Case> cases = {
      {"", "off"},
      {"[metrics]\nenabled = true\n", "127.0.0.1:9789"},
      {"[metrics]\nenabled = true\nport = 9100\n", "127.0.0.1:9100"},
      {"[web]\nenabled = true\nport = 8080\n[metrics]\nenabled = true\nport = 8080\n", "web"},
      // Both on any free port: two ports, not one.
      {"[web]\nenabled = true\nport = 0\n[metrics]\nenabled = true\nport = 0\n", "127.0.0.1:0"},
      {"[web]\nenabled = true\nport = 8080\n[metrics]\nenabled = true\nport = 8080\n"
       "listen = \"0.0.0.0\"\n",
       "configuration: metrics.listen: shares the web front end's port, so must be web.listen "
       "(\"127.0.0.1\")"},
      {"[metrics]\nenable = true\n",
       "configuration: metrics.enable: unknown key (did you mean \"metrics.enabled\"?)"},
  };
  for (const Case &c : cases) {
    fs::path file = scratch.path() / "t.toml";
    std::ofstream(file) << c.file;
    std::string said;
    try {
      ServerConfig cfg = load_config(file, TORVANEX_BUILD_BIN_DIR);
      // The order matters: a page that is off still has a listen address and port, so enabled is
      // asked first, and sharing comes before the page's own address is spelled out.
      said = !cfg.metrics.enabled ? "off"
             : metrics_on_web_port(cfg)
                 ? "web"
                 : cfg.metrics.listen + ":" + std::to_string(cfg.metrics.port);
    } catch (const ConfigError &e) {
      // Errors land in the same string as results, so a row that expects a listener but is refused
      // prints the reason in its failure.
      said = e.what();
    }
    EXPECT_EQ(said, c.says) << c.file;
  }
}

}  // namespace
}  // namespace torvanex::server
