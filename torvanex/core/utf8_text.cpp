#include "torvanex/core/utf8_text.h"

#include "torvanex/message_format/utf8.h"

namespace torvanex {

// One decoder for the host: the one the formatter and the wrapping use.
Utf8Char decode_utf8_slow(std::string_view text) {
  utf8::Char c = utf8::next(text);
  return {static_cast<int32_t>(c.code), c.bytes};
}

// Bytes that are not UTF-8 take the one column of the replacement a
// terminal shows for them, whichever of the two measures asks.
int char_columns_slow(int32_t code) {
  return utf8::columns({1, code});
}

}  // namespace torvanex
