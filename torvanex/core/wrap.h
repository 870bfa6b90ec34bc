// Fitting text to a caller's window: lines longer than the window are broken
// between words, never inside a word that fits on a line, an escape sequence
// or a character. Works on wire text (CR LF line ends) and on module text
// ("\r" line ends) alike; every CR or LF starts a new screen line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "torvanex/core/cp437.h"

namespace torvanex {

// Columns of the widest screen line of `text` (a tab reaches the next stop
// of eight). Text whose widest line fits the window needs no wrapping.
// Characters are measured as a terminal of the character set `cells` shows
// them: on a CP437 terminal each takes one cell.
std::size_t widest_line(std::string_view text, Charset cells = Charset::utf8);

// Appends `text` with `line_break` in place of the blanks at each break, so
// no screen line is wider than `columns`. In a line laid out as a table (a
// gap of two blanks or a tab before a column), the lines after a break start
// under that column while it leaves room, so the columns stay readable. A word wider than the
// window is cut between characters. Blanks that end a line stay while they fit (a prompt keeps its
// blank). `columns` below 2 leaves the text as it is.
void wrap_into(std::string &out, std::string_view text, std::size_t columns,
               std::string_view line_break, Charset cells = Charset::utf8);

}  // namespace torvanex
