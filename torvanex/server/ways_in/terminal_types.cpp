#include "torvanex/server/ways_in/terminal_types.h"

#include <string>

namespace torvanex::server {

std::optional<bool> shows_colour(std::string_view terminal_type) {
  std::string t;
  for (char c : terminal_type) t += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (t == "dumb") return false;
  // Families of emulators that all do colour; a VT100 or an unknown name
  // may or may not, so the caller is asked.
  static constexpr std::string_view kColour[] = {
      "xterm", "screen", "tmux",  "rxvt",      "putty", "linux", "ansi",   "cygwin",  "konsole",
      "gnome", "vte",    "kitty", "alacritty", "foot",  "iterm", "mintty", "wezterm", "syncterm"};
  for (std::string_view family : kColour)
    if (t.starts_with(family)) return true;
  if (t.find("color") != std::string::npos || t.find("colour") != std::string::npos) return true;
  return std::nullopt;
}

}  // namespace torvanex::server
