// The two character sets a caller's terminal may use: UTF-8, which the host
// keeps throughout, and CP437, the IBM PC's, which BBS terminals (SyncTERM,
// NetRunner, mTCP, PuTTY set to it) show. A CP437 caller's text is turned
// from and into UTF-8 at the edge of his line; inside, everything is UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#pragma GCC visibility push(default)

namespace torvanex {

enum class Charset : uint8_t { utf8, cp437 };

// "UTF-8" or "CP437", as the caller is told.
inline std::string_view charset_name(Charset charset) {
  return charset == Charset::cp437 ? "CP437" : "UTF-8";
}
// A name as typed: "utf-8", "utf8", "cp437", "ibm437", letter case ignored;
// nothing for any other.
inline std::optional<Charset> parse_charset(std::string_view name) {
  std::string word;
  for (char c : name) word.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  if (word == "utf-8" || word == "utf8") return Charset::utf8;
  if (word == "cp437" || word == "ibm437") return Charset::cp437;
  return std::nullopt;
}

// The Unicode character of each CP437 byte, as glibc's iconv has "IBM437":
// 0x00 to 0x7F are ASCII, controls included.
char32_t cp437_char(uint8_t byte);
// The CP437 byte of a character: ASCII as it is, a character with a glyph
// in the upper half its byte, anything else '?'. So the glyphs CP437
// terminals draw for 0x01 to 0x1F are never sent, as those are controls.
uint8_t cp437_byte(int32_t code);
// Columns a character takes on a CP437 terminal: controls none, anything
// else one cell, since it goes as one byte (a wide or combining character
// as its '?').
inline int cp437_columns(int32_t code) {
  return (code >= 0 && code < 0x20) || (code >= 0x7F && code < 0xA0) ? 0 : 1;
}

// UTF-8 text appended in CP437; bytes that are not UTF-8 become '?'.
void append_cp437(std::string &out, std::string_view utf8);
// CP437 bytes appended as UTF-8.
void append_from_cp437(std::string &out, std::string_view bytes);

}  // namespace torvanex

#pragma GCC visibility pop
