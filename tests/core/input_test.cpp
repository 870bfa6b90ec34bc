// The parsed input line and the text helpers: blanks, words, restoring, cuts.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "fake_module.h"

namespace {

struct WordsCase {
  const char *typed;
  int count;
  const char *words;     // joined with '|'
  const char *restored;  // input_text after restore_input, from word_start[0]
};

TEST(InputLine, WordsAndRestore) {
  const WordsCase cases[] = {
      {"", 0, "", ""},
      {"   \t ", 0, "", ""},
      {"hello", 1, "hello", "hello"},
      {"  hello   world  ", 2, "hello|world", "hello world"},
      {"a\tb \t c", 3, "a|b|c", "a b c"},
      {"page bob   hi  there", 4, "page|bob|hi|there", "page bob hi there"},
      // A C1 control (CSI, C2 9B) never gets through; UTF-8 text does, and
      // bytes that are not UTF-8 (Latin-1, a lone C1 byte) become U+FFFD.
      {"a\xc2\x9b"
       "31m \xc3\xa9t\xe9x\x9b",
       2, "a31m|\xc3\xa9t\xef\xbf\xbdx\xef\xbf\xbd", "a31m \xc3\xa9t\xef\xbf\xbdx\xef\xbf\xbd"},
  };
  for (const auto &c : cases) {
    fake::Setup s;
    int16_t line = s.in_fake("Alice");
    s.h.type(line, c.typed);
    ASSERT_EQ(fake::calls.size(), 1u) << c.typed;
    EXPECT_EQ(fake::calls[0], "input 0 [" + std::string(c.words) + "]") << c.typed;
    EXPECT_EQ(word_count, c.count) << c.typed;
    // Each word's terminator sits directly before the next word's start, so runs of blanks have
    // been closed up: "  hello   world  " is held as "hello", one byte, "world".
    for (int i = 0; i + 1 < word_count; ++i) EXPECT_EQ(word_end[i] + 1, word_start[i + 1]);
    if (word_count) {
      EXPECT_EQ(*word_end[word_count - 1], '\0');
    }
    // Restoring turns the line back into one string, so the words have to be checked first;
    // afterwards the first word would run on to the end of the line.
    restore_input();
    EXPECT_STREQ(word_count ? word_start[0] : input_text, c.restored) << c.typed;
    if (word_count > 1) {
      // The word pointers stay valid after the restore: for "page bob   hi  there" the second one
      // now reads "bob hi there".
      EXPECT_STREQ(word_start[1], std::strchr(c.restored, ' ') + 1);
    }
  }
}

TEST(InputLine, LongLinesAreCutAndControlsDropped) {
  fake::Setup s;
  int16_t line = s.in_fake("Alice");
  s.h.type(line, std::string(300, 'x'));
  EXPECT_EQ(std::strlen(input_text), size_t{INPUT_MAX});
  s.h.type(line, "a\x1b[2Jb\x07 c");
  // Through type only the ESC and BEL bytes go, and "[2J" stays as text. The same kind of sequence
  // sent through keys is swallowed whole, as the line discipline tests show.
  EXPECT_EQ(fake::calls.back(), "input 0 [a[2Jb|c]");
}

// Runs of plain typing and everything else, cut at INPUT_MAX bytes at the
// end of a whole character.
TEST(InputLine, CleanedAsTyped) {
  const std::string x254(INPUT_MAX - 1, 'x');
  const struct {
    std::string typed;
    std::string words;  // joined with '|'
  } cases[] = {
      {"say\thi there", "say|hi|there"},
      {"a\x7f"
       "b\x01"
       "c\x1b"
       "d",
       "abcd"},  // DEL and C0 controls dropped
      {"caf\xc3\xa9 ok", "caf\xc3\xa9|ok"},
      {"ab\xff"
       "cd",
       "ab\xef\xbf\xbd"
       "cd"},
      {std::string(INPUT_MAX + 40, 'y'), std::string(INPUT_MAX, 'y')},
      {x254 + "ab", x254 + "a"},  // plain typing cut at the bound
      {x254 + "\xc3\xa9", x254},  // a character that does not fit
      {x254 + "\x7f"
              "a",
       x254 + "a"},  // a dropped byte takes no room
      // A replacement character fits whole or not at all.
      {std::string(INPUT_MAX - 2, 'x') + "\xff" + "a", std::string(INPUT_MAX - 2, 'x')},
      {std::string(INPUT_MAX - 3, 'x') + "\xff" + "a",
       std::string(INPUT_MAX - 3, 'x') + "\xef\xbf\xbd"},
      {std::string(INPUT_MAX - 4, 'x') + "\xff" + "ab",
       std::string(INPUT_MAX - 4, 'x') + "\xef\xbf\xbd" + "a"},
  };
  for (const auto &c : cases) {
    fake::Setup s;
    int16_t line = s.in_fake("Alice");
    s.h.type(line, c.typed);
    ASSERT_EQ(fake::calls.size(), 1u) << c.typed;
    EXPECT_EQ(fake::calls[0], "input 0 [" + c.words + "]") << c.typed;
  }
}

// A host command is found by its word in any letter case; the module never
// sees the line. The rest of the line stays the caller's while another line
// is served inside the command.
TEST(InputLine, HostCommandsInAnyCase) {
  fake::Setup s;
  int16_t a = s.in_fake("Alice");
  int16_t b = s.in_fake("Bob");
  std::vector<std::string> ran;
  s.h.host().add_command("Relay", [&](int16_t line, std::string_view rest) {
    if (line == a) s.h.keys(b, "relay from inside, a longer line than the first\r");
    ran.push_back(std::to_string(line) + " [" + std::string(rest) + "]");
  });
  s.h.host().add_command("z", [&](int16_t line, std::string_view rest) {
    ran.push_back(std::to_string(line) + " z [" + std::string(rest) + "]");
  });
  for (const char *typed : {"relay one two\r", "RELAY  x\r", "rElAy\r", "relays no\r", "rela no\r",
                            "Z\r", "za no\r", "  z  spaced  \r"})
    s.h.keys(a, typed);
  const std::vector<std::string> want_ran = {
      "1 [from inside, a longer line than the first]",
      "0 [one two]",
      "1 [from inside, a longer line than the first]",
      "0 [x]",
      "1 [from inside, a longer line than the first]",
      "0 []",
      "0 z []",
      "0 z [spaced  ]",
  };
  EXPECT_EQ(ran, want_ran);
  const std::vector<std::string> want_calls = {"input 0 [relays|no]", "input 0 [rela|no]",
                                               "input 0 [za|no]"};
  EXPECT_EQ(fake::calls, want_calls);
}

TEST(TextHelpers, ParseLong) {
  // A sign counts only when a digit follows it at once, so "- 3" gives 0. Reading stops at the
  // first other character, and a number too large is clamped, not wrapped.
  const std::pair<const char *, long> cases[] = {
      {"42", 42},
      {"-17x", -17},
      {"+8", 8},
      {"abc", 0},
      {"", 0},
      {"- 3", 0},
      {"99999999999999999999999", LONG_MAX},
      {"-99999999999999999999999", LONG_MIN},
  };
  for (const auto &[text, value] : cases) EXPECT_EQ(parse_long(text), value) << text;
}

TEST(TextHelpers, CaseAndBounds) {
  EXPECT_TRUE(same_text("Alice", "aLICE"));
  EXPECT_FALSE(same_text("Alice", "Alic"));
  EXPECT_TRUE(is_prefix("SYSOP ", "sysop hello"));
  // The blank belongs to the prefix, so a bare "Sysop" is too short to match.
  EXPECT_FALSE(is_prefix("Sysop ", "Sysop"));
  char buf[5];
  copy_bounded(buf, "abcdefgh", sizeof buf);
  EXPECT_STREQ(buf, "abcd");
  // The bit number is taken modulo 32: 33 becomes bit 1, whose value is 2.
  EXPECT_EQ(long_bit(33), 2u);
  EXPECT_EQ(long_bit(31), 0x80000000u);
  char text[] = "a:b";
  EXPECT_EQ(find_char(text, ':'), text + 1);
  EXPECT_EQ(find_char(text, '!'), nullptr);
}

}  // namespace
