// UTF-8 as the host takes it from callers and measures it on their screens.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace torvanex {

// U+FFFD, what stands in for bytes that are not UTF-8.
inline constexpr std::string_view kReplacement = "\xef\xbf\xbd";

struct Utf8Char {
  int32_t code = -1;     // -1: the bytes at the start are not UTF-8
  std::size_t size = 1;  // bytes taken: the character, or the invalid run
};

// The character at the start of `text` (not empty). Overlong forms,
// surrogates and values past U+10FFFF are invalid; an invalid run is the
// longest start of a sequence that could have been valid, at least one byte.
Utf8Char decode_utf8_slow(std::string_view text);
// Nearly everything a caller types and reads is ASCII, measured on the
// path of every keystroke and delivery: it never reaches the tables.
inline Utf8Char decode_utf8(std::string_view text) {
  auto b = static_cast<unsigned char>(text[0]);
  if (b < 0x80) return {b, 1};
  return decode_utf8_slow(text);
}

// Columns the character takes on a terminal (0, 1 or 2), from the Unicode
// tables of utf8proc; controls take none, bytes that are not UTF-8 (code
// -1) one, as utf8::columns counts them.
int char_columns_slow(int32_t code);
inline int char_columns(int32_t code) {
  if (code >= 0x20 && code < 0x7f) return 1;
  return char_columns_slow(code);
}

}  // namespace torvanex
