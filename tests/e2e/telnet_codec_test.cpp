// The telnet codec without a socket: what the client's bytes carry, what
// the server answers, and how the host's bytes go on the wire.
#include "torvanex/server/ways_in/telnet_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace torvanex::server {
namespace {

const std::string IAC = "\xff", WILL = "\xfb", WONT = "\xfc", DO = "\xfd", DONT = "\xfe",
                  SB = "\xfa", SE = "\xf0";
const std::string ECHO_ = "\x01", SGA = "\x03", TTYPE = "\x18", NAWS = "\x1f";

struct Case {
  const char *what;
  std::vector<std::string> batches;  // fed one receive() each
  std::string chars;                 // every batch's characters together
  std::string replies;               // wire bytes the server answered with
};

TEST(TelnetCodec, DecodesLineEndsOptionsAndReplies) {
  const std::vector<Case> cases = {
      {"each line end is one CR",
       {"a\r\nb\r", std::string("\0c\nd\r", 5), "\ne"},
       "a\rb\rc\rd\re",
       ""},
      {"IAC IAC is the byte 255", {"x" + IAC + IAC + "y"}, "x\xffy", ""},
      {"a keepalive carries nothing", {IAC + "\xf1"}, "", ""},
      {"WILL TTYPE is taken and answered with SEND",
       {IAC + WILL + TTYPE},
       "",
       IAC + DO + TTYPE + IAC + SB + TTYPE + "\x01" + IAC + SE},
      {"an unknown option is refused", {IAC + WILL + "\xc8"}, "", IAC + DONT + "\xc8"},
      {"DO for an unknown option is refused", {IAC + DO + "\xc8"}, "", IAC + WONT + "\xc8"},
  };
  for (const Case &c : cases) {
    std::string wire;
    TelnetCodec codec(wire);
    TelnetCodec::Input in;
    std::string chars;
    for (const std::string &b : c.batches) {
      codec.receive(b, in);
      EXPECT_FALSE(in.error) << c.what;
      chars += in.chars;
    }
    EXPECT_EQ(chars, c.chars) << c.what;
    EXPECT_EQ(wire, c.replies) << c.what;
  }
}

TEST(TelnetCodec, ReportsWindowSizeAndTerminalType) {
  std::string wire;
  TelnetCodec codec(wire);
  TelnetCodec::Input in;
  codec.receive(IAC + SB + NAWS + std::string("\x00\x84\x00\x19", 4) + IAC + SE, in);
  EXPECT_TRUE(in.window_changed);
  EXPECT_EQ(in.width, 132);
  EXPECT_EQ(in.height, 25);
  EXPECT_FALSE(in.terminal_known);
  codec.receive(IAC + SB + TTYPE + std::string("\0", 1) + "XTERM-256COLOR" + IAC + SE, in);
  EXPECT_FALSE(in.window_changed);
  EXPECT_TRUE(in.terminal_known);
  EXPECT_EQ(in.terminal_type, "XTERM-256COLOR");
}

// The host has doubled every data IAC already, once per text.
TEST(TelnetCodec, OffersItsOptionsAndPassesTheHostsBytes) {
  std::string wire;
  TelnetCodec codec(wire);
  codec.open();
  EXPECT_EQ(wire, IAC + WILL + ECHO_ + IAC + WILL + SGA + IAC + DO + SGA + IAC + DO + NAWS + IAC +
                      DO + TTYPE);
  wire.clear();
  codec.send("a\r\n\xff\xff\r");
  EXPECT_EQ(wire, "a\r\n\xff\xff\r");
}

}  // namespace
}  // namespace torvanex::server
