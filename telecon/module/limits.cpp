// Counting attempts against the module's limits, and the configured waiting
// periods turned into ticks and into minutes for messages.
#include "telecon/module/telecon.h"

// The count stops at its largest value instead of wrapping, so a user who has
// run out stays refused however many times he tries.
int16_t count_attempt(int16_t *taken, int16_t allowance) {
  int16_t before = *taken;
  if (before < INT16_MAX) *taken = static_cast<int16_t>(before + 1);
  return before < allowance ? 1 : 0;
}

// Nearest tick; int arithmetic covers the whole setting range.
int16_t ticks_of(int16_t seconds) {
  return static_cast<int16_t>((seconds + 7) / 15);
}

int16_t minutes_of(int16_t seconds) {
  return static_cast<int16_t>((seconds + 30) / 60);
}
