// The forum library: forum names and who may use them, from the host's
// configuration. A forum is named by its index, 0 and up.
#pragma once

#include <cstdint>

// The host core is built with hidden visibility: what this interface
// declares is exactly what it exports to the modules it loads.
#pragma GCC visibility push(default)

extern "C" {

// The forum's name, or the empty text for an index that names no forum
// (-1 and every index past the last forum included).
const char *forum_name(int16_t index);
// Non-zero if the current user may use the forum.
int forum_access(int16_t index);

}  // extern "C"

#pragma GCC visibility pop
