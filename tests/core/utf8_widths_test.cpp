// The host's measure of a character (the line editor's) and the message
// format's (the formatter's and the wrapping's) are one: they agree on
// every character, a byte that is not UTF-8 included.
#include <gtest/gtest.h>

#include <string_view>

#include "torvanex/core/utf8_text.h"
#include "torvanex/message_format/utf8.h"

namespace {

TEST(Utf8Widths, TheHostAndTheMessageFormatAgree) {
  const long codes[] = {-1, 0, '\t', 0x1B, 'a', 0x7F, 0x9B, 0xA0, 0xE9, 0x301, 0x65E5, 0x1F600};
  for (long code : codes)
    EXPECT_EQ(torvanex::char_columns(static_cast<int32_t>(code)),
              torvanex::utf8::columns({1, code}))
        << code;

  const std::string_view texts[] = {
      "a\xff"
      "b",
      "\xe6\x97", "\xc3\xa9\xe6\x97\xa5", "\xc0\xaf\xed\xa0\x80x", "e\xcc\x81"};
  for (std::string_view text : texts) {
    std::size_t columns = 0;
    for (std::string_view rest = text; !rest.empty();) {
      torvanex::Utf8Char c = torvanex::decode_utf8(rest);
      columns += static_cast<std::size_t>(torvanex::char_columns(c.code));
      rest.remove_prefix(c.size);
    }
    EXPECT_EQ(columns, torvanex::utf8::width(text)) << text;
  }
}

}  // namespace
