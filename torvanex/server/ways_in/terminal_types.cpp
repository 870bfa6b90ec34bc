#include "torvanex/server/ways_in/terminal_types.h"

#include <string>

namespace torvanex::server {

namespace {

std::string lower(std::string_view text) {
  std::string t;
  for (char c : text) t += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return t;
}

}  // namespace

std::optional<bool> shows_colour(std::string_view terminal_type) {
  std::string t = lower(terminal_type);
  if (t == "dumb") return false;
  // Families of emulators that all do colour; a VT100 or an unknown name
  // may or may not, so the caller is asked.
  static constexpr std::string_view kColour[] = {
      "xterm",  "screen",  "tmux",    "rxvt",     "putty", "linux",     "ansi",
      "cygwin", "konsole", "gnome",   "vte",      "kitty", "alacritty", "foot",
      "iterm",  "mintty",  "wezterm", "syncterm", "pcansi"};
  for (std::string_view family : kColour)
    if (t.starts_with(family)) return true;
  if (t.find("color") != std::string::npos || t.find("colour") != std::string::npos) return true;
  return std::nullopt;
}

std::optional<Charset> charset_of(std::string_view terminal_type) {
  std::string t = lower(terminal_type);
  for (std::string_view bbs : {"syncterm", "ansi-bbs", "pcansi", "ansi", "cp437"})
    if (t == bbs) return Charset::cp437;
  return std::nullopt;
}

// The column moved from 1 says: 2 after one cell, 4 after three. Any other
// answer (a terminal that wrapped, or one that counts oddly) leaves UTF-8.
std::optional<Charset> CharsetProbe::answer(std::string &received) {
  for (std::size_t at = received.find("\x1b["); at != std::string::npos;
       at = received.find("\x1b[", at + 1)) {
    std::size_t i = at + 2;
    int row = 0, column = 0, *n = &row;
    bool digits = false;
    for (; i < received.size(); ++i) {
      char c = received[i];
      if (c >= '0' && c <= '9' && *n < 10000) {
        *n = *n * 10 + (c - '0');
        digits = true;
      } else if (c == ';' && n == &row) {
        n = &column;
      } else {
        break;
      }
    }
    if (i == received.size()) return std::nullopt;  // the rest is still to come
    if (received[i] != 'R' || n != &column || !digits) continue;
    received.erase(at, i + 1 - at);
    return column == 4 ? Charset::cp437 : Charset::utf8;
  }
  return std::nullopt;
}

}  // namespace torvanex::server
