// What a terminal type tells the sign-up, and what the host keeps of one.
#include "torvanex/server/ways_in/terminal_types.h"

#include <gtest/gtest.h>

#include "torvanex/core/host.h"

namespace torvanex::server {
namespace {

TEST(TerminalTypes, ColourKnownOnlyWhereTheNameSaysIt) {
  struct Case {
    const char *type;
    std::optional<bool> colour;
  } cases[] = {
      {"XTERM", true},         {"xterm-256color", true},  {"screen.xterm-256color", true},
      {"tmux-256color", true}, {"PUTTY", true},           {"LINUX", true},
      {"ANSI", true},          {"syncterm", true},        {"vt100-color", true},
      {"DUMB", false},         {"VT100", std::nullopt},   {"VT220", std::nullopt},
      {"", std::nullopt},      {"UNKNOWN", std::nullopt},
  };
  for (const Case &c : cases) EXPECT_EQ(shows_colour(c.type), c.colour) << c.type;
}

struct NoLines : LineEvents, Console {
  void output_ready(int16_t) override {}
  void close_line(int16_t, bool) override {}
  void event(const ConsoleEvent &) override {}
};

TEST(TerminalTypes, TheHostKeepsPrintableAsciiOnly) {
  NoLines none;
  Host host(HostConfig{}, none, none);
  int16_t line = host.open_line();
  EXPECT_EQ(host.terminal_type(line), "");
  host.set_terminal_type(line, "XTERM\x1b[2J\r\n \xc3\xa9-x");
  EXPECT_EQ(host.terminal_type(line), "XTERM[2J-x");
}

}  // namespace
}  // namespace torvanex::server
