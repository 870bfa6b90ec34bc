// What a terminal's type name (as telnet's terminal-type option reports it)
// tells about the caller's screen.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "torvanex/core/cp437.h"

namespace torvanex::server {

// True for terminals known to show ANSI colour, false for a dumb terminal,
// nothing when the name does not say (ask the caller).
std::optional<bool> shows_colour(std::string_view terminal_type);

// CP437 for the names BBS terminals report (SyncTERM's "syncterm",
// "ansi-bbs", "pcansi", "ansi", "cp437", letter case ignored); nothing when
// the name does not say, and the terminal is asked (CharsetProbe).
std::optional<Charset> charset_of(std::string_view terminal_type);

// Finding at connect whether a terminal shows CP437, without disturbing
// one that shows UTF-8: at the start of a row, a character of three bytes
// in UTF-8 and a request for the cursor's position. A UTF-8 terminal has
// moved one column, a CP437 terminal three (a glyph for each byte). The
// probe is erased once answered, or once the terminal has been given up on.
struct CharsetProbe {
  static constexpr std::string_view kAsk = "\r\xe2\x94\x80\x1b[6n";
  static constexpr std::string_view kErase = "\r\x1b[K";
  // The answer (ESC [ row ; column R) taken out of what the caller's
  // terminal sent so far; nothing while it has not all come.
  static std::optional<Charset> answer(std::string &received);
};

}  // namespace torvanex::server
