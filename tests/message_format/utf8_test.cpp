// Characters of UTF-8 as a terminal shows them: their bytes, columns and the
// places where a text may be cut.
#include "torvanex/message_format/utf8.h"

#include <gtest/gtest.h>

namespace {

using torvanex::utf8::Char;

TEST(Utf8, NextCharacterAndItsColumns) {
  struct Case {
    const char *bytes;
    std::size_t taken;
    long code;
    int columns;
  } cases[] = {
      {"a", 1, 'a', 1},
      {"\t", 1, '\t', 0},
      {"\xc3\xa9", 2, 0xE9, 1},
      {"\xe6\x97\xa5", 3, 0x65E5, 2},
      {"\xf0\x9f\x98\x80", 4, 0x1F600, 2},
      {"e\xcc\x81", 1, 'e', 1},
      {"\xcc\x81", 2, 0x301, 0},   // a combining mark
      {"\xc2\x9b", 2, 0x9B, 0},    // a C1 control
      {"\xc0\xaf", 1, -1, 1},      // an overlong form
      {"\xed\xa0\x80", 1, -1, 1},  // a surrogate
      {"\xe6\x97", 2, -1, 1},      // cut short: one replacement
      {"\xe6\x97x", 2, -1, 1},
      {"\x80", 1, -1, 1},
      {"\xf5\x80\x80\x80", 1, -1, 1},  // past U+10FFFF
  };
  for (const Case &c : cases) {
    Char ch = torvanex::utf8::next(c.bytes);
    EXPECT_EQ(ch.bytes, c.taken) << c.bytes;
    EXPECT_EQ(ch.code, c.code) << c.bytes;
    EXPECT_EQ(torvanex::utf8::columns(ch), c.columns) << c.bytes;
  }
}

TEST(Utf8, CutBetweenCharacters) {
  struct Case {
    const char *text;
    std::size_t limit, cut;
  } cases[] = {
      {"abc", 5, 3},        {"abc", 2, 2},           {"ab\xc3\xa9", 3, 2},
      {"ab\xc3\xa9", 4, 4}, {"\xe6\x97\xa5x", 2, 0}, {"\xe6\x97\xa5x", 3, 3},
  };
  for (const Case &c : cases)
    EXPECT_EQ(torvanex::utf8::cut(c.text, c.limit), c.cut) << c.text << " " << c.limit;
}

TEST(Utf8, AppendWritesEachLengthAndReadsBack) {
  struct Case {
    char32_t code;
    const char *bytes;
  } cases[] = {
      {U'A', "A"},
      {U'\u00E9', "\xc3\xa9"},
      {U'\u2500', "\xe2\x94\x80"},
      {U'\U0001F600', "\xf0\x9f\x98\x80"},
  };
  for (const Case &c : cases) {
    std::string out;
    torvanex::utf8::append(out, c.code);
    EXPECT_EQ(out, c.bytes);
    torvanex::utf8::Char read = torvanex::utf8::next(out);
    EXPECT_EQ(read.bytes, out.size());
    EXPECT_EQ(read.code, static_cast<long>(c.code));
  }
}

}  // namespace
