// The sysop's screen files as the host keeps them: a .ans file's picture
// without its SAUCE record, its glyphs in UTF-8; a .txt file's text; and
// both without their escape codes for a caller whose terminal takes none.
#include "torvanex/server/screens/sysop_screens.h"

#include <gtest/gtest.h>

#include <string>

namespace torvanex::server {
namespace {

std::string sauce(int comment_lines) {
  std::string record = "SAUCE00Title" + std::string(116, ' ');
  record[104] = static_cast<char>(comment_lines);
  return record;
}

TEST(SysopScreens, TheSauceRecordAndWhatFollowsTheEndMarkGo) {
  struct Case {
    const char *what;
    std::string file;
    std::string picture;
  } cases[] = {
      {"no record", "art\r\n", "art\r\n"},
      {"a record", "art\r\n\x1a" + sauce(0), "art\r\n"},
      {"a record and comments",
       "art\x1a"
       "COMNT" +
           std::string(128, 'c') + sauce(2),
       "art"},
      {"comments the record does not count",
       "art\x1a"
       "COMNT" +
           std::string(64, 'c') + sauce(0),
       "art"},
      {"an end mark alone", "art\x1aleft over", "art"},
      {"a record too short to be one", "art\x1aSAUCE00", "art"},
  };
  for (const Case &c : cases) EXPECT_EQ(without_sauce(c.file), c.picture) << c.what;
}

TEST(SysopScreens, AnsGlyphsInUtf8AndRowsEndedOnce) {
  EXPECT_EQ(ans_screen("\x1b[1m\xc9\xcd\xbb\r\n\xba\t\x03\x01\x7f\xba\n\xc8\x10\xbc\r"),
            "\x1b[1m\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97\r\xe2\x95\x91\t\xe2\x99\xa5\xe2\x98\xba"
            "\xe2\x8c\x82\xe2\x95\x91\r\xe2\x95\x9a\xe2\x96\xba\xe2\x95\x9d\r");
  EXPECT_EQ(txt_screen("caf\xc3\xa9\r\n\x1b[32mgreen\x07\x1b[0m\nend"),
            "caf\xc3\xa9\r\x1b[32mgreen\x1b[0m\rend");
}

TEST(SysopScreens, WithoutEscapesForATerminalWithoutAnsi) {
  struct Case {
    std::string text;
    std::string plain;
  } cases[] = {
      {"\x1b[1;33mgold\x1b[0m", "gold"}, {"a\x1b[5Cb", "a     b"},   {"a\x1b[Cb", "a b"},
      {"\x1b[2J\x1b[Htop", "top"},       {"\x1b]0;title\x07x", "x"}, {"cut\x1b[", "cut"},
  };
  for (const Case &c : cases) EXPECT_EQ(without_escapes(c.text), c.plain) << c.text;
}

}  // namespace
}  // namespace torvanex::server
