// The CP437 table against glibc's own ("IBM437"), and the two ways through it.
#include "torvanex/core/cp437.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

namespace {

using torvanex::Charset;

// The character glibc gives for one CP437 byte.
char32_t iconv_char(uint8_t byte) {
  iconv_t cd = iconv_open("UTF-32LE", "IBM437");
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << "glibc has no IBM437";
  char in = static_cast<char>(byte);
  unsigned char out[4] = {};
  char *inp = &in, *outp = reinterpret_cast<char *>(out);
  size_t inleft = 1, outleft = sizeof out;
  EXPECT_NE(iconv(cd, &inp, &inleft, &outp, &outleft), static_cast<size_t>(-1)) << int(byte);
  iconv_close(cd);
  return out[0] | out[1] << 8 | out[2] << 16 | static_cast<char32_t>(out[3]) << 24;
}

TEST(Cp437, EveryByteIsGlibcsCharacterAndComesBack) {
  for (int b = 0; b < 256; ++b) {
    char32_t c = iconv_char(static_cast<uint8_t>(b));
    EXPECT_EQ(torvanex::cp437_char(static_cast<uint8_t>(b)), c) << "byte " << b;
    EXPECT_EQ(torvanex::cp437_byte(static_cast<int32_t>(c)), b) << "byte " << b;
  }
}

TEST(Cp437, TextBothWays) {
  struct Case {
    std::string utf8;
    std::string cp437;
  } cases[] = {
      {"caf\xc3\xa9", "caf\x82"},
      {"\xe2\x94\x80\xe2\x94\x82\xe2\x95\x90\xe2\x96\x88", "\xc4\xb3\xcd\xdb"},  // ─│═█
      {"\xce\xb1\xc3\x9f\xcf\x80\xe2\x88\x9e", "\xe0\xe1\xe3\xec"},              // αßπ∞
      {"plain \x1b[1mbold\x1b[0m\r\n", "plain \x1b[1mbold\x1b[0m\r\n"},
      {"\xc2\xa0", "\xff"},  // the no-break space is 0xFF, which telnet doubles later
  };
  for (const Case &c : cases) {
    std::string out;
    torvanex::append_cp437(out, c.utf8);
    EXPECT_EQ(out, c.cp437) << c.utf8;
    std::string back;
    torvanex::append_from_cp437(back, c.cp437);
    EXPECT_EQ(back, c.utf8) << c.utf8;
  }
}

// What CP437 cannot show goes as one '?' a character, and the glyphs its
// terminals draw for control bytes never go as those bytes.
TEST(Cp437, WithoutAGlyphAQuestionMark) {
  struct Case {
    std::string utf8;
    std::string cp437;
  } cases[] = {
      {"\xe2\x98\xba\xe2\x99\xa5\xe2\x8c\x82", "???"},  // ☺♥⌂: glyphs of 0x01, 0x03, 0x7F
      {"\xe6\x97\xa5\xe6\x9c\xac", "??"},               // 日本
      {"\xf0\x9f\x98\x80!", "?!"},                      // an emoji
      {"e\xcc\x81", "e?"},                              // e and a combining accent
      {"\xc2\x9b"
       "1m",
       "?1m"},  // an 8-bit CSI
      {"a\xff\xfe"
       "b\xc3",
       "a??b?"},  // not UTF-8
  };
  for (const Case &c : cases) {
    std::string out;
    torvanex::append_cp437(out, c.utf8);
    EXPECT_EQ(out, c.cp437) << c.utf8;
  }
}

TEST(Cp437, CharsetNames) {
  EXPECT_EQ(torvanex::parse_charset("CP437"), Charset::cp437);
  EXPECT_EQ(torvanex::parse_charset("ibm437"), Charset::cp437);
  EXPECT_EQ(torvanex::parse_charset("UTF-8"), Charset::utf8);
  EXPECT_EQ(torvanex::parse_charset("utf8"), Charset::utf8);
  EXPECT_EQ(torvanex::parse_charset("latin1"), std::nullopt);
  EXPECT_EQ(torvanex::parse_charset(""), std::nullopt);
  EXPECT_EQ(torvanex::charset_name(Charset::cp437), "CP437");
}

}  // namespace
