/*
 * Converts text between UTF-8 and CP437, leaving ASCII as it is and looking up the rest in one
 * table of 128 characters. Going in, a byte indexes the table directly; going out, a character is
 * searched for in a copy sorted at compile time, so both directions rest on the same data. The
 * append functions add to the caller's string and keep no state between calls.
 */
#include "torvanex/core/cp437.h"

#include <algorithm>
#include <array>
#include <utility>

#include "torvanex/message_format/utf8.h"

namespace torvanex {
namespace {

// The upper half of CP437 (0x80 to 0xFF), as glibc's iconv has "IBM437".
constexpr char16_t kUpper[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// The upper half sorted by character, for the way out.
struct Reverse {
  std::array<std::pair<char16_t, uint8_t>, 128> by_char{};
  constexpr Reverse() {
    // Each character is paired with its byte before sorting, as its position no longer tells it:
    // index 2 holds 0x00E9, so its pair carries 0x82.
    for (int i = 0; i < 128; ++i) by_char[i] = {kUpper[i], static_cast<uint8_t>(0x80 + i)};
    std::sort(by_char.begin(), by_char.end());
  }
};
constexpr Reverse kReverse;

}  // namespace

char32_t cp437_char(uint8_t byte) {
  return byte < 0x80 ? byte : kUpper[byte - 0x80];
}

uint8_t cp437_byte(int32_t code) {
  if (code >= 0 && code < 0x80) return static_cast<uint8_t>(code);
  // Must come before the narrowing below, which would turn 0x100E9 into 0x00E9 and find a wrong
  // glyph.
  if (code < 0 || code > 0xFFFF) return '?';
  auto c = static_cast<char16_t>(code);
  auto it = std::lower_bound(kReverse.by_char.begin(), kReverse.by_char.end(), c,
                             [](const auto &entry, char16_t want) { return entry.first < want; });
  // The search stops at the first entry not below the wanted one, so equality must be checked:
  // 0x20AC lands on 0x2219 and gives '?'.
  return it != kReverse.by_char.end() && it->first == c ? it->second : '?';
}

// Runs of ASCII, nearly all of any text, are copied whole.
void append_cp437(std::string &out, std::string_view utf8) {
  while (!utf8.empty()) {
    // For "café!" the run "caf" is copied, é goes through the table as 0x82, and the next pass
    // copies "!" and returns.
    auto high = std::find_if(utf8.begin(), utf8.end(), [](char c) { return c & 0x80; });
    std::size_t run = static_cast<std::size_t>(high - utf8.begin());
    out.append(utf8.substr(0, run));
    utf8.remove_prefix(run);
    if (utf8.empty()) return;
    utf8::Char c = utf8::next(utf8);
    out.push_back(static_cast<char>(cp437_byte(static_cast<int32_t>(c.code))));
    utf8.remove_prefix(c.bytes);
  }
}

void append_from_cp437(std::string &out, std::string_view bytes) {
  // Each byte stands alone, so input may be split anywhere; 0x82 becomes the two bytes C3 A9.
  for (char b : bytes) utf8::append(out, cp437_char(static_cast<uint8_t>(b)));
}

}  // namespace torvanex
