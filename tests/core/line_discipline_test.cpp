// Characters as they arrive: echo, editing, control characters and the
// per-character routine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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
      // Escape sequences are swallowed whole, a tab is a blank, other
      // controls are dropped, not echoed.
      {1, "a\x1b[1mb\t\x01\n\r", "ab \r\n", "ab"},
      // C1 controls, in UTF-8 (C2 80 to C2 9F) or alone, are dropped; CSI
      // takes its sequence with it.
      {1,
       "a\xc2\x9b"
       "31mb\xc2\x80\x85\x9b"
       "1mc\r",
       "abc\r\n", "abc"},
      {0, "\xc2\xa0\xc2\x9f\r", "", "\xc2\xa0"},  // U+00A0 is text
      // A backspace takes a whole UTF-8 character, a Latin-1 byte alone.
      {1, "a\xc3\xa9\b\r", "a\xc3\xa9\b \b\r\n", "a"},
      {0, "a\xe2\x82\xac\x7f\xf0\x9f\x98\x80\b\r", "", "a"},
      // Bytes that are not UTF-8 become U+FFFD, one for each invalid run:
      // Latin-1, an overlong form, a surrogate, a sequence cut short; a
      // lone C1 byte (0x80) is dropped.
      {0, "\xe9t\xa9\xa9\b\r", "", "\xef\xbf\xbdt\xef\xbf\xbd"},
      {0, "\xc0\xaf\xed\xa0\x80\xe6\x97x\r", "",
       "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdx"},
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

// The keys of common terminals, as a caller whose terminal takes cursor
// control types them: the line that reaches the module.
TEST(LineDiscipline, EscapeSequencesOfCommonTerminals) {
  const std::pair<const char *, const char *> cases[] = {
      {"ab\x1b[D\x1b[DX\r", "Xab"},                       // xterm's Left
      {"ab\x1bOD\x1bODX\r", "Xab"},                       // in application mode
      {"ab\x1b[1~X\x1b[4~Y\r", "XabY"},                   // PuTTY's Home, End
      {"ab\x1b[7~X\x1b[8~Y\r", "XabY"},                   // rxvt's
      {"ab\x1b[HX\x1b[KY\r", "XabY"},                     // SyncTERM's
      {"ab\x1b[1;5DX\r", "aXb"},                          // with a modifier
      {"ab\x1b[D\x1b[3~\r", "a"},                         // Delete
      {"a\x1b[[Ab\x1b[11~c\x1bOPd\x1b[24;2~\r", "abcd"},  // function keys
      {"a\x9b"
       "DX\r",
       "Xa"},  // 8-bit CSI, alone
      {"a\xc2\x9b"
       "DX\r",
       "Xa"},  // and in UTF-8
      {"a\x1b]0;title\x07"
       "b\x1bP1$r\x1b\\c\x9d"
       "x\x9c"
       "d\r",
       "abcd"},                                    // strings
      {"a\x1bxb\x1b\x1b[Cc\r", "abc"},             // Alt and a key
      {"a\x1b[200~pasted\x1b[201~\r", "apasted"},  // paste brackets
      {"a\x1b[<0;3;4Mb\x1b[I\r", "ab"},            // mouse, focus
      {"\xc3\x9b"
       "e\r",
       "\xc3\x9b"
       "e"},  // U+00DB is text
  };
  for (const auto &[keys, words] : cases) {
    fake::Setup s;
    torvanex::AccountInfo a;
    a.name = "Alice";
    a.ansi = true;
    int16_t line = s.h.logon(a);
    s.h.put(line, fake::state);
    fake::calls.clear();
    s.h.keys(line, keys);
    ASSERT_EQ(fake::calls.size(), 1u) << keys;
    EXPECT_EQ(fake::calls[0], "input 0 [" + std::string(words) + "]") << keys;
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
  s.h.keys(line,
           "aq\xc2\x85"
           "b\r");  // a C1 control never reaches the routine
  // The routine's own bytes arrive before the echo of what it hands back.
  EXPECT_EQ(s.h.out(line), ">A>>B>\r\n");
  EXPECT_EQ(fake::calls[0], "input 0 [AB]");
  set_char_handler(line, nullptr);
  s.h.keys(line, "\xc2");  // the rest of a C1 control comes in the next read
  s.h.keys(line, "\x85q\r");
  EXPECT_EQ(s.h.out(line), "q\r\n");
}

uint8_t passes(int16_t, uint8_t ch) {
  return ch;
}
uint8_t seven_bits(int16_t, uint8_t ch) {
  return ch & 0x7F;
}
uint8_t drops_continuations(int16_t, uint8_t ch) {
  return (ch & 0xC0) == 0x80 ? 0 : ch;
}

// The routine takes a character's bytes one by one and may change or drop
// each; what it hands back reaches the line as whole characters again,
// anything that is no longer UTF-8 as U+FFFD.
TEST(LineDiscipline, WhatTheCharacterRoutineHandsBackIsDecodedAgain) {
  const struct {
    char_handler handler;
    const char *keys;
    const char *words;
  } cases[] = {
      {passes, "a\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80\r", "a\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80"},
      {passes, "\xff\r", "\xef\xbf\xbd"},  // the decoder's replacement, passed on
      {seven_bits, "\xc3\xa9\r", "C)"},
      {seven_bits, "\xff\r", "o?="},
      {drops_continuations, "\xc3\xa9x\r", "\xef\xbf\xbdx"},
      {drops_continuations, "\xe6\x97\xa5\xc3\xa9\r", "\xef\xbf\xbd\xef\xbf\xbd"},
  };
  for (const auto &c : cases) {
    fake::Setup s;
    int16_t line = s.in_fake("Alice");
    set_echo(line, 0);
    set_char_handler(line, c.handler);
    s.h.keys(line, c.keys);
    ASSERT_EQ(fake::calls.size(), 1u) << c.keys;
    EXPECT_EQ(fake::calls[0], "input 0 [" + std::string(c.words) + "]") << c.keys;
  }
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

// Plain keys arrive a whole run in one read as often as one at a time: the
// echo, the redraw around a text that arrives after them, and the line the
// module gets are the same byte for byte either way.
TEST(LineDiscipline, KeysInOneReadActAsKeysOneAtATime) {
  struct Case {
    const char *prompt;
    int columns;
    const char *terminal;
    int echo;
    std::string keys;
  } cases[] = {
      {": ", 80, "xterm", 1, "hello there\r"},
      {": ", 10, "xterm", 1, "past the margin of ten\r"},  // the run wraps
      {"0123456", 10, "xterm", 1, "abcdef"},               // from near the margin
      {"0123456789", 10, "xterm", 1, "abc"},               // from the margin itself
      {": ", 80, "dumb", 1, "no cursor control\r"},
      {": ", 80, "xterm", '*', "secret\r"},  // masked
      {": ", 80, "xterm", 0, "unseen\r"},
      {": ", 80, "xterm", 1, "ab\x1b[Dcd\x1b[Cef\r"},  // typed in the middle, then at the end
      {": ", 80, "xterm", 1, "caf\xc3\xa9 au lait\r"},
      {": ", 80, "xterm", 1, std::string(INPUT_MAX + 5, 'y') + "\r"},  // past the longest line
      {": ", 80, "xterm", 1, "half typed"},  // no Enter: the text arrives over it
      {": ", 12, "xterm", 1, "typed over two rows"},
  };
  for (const Case &c : cases) {
    fake::Setup s;
    int16_t a = s.in_fake("Alice");
    int16_t p = s.in_fake("Pat");    // his keys in one read
    int16_t q = s.in_fake("Quinn");  // his one at a time
    std::vector<std::string> lines[2];
    fake::on_input_script = [&] {
      if (cur_line == a) {
        compose_message(90, "hi");
        deliver_to_line(p);
        deliver_to_line(q);
      } else {
        lines[cur_line == p ? 0 : 1].push_back(fake::words());
        say_format("%s", c.prompt);
        flush_output(cur_line);
      }
      return int16_t{1};
    };
    for (int16_t l : {p, q}) {
      s.h.host().set_window(l, c.columns, 24);
      s.h.host().set_terminal_type(l, c.terminal);
      s.h.type(l, "prompt");
      set_echo(l, c.echo);
    }
    s.h.keys(p, c.keys);
    for (char k : c.keys) s.h.keys(q, std::string(1, k));
    EXPECT_EQ(s.h.out(p), s.h.out(q)) << c.keys;
    s.h.type(a, "speak");
    EXPECT_EQ(s.h.out(p), s.h.out(q)) << c.keys << ", then a text";
    EXPECT_EQ(lines[0], lines[1]) << c.keys;
  }
}

}  // namespace
