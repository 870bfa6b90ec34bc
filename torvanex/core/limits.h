// The limits every way in and the core share, each written once: what a
// caller may type as a name or a password, the window sizes a terminal may
// claim, and the buffers a line keeps between rounds of output. A front end,
// a screen or the account store that needs one includes this header; none
// writes the number again.
#pragma once

#include <algorithm>
#include <cstddef>

#include "host/torvanex.h"

namespace torvanex {

// An account's name: 1 to this many characters. The module holds names in
// arrays of ACCOUNT_NAME_SIZE (this and a NUL), and the accounts database
// stores them as written.
constexpr std::size_t kNameMax = 30;
static_assert(ACCOUNT_NAME_SIZE == kNameMax + 1);

// What the logon keeps of a typed name, and the longest user name an SSH
// client may give: longer than any account name, so a name cut to it never
// turns into another account's, and short enough for the log.
constexpr std::size_t kLogonNameMax = 64;

// A password has 1 to this many bytes, however it arrives (typed at the
// prompt, in an SSH request, to `torvanex user`); the configured least for
// sign-up is at most this.
constexpr std::size_t kPasswordMax = 128;

// Columns or rows a terminal may claim; a larger claim counts as this many.
constexpr int kWindowSideMax = 1000;

// The one rule for a window size a front end reports, applied by the host
// to each side: an unknown side (0, as telnet and SSH report it) keeps what
// was known, and a claim past kWindowSideMax is cut to it.
constexpr int fit_window_side(int reported, int was) {
  return reported <= 0 ? was : std::min(reported, kWindowSideMax);
}

// The largest output buffer a line and its transport each keep between
// rounds of output whatever the rounds carry. Past it a buffer stays while
// the rounds fill a quarter of it (a busy line would only grow it again,
// copying as it goes); one grown for a single long reply is let go, and an
// idle line's buffers go back at the sweep.
constexpr std::size_t kKeptOutputCapacity = 16 * 1024;
constexpr bool keep_output_buffer(std::size_t capacity, std::size_t round) {
  return capacity <= kKeptOutputCapacity || capacity / 4 <= round;
}

// The largest buffer for a line's module output kept from one reply to the
// next: what a command usually says, not what a listing of everybody takes.
constexpr std::size_t kKeptPendingCapacity = 1024;

}  // namespace torvanex
