#include "torvanex/core/utf8_text.h"

#include <utf8proc.h>

namespace torvanex {
namespace {

bool continuation(unsigned char c, unsigned char low = 0x80, unsigned char high = 0xBF) {
  return c >= low && c <= high;
}

}  // namespace

Utf8Char decode_utf8(std::string_view text) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char c = b(0);
  if (c < 0x80) return {c, 1};
  int need = 0;
  int32_t code = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
    code = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    code = c & 0x0F;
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
  std::size_t i = 1;
  for (; i <= static_cast<std::size_t>(need); ++i) {
    if (i >= text.size() || !continuation(b(i), i == 1 ? low : 0x80, i == 1 ? high : 0xBF))
      return {-1, i};
    code = code << 6 | (b(i) & 0x3F);
  }
  return {code, i};
}

int char_columns(int32_t code) {
  if (code < 0x20 || (code >= 0x7F && code < 0xA0)) return 0;
  int w = utf8proc_charwidth(code);
  return w < 0 ? 0 : w > 2 ? 2 : w;
}

}  // namespace torvanex
