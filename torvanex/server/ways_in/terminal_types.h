// What a terminal's type name (as telnet's terminal-type option reports it)
// tells about the caller's screen.
#pragma once

#include <optional>
#include <string_view>

namespace torvanex::server {

// True for terminals known to show ANSI colour, false for a dumb terminal,
// nothing when the name does not say (ask the caller).
std::optional<bool> shows_colour(std::string_view terminal_type);

}  // namespace torvanex::server
