// The ways in as the configuration names them: [telnet], [ssh], [web], the
// older [server] names of telnet's address and port, and the refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "torvanex/server/program/config.h"

namespace torvanex::server {
namespace {

// The text is parsed as if read from /etc/bbs/torvanex.toml. That folder is the base for relative
// paths, so "keys/host" comes out as "/etc/bbs/keys/host" below.
ServerConfig parse(const std::string &text) {
  return parse_config(text, "/etc/bbs/torvanex.toml", "/opt/bbs/bin");
}

TEST(FrontEndConfig, DefaultsAndEverySetting) {
  // Empty text gives the plain defaults: telnet alone is on, and it listens on loopback.
  ServerConfig d = parse("");
  EXPECT_TRUE(d.telnet.enabled);
  EXPECT_EQ(d.telnet.listen, "127.0.0.1");
  EXPECT_EQ(d.telnet.port, 2323);
  EXPECT_FALSE(d.ssh.enabled);
  EXPECT_EQ(d.ssh.port, 2222);
  EXPECT_TRUE(d.ssh.host_key.empty());  // the data folder's, decided at start
  EXPECT_FALSE(d.web.enabled);
  EXPECT_EQ(d.web.port, 8080);
  EXPECT_EQ(d.web.trusted_proxy, "");

  // [web] leaves out listen on purpose, so its default must survive while its neighbours are set.
  // Port 0 is accepted as the lowest value of the range.
  ServerConfig c = parse(
      "[telnet]\nenabled = false\nlisten = \"0.0.0.0\"\nport = 23\n"
      "[ssh]\nenabled = true\nlisten = \"::\"\nport = 22\nhost_key = \"keys/host\"\n"
      "[web]\nenabled = true\nport = 0\ntrusted_proxy = \"127.0.0.1\"\n");
  EXPECT_FALSE(c.telnet.enabled);
  EXPECT_EQ(c.telnet.listen, "0.0.0.0");
  EXPECT_EQ(c.telnet.port, 23);
  EXPECT_TRUE(c.ssh.enabled);
  EXPECT_EQ(c.ssh.listen, "::");
  EXPECT_EQ(c.ssh.port, 22);
  EXPECT_EQ(c.ssh.host_key, "/etc/bbs/keys/host");
  EXPECT_TRUE(c.web.enabled);
  EXPECT_EQ(c.web.listen, "127.0.0.1");
  EXPECT_EQ(c.web.port, 0);
  EXPECT_EQ(c.web.trusted_proxy, "127.0.0.1");

  // Without a [telnet] section, the [server] names fill telnet's own fields.
  ServerConfig old = parse("[server]\nlisten = \"0.0.0.0\"\nport = 2300\n");
  EXPECT_EQ(old.telnet.listen, "0.0.0.0");
  EXPECT_EQ(old.telnet.port, 2300);
}

TEST(FrontEndConfig, MistakesNameTheKey) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Keys are checked by section, so host_key, good in [ssh], is unknown in [telnet]. Whole
  // messages are compared, so rewording one in the parser means changing it here too.
  const std::vector<Case> cases = {
      {"[server]\nport = 2300\n[telnet]\nport = 23\n",
       "configuration: server.port: telnet's port is set in [telnet]; remove it from [server]"},
      {"[ssh]\nenabled = 1\n", "configuration: ssh.enabled: expected true or false"},
      {"[ssh]\nport = 70000\n", "configuration: ssh.port: must be from 0 to 65535"},
      {"[ssh]\nhost_key = \"\"\n", "configuration: ssh.host_key: must not be empty"},
      {"[web]\nproxy = \"x\"\n", "configuration: web.proxy: unknown key"},
      {"[web]\ntrusted_proxy = \"proxy.example\"\n",
       "configuration: web.trusted_proxy: must be an IPv4 or IPv6 address (or empty)"},
      {"[telnet]\nhost_key = \"x\"\n", "configuration: telnet.host_key: unknown key"},
  };
  for (const Case &c : cases) {
    try {
      // Parsing must throw; returning is recorded as a failure, and the loop still goes on to the
      // remaining cases.
      parse(c.text);
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const ConfigError &e) {
      EXPECT_EQ(std::string(e.what()), c.error) << c.text;
    }
  }
}

}  // namespace
}  // namespace torvanex::server
