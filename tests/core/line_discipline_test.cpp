// Characters as they arrive: echo, editing, control characters and the
// per-character routine.
#include <gtest/gtest.h>

#include "fake_module.h"

namespace {

struct EchoCase {
  int echo;
  const char *keys;
  const char *wire;   // what the typist's line receives
  const char *words;  // the completed line, as the module sees it
};

TEST(LineDiscipline, EchoAndEditing) {
  const EchoCase cases[] = {
      {1, "hi\r", "hi\r\n", "hi"},
      {0, "hi\r", "", "hi"},
      {'*', "pw\r", "**\r\n", "pw"},
      {-1, "pw\r", "", "pw"},
      {1, "abc\b\bx\r", "abc\b \b\b \bx\r\n", "ax"},
      {1, "ab\x7f\r", "ab\b \b\r\n", "a"},
      {1,
       "\b\x7f"
       "a\r",
       "a\r\n", "a"},  // nothing to erase: no echo
      {'*', "ab\b\r", "**\b \b\r\n", "a"},
      {1, "a\x1b[1mb\t\x01\n\r", "a[1mb\r\n", "a[1mb"},  // controls dropped, not echoed
  };
  for (const auto &c : cases) {
    fake::Setup s;
    int16_t line = s.in_fake("Alice");
    set_echo(line, c.echo);
    s.h.keys(line, c.keys);
    EXPECT_EQ(s.h.out(line), c.wire) << c.keys;
    ASSERT_EQ(fake::calls.size(), 1u) << c.keys;
    EXPECT_EQ(fake::calls[0], "input 0 [" + std::string(c.words) + "]") << c.keys;
  }
}

TEST(LineDiscipline, TypedLineIsBounded) {
  fake::Setup s;
  int16_t line = s.in_fake("Alice");
  set_echo(line, 0);
  s.h.keys(line, std::string(INPUT_MAX + 10, 'y') + "\r");
  EXPECT_EQ(fake::calls[0], "input 0 [" + std::string(INPUT_MAX, 'y') + "]");
}

uint8_t shout(int16_t line, uint8_t ch) {
  send_char(line, '>');
  if (ch == 'q') return 0;
  return ch >= 'a' && ch <= 'z' ? static_cast<uint8_t>(ch - 32) : ch;
}

TEST(LineDiscipline, CharacterRoutineComesFirst) {
  fake::Setup s;
  int16_t line = s.in_fake("Alice");
  set_char_handler(line, shout);
  s.h.keys(line, "aqb\r");
  // The routine's own bytes arrive before the echo of what it hands back.
  EXPECT_EQ(s.h.out(line), ">A>>B>\r\n");
  EXPECT_EQ(fake::calls[0], "input 0 [AB]");
  set_char_handler(line, nullptr);
  s.h.keys(line, "q\r");
  EXPECT_EQ(s.h.out(line), "q\r\n");
}

TEST(LineDiscipline, ClearingInputAndOutput) {
  fake::Setup s;
  int16_t line = s.in_fake("Alice");
  set_echo(line, 0);
  s.h.keys(line, "half");
  clear_line_input(line);
  send_text(line, "queued");
  clear_line_output(line);
  s.h.keys(line, "new\r");
  EXPECT_EQ(fake::calls[0], "input 0 [new]");
  EXPECT_EQ(s.h.out(line), "");
}

}  // namespace
