// The lines in use, one bit per line: the walks over a channel, the roster,
// the moderator search and the name search visit only these, in line order,
// so what a spoken line costs follows the callers, not the configured lines.
#include "telecon/module/telecon.h"

uint32_t lines_in_use[LINE_SET_WORDS];

void mark_line_in_use(int16_t line) {
  lines_in_use[line / 32] |= long_bit(line);
}

void clear_line_in_use(int16_t line) {
  lines_in_use[line / 32] &= ~long_bit(line);
}

// A line is marked at logon and at the module's first call for it, and
// cleared when it hangs up; the record of an unmarked line is all zero, so a
// walk that skips it does what a walk over every line would have done.
int16_t next_line_in_use(int16_t line) {
  int first = line + 1;
  for (int word = first / 32; word * 32 < line_count; ++word) {
    uint32_t bits = lines_in_use[word];
    if (word == first / 32) bits &= ~0u << (first % 32);
    if (bits) return static_cast<int16_t>(word * 32 + __builtin_ctz(bits));
  }
  return line_count;
}
