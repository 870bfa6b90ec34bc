// The screen helper itself: what a terminal shows for plain bytes.
#include "tests/screen/screen.h"

#include <gtest/gtest.h>

namespace {

using torvanex::testing::CursorPos;
using torvanex::testing::Screen;
using Rows = std::vector<std::string>;

TEST(Screen, RowsCursorAndWideCharacters) {
  Screen s(3, 10);
  // ESC [1D moves the cursor from column 2 back to 1, so "c" replaces "b" and leaves it at column
  // 2.
  s.feed("hello\r\n\xe6\x97\xa5\xe6\x9c\xac x\r\nab\x1b[1Dc");
  EXPECT_EQ(s.rows(), (Rows{"hello", "\xe6\x97\xa5\xe6\x9c\xac x", "ac"}));
  EXPECT_EQ(s.cursor(), (CursorPos{2, 2}));
}

TEST(Screen, WrapScrollAndBell) {
  Screen s(2, 4);
  // Eight characters fill both rows without scrolling; the line feed then pushes "abcd" off. BEL
  // takes no cell.
  s.feed("abcdefgh\a\r\nij");
  EXPECT_EQ(s.scrolled(), (Rows{"abcd"}));
  EXPECT_EQ(s.rows(), (Rows{"efgh", "ij"}));
  EXPECT_EQ(s.history(), (Rows{"abcd", "efgh", "ij"}));
  EXPECT_EQ(s.cursor(), (CursorPos{1, 2}));
  EXPECT_EQ(s.bells(), 1);
}

}  // namespace
