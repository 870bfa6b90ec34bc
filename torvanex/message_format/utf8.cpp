/*
 * Decodes UTF-8 and measures text in bytes and in terminal columns. The checking, cutting and
 * measuring loops each ask next for the character at the front and advance by its byte length,
 * which is at least one even for malformed input, so they end. When columns are counted, an escape
 * sequence is skipped whole before any decoding. append works the other way, from code point to
 * bytes.
 */
#include "torvanex/message_format/utf8.h"

#include <utf8proc.h>

namespace torvanex::utf8 {

// Overlong forms, surrogates and values past U+10FFFF are refused by the
// range each lead byte allows its second byte.
Char next(std::string_view text) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char c = b(0);
  if (c < 0x80) return {1, c};
  std::size_t need = 0;
  long code = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
    code = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    code = c & 0x0F;
    // E0 followed by 80 to 9F would spell a value below 0x800, and ED followed by A0 to BF a
    // surrogate, so the second byte's range is narrowed before the loop tests it.
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    code = c & 0x07;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return {};
  }
  for (std::size_t i = 1; i <= need; ++i) {
    unsigned char lo = i == 1 ? low : 0x80, hi = i == 1 ? high : 0xBF;
    // i equals the number of bytes accepted so far, which leaves the offending byte to start the
    // next character: E2 82 41 gives two bytes with code -1, and 41 is then read as A.
    if (i >= text.size() || b(i) < lo || b(i) > hi) return {i, -1};
    code = code << 6 | (b(i) & 0x3F);
  }
  return {need + 1, code};
}

bool valid(std::string_view text) {
  while (!text.empty()) {
    Char c = next(text);
    if (c.code < 0) return false;
    text.remove_prefix(c.bytes);
  }
  return true;
}

int columns(const Char &c) {
  if (c.code < 0) return 1;
  if (c.code < 0x20 || (c.code >= 0x7F && c.code < 0xA0)) return 0;
  if (c.code < 0x7F) return 1;
  int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(c.code));
  // width casts this result to size_t, where a negative value would become a huge one.
  return w < 0 ? 0 : w > 2 ? 2 : w;
}

std::size_t cut(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t n = next(text.substr(at)).bytes;
    // A character that would cross the limit is left out whole: the bytes 61 C3 A9 with a limit of
    // 2 give 1.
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
    // The byte that ended the scan is counted as the final one, so ESC [ 1 ; 3 1 m gives 7.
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
  return i < text.size() ? i + 1 : i;
}

// The length is chosen by the size of the value alone, so the caller must pass a scalar value;
// 0x20AC becomes E2 82 AC.
void append(std::string &out, char32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | code >> 6));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | code >> 12));
    out.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | code >> 18));
    out.push_back(static_cast<char>(0x80 | (code >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

}  // namespace torvanex::utf8
