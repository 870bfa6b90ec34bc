// UTF-8 as the caller's screen sees it: where characters begin and end, and
// how many columns each takes. Bytes that are not UTF-8 count as one
// character of one column each, as terminals show them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace torvanex::utf8 {

// One character at the start of `text` (never empty): its length in bytes
// and its code point; or, for bytes that are not UTF-8, code -1 and the
// longest start of a sequence that could have been valid (at least a byte),
// which a terminal shows as one replacement character.
struct Char {
  std::size_t bytes = 1;
  long code = -1;
};
Char next(std::string_view text);

// `code` (a Unicode scalar value) appended in UTF-8.
void append(std::string &out, char32_t code);

// Whether all of `text` is UTF-8 (a WebSocket's text messages must be).
bool valid(std::string_view text);

// Columns a character takes on a terminal: 0 for controls and combining
// marks, 2 for wide East Asian characters and emoji, else 1.
int columns(const Char &c);

// The longest prefix of `text` of at most `limit` bytes that ends between
// two characters.
std::size_t cut(std::string_view text, std::size_t limit);

// Columns of `text`, escape sequences and controls taking none.
std::size_t width(std::string_view text);

// The length of the escape sequence at the start of `text` (which begins
// with ESC): CSI, OSC (to BEL or ESC \) or a two-byte escape; a sequence
// the text ends inside runs to the end.
std::size_t escape_length(std::string_view text);

}  // namespace torvanex::utf8
