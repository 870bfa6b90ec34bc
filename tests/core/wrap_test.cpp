// Fitting text to a window: breaks between words, never inside a word that
// fits, an escape sequence or a character; text that fits is left alone.
#include "torvanex/core/wrap.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string wrapped(std::string_view text, std::size_t columns, std::string_view brk = "\r\n") {
  std::string out;
  torvanex::wrap_into(out, text, columns, brk);
  return out;
}

TEST(Wrap, BreaksBetweenWords) {
  struct Case {
    const char *text;
    std::size_t columns;
    const char *expected;
  } cases[] = {
      {"one two three", 7, "one two\r\nthree"},
      {"one two three", 8, "one two\r\nthree"},
      {"one two three", 13, "one two three"},
      {"one  two", 4, "one\r\ntwo"},                    // the blanks go with the break
      {"ab cd\r\nef gh", 3, "ab\r\ncd\r\nef\r\ngh"},    // every line on its own
      {"  indented words", 10, "  indented\r\nwords"},  // an indent stays
      {"abcdefghij", 4, "abcd\r\nefgh\r\nij"},          // wider than the window: cut
      {"x abcdefghij", 4, "x\r\nabcd\r\nefgh\r\nij"},
      {"Name: ", 6, "Name: "},                                         // a prompt keeps its blank
      {"Name:   ", 6, "Name: "},                                       // ... while it fits
      {"\x1b[1mbold\x1b[0m text", 4, "\x1b[1mbold\x1b[0m\r\ntext"},    // escapes take no room
      {"caf\xc3\xa9 cr\xc3\xa8me", 5, "caf\xc3\xa9\r\ncr\xc3\xa8me"},  // characters, not bytes
      {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", 5,
       "\xe6\x97\xa5\xe6\x9c\xac\r\n\xe8\xaa\x9e"},  // two columns each, never split
      {"a\tb c", 9, "a\tb\r\nc"},                    // a tab reaches column 8
      {"", 10, ""},
      {"\r\n\r\n", 10, "\r\n\r\n"},
      // A table's second column goes on under itself...
      {"  scan    who is in the teleconference", 24,
       "  scan    who is in the\r\n          teleconference"},
      {"name\tsay a word or two", 18, "name\tsay a word\r\n        or two"},
      // ... while it leaves a third of the width; else lines start at the left.
      {"  a long command name    says this", 30, "  a long command name    says\r\nthis"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(wrapped(c.text, c.columns), c.expected) << c.text << " at " << c.columns;
}

TEST(Wrap, ModuleTextBreaksWithItsOwnLineEnd) {
  EXPECT_EQ(wrapped("Pages are off: nobody can page you.\r", 19, "\r"),
            "Pages are off:\rnobody can page\ryou.\r");
}

TEST(Wrap, WidestLineDecidesWhetherToWrap) {
  struct Case {
    const char *text;
    std::size_t widest;
  } cases[] = {
      {"", 0},           {"abc\r\nabcdef\r\nab", 6},      {"\x1b[31mred\x1b[0m", 3},
      {"Zo\xc3\xab", 3}, {"\xe6\x97\xa5\xe6\x9c\xac", 4}, {"\ta", 9},
      {"\a\abell", 4},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(torvanex::widest_line(c.text), c.widest) << c.text;
    // What fits is left exactly as it was.
    EXPECT_EQ(wrapped(c.text, c.widest < 2 ? 2 : c.widest), c.text) << c.text;
  }
}

}  // namespace
