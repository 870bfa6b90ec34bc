// Small text and memory helpers the host offers its modules.
#include <climits>
#include <cstring>

#include "host/torvanex.h"
#include "torvanex/message_format/utf8.h"

namespace {

int lower(int c) {
  return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
}

}  // namespace

extern "C" {

int same_text(const char *a, const char *b) {
  if (!a || !b) return 0;
  for (; *a && *b; ++a, ++b)
    if (lower(static_cast<unsigned char>(*a)) != lower(static_cast<unsigned char>(*b))) return 0;
  // Equal only if both texts ended together: "Bob" matches "BOB" but not "Bobby". A null matches
  // nothing, not even another null.
  return *a == *b ? 1 : 0;
}

int is_prefix(const char *prefix, const char *text) {
  if (!prefix || !text) return 0;
  // An empty prefix fits every text.
  for (; *prefix; ++prefix, ++text)
    if (!*text ||
        lower(static_cast<unsigned char>(*prefix)) != lower(static_cast<unsigned char>(*text)))
      return 0;
  return 1;
}

char *find_char(char *text, int ch) {
  if (!text) return nullptr;
  for (; *text; ++text)
    if (static_cast<unsigned char>(*text) == static_cast<unsigned char>(ch)) return text;
  return nullptr;
}

void copy_text(char *dst, const char *src) {
  // The extra byte carries the terminator, and memmove allows the two to overlap. The caller must
  // provide the room.
  if (dst && src) std::memmove(dst, src, std::strlen(src) + 1);
}

void append_text(char *dst, const char *src) {
  if (dst && src) std::memmove(dst + std::strlen(dst), src, std::strlen(src) + 1);
}

unsigned text_length(const char *text) {
  return text ? static_cast<unsigned>(std::strlen(text)) : 0;
}

long parse_long(const char *text) {
  if (!text) return 0;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  unsigned long magnitude = 0;
  // A negative number may reach one further than a positive one, as LONG_MIN has no positive
  // counterpart.
  const unsigned long limit = negative ? 0UL - static_cast<unsigned long>(LONG_MIN) : LONG_MAX;
  for (; *text >= '0' && *text <= '9'; ++text) {
    unsigned long digit = static_cast<unsigned long>(*text - '0');
    // Tested before multiplying, so the magnitude cannot wrap; once at the limit, further digits
    // leave it there.
    magnitude = magnitude > (limit - digit) / 10 ? limit : magnitude * 10 + digit;
  }
  if (!negative) return static_cast<long>(magnitude);
  return magnitude == limit ? LONG_MIN : -static_cast<long>(magnitude);
}

// Cut between characters: a name or topic too long for its field never
// keeps the first bytes of a character.
void copy_bounded(char *dst, const char *src, size_t size) {
  if (!dst || size == 0) return;
  size_t n = src ? strnlen(src, size) : 0;
  // One byte is kept for the terminator: "naïve" into 4 bytes becomes "na", since the two bytes of
  // "ï" would not both fit.
  n = torvanex::utf8::cut(std::string_view(src ? src : "", n), size - 1);
  std::memmove(dst, src ? src : "", n);
  dst[n] = '\0';
}

void fill_memory(void *dst, int byte, size_t size) {
  if (dst) std::memset(dst, byte, size);
}

uint32_t long_bit(int n) {
  // The number wraps at 32, so 33 gives the same bit as 1.
  return 1u << (static_cast<unsigned>(n) & 31u);
}

}  // extern "C"
