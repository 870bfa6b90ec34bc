// What a terminal type tells the sign-up, and what the host keeps of one.
#include "torvanex/server/ways_in/terminal_types.h"

#include <gtest/gtest.h>

#include "torvanex/core/host.h"

namespace torvanex::server {
namespace {

// A table checks that terminal names give colour, no colour or no answer, whether written in
// capitals or not, and a bare host checks what is kept of a name sent by a caller.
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

TEST(TerminalTypes, Cp437ForTheNamesOfBbsTerminals) {
  struct Case {
    const char *type;
    std::optional<Charset> charset;
  } cases[] = {
      {"SYNCTERM", Charset::cp437}, {"syncterm", Charset::cp437},    {"ANSI-BBS", Charset::cp437},
      {"PCANSI", Charset::cp437},   {"ansi", Charset::cp437},        {"CP437", Charset::cp437},
      {"XTERM", std::nullopt},      {"ansi-256color", std::nullopt}, {"VT100", std::nullopt},
      {"", std::nullopt},           {"syncterm2", std::nullopt},
  };
  for (const Case &c : cases) EXPECT_EQ(charset_of(c.type), c.charset) << c.type;
}

// The probe's answer taken out of what the terminal sent, wherever it came
// in that; half an answer waits for the rest.
TEST(TerminalTypes, TheProbesAnswer) {
  struct Case {
    std::string received;
    std::optional<Charset> charset;
    std::string left;
  } cases[] = {
      {"\x1b[1;4R", Charset::cp437, ""},
      {"\x1b[12;2R", Charset::utf8, ""},
      {"ab\x1b[3;4Rcd", Charset::cp437, "abcd"},
      {"\x1b[A\x1b[24;80R", Charset::utf8, "\x1b[A"},  // a key, then an answer from a wrapped row
      {"\x1b[1;4", std::nullopt, "\x1b[1;4"},
      {"\x1b[", std::nullopt, "\x1b["},
      {"\x1b[4R", std::nullopt, "\x1b[4R"},  // not a position
      {"hello", std::nullopt, "hello"},
  };
  for (Case &c : cases) {
    std::string received = c.received;
    EXPECT_EQ(CharsetProbe::answer(received), c.charset) << c.received;
    EXPECT_EQ(received, c.left) << c.received;
  }
}

struct NoLines : LineEvents, Console {
  void output_ready(int16_t) override {}
  void close_line(int16_t, Farewell) override {}
  void event(const ConsoleEvent &) override {}
};

TEST(TerminalTypes, TheHostKeepsPrintableAsciiOnly) {
  NoLines none;
  Host host(HostConfig{}, none, none);
  int16_t line = host.open_line();
  EXPECT_EQ(host.terminal_type(line), "");
  // ESC, CR, LF, the space and both bytes above 0x7F are dropped, while "[2J" stays because its
  // characters are printable on their own.
  host.set_terminal_type(line, "XTERM\x1b[2J\r\n \xc3\xa9-x");
  EXPECT_EQ(host.terminal_type(line), "XTERM[2J-x");
}

}  // namespace
}  // namespace torvanex::server
