/*
 * Decodes UTF-8 and counts the bytes or terminal columns a text takes. cut and width advance by
 * the length next returns, which is one byte for malformed input, so their loops end; width skips
 * each escape sequence whole before it decodes anything.
 */
#include "torvanex/messages/utf8.h"

#include <utf8proc.h>

namespace torvanex::utf8 {

Char next(std::string_view text) {
  auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 < 0x80) return {1, b0};
  // A continuation byte (80 to BF) cannot start a character and leaves n at 0.
  std::size_t n = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
  if (n == 0 || n > text.size() || b0 > 0xF4) return {};
  // The shift leaves the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
  // for four.
  long code = b0 & (0x7F >> n);
  for (std::size_t i = 1; i < n; ++i) {
    auto b = static_cast<unsigned char>(text[i]);
    // A failure gives up one byte however many had matched, so E2 82 41 is read as two bad bytes
    // and then A.
    if ((b & 0xC0) != 0x80) return {};
    code = code << 6 | (b & 0x3F);
  }
  // Over-long forms and surrogates are not characters.
  static constexpr long kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  // C0 AF decodes to 0x2F, below the 0x80 a two-byte form must reach, and is refused here.
  if (code < kLeast[n] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {};
  return {n, code};
}

int columns(const Char &c) {
  if (c.code < 0) return 1;
  if (c.code < 0x20 || (c.code >= 0x7F && c.code < 0xA0)) return 0;
  if (c.code < 0x7F) return 1;
  return utf8proc_charwidth(static_cast<utf8proc_int32_t>(c.code));
}

std::size_t cut(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t n = next(text.substr(at)).bytes;
    if (at + n > limit) break;
    at += n;
  }
  return at;
}

std::size_t width(std::string_view text) {
  std::size_t cols = 0;
  while (!text.empty()) {
    if (text[0] == '\x1b') {
      text.remove_prefix(escape_length(text));
      continue;
    }
    Char c = next(text);
    cols += static_cast<std::size_t>(columns(c));
    text.remove_prefix(c.bytes);
  }
  return cols;
}

std::size_t escape_length(std::string_view text) {
  if (text.size() < 2) return text.size();
  std::size_t i = 2;
  if (text[1] == '[') {
    while (i < text.size() && static_cast<unsigned char>(text[i]) >= 0x20 &&
           static_cast<unsigned char>(text[i]) <= 0x3F)
      ++i;
    while (i < text.size() && static_cast<unsigned char>(text[i]) >= 0x20 &&
           static_cast<unsigned char>(text[i]) <= 0x2F)
      ++i;
    return i < text.size() ? i + 1 : i;
  }
  if (text[1] == ']') {
    for (; i < text.size(); ++i) {
      if (text[i] == '\a') return i + 1;
      if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '\\') return i + 2;
    }
    return i;
  }
  // Intermediates (a charset choice such as ESC ( B), then the final byte.
  i = 1;
  while (i < text.size() && static_cast<unsigned char>(text[i]) >= 0x20 &&
         static_cast<unsigned char>(text[i]) <= 0x2F)
    ++i;
  // ESC ( B stops the loop at i = 2 and gives 3; ESC 7 has no intermediate and gives 2.
  return i < text.size() ? i + 1 : i;
}

}  // namespace torvanex::utf8
