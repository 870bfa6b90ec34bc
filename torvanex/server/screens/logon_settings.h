// The logon's settings, as the server's configuration holds them: how long
// and how often a caller may try, what a new password needs, whose host it is.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace torvanex::server {

struct LogonSettings {
  std::chrono::seconds prompt_timeout{120};  // at one logon prompt
  // For the whole logon, however busy the caller; unset: three prompt timeouts.
  std::optional<std::chrono::milliseconds> deadline;
  int attempts = 3;                               // failed logons before the line is hung up
  std::chrono::milliseconds failure_pause{2000};  // before the next name prompt
  std::size_t min_password = 8;                   // bytes of a password chosen at sign-up
  // In the banner; the welcome, the sysop's status and the web page's title
  // name the host by it too.
  std::string system_name = "Torvanex";
  bool operator==(const LogonSettings &) const = default;
};

}  // namespace torvanex::server
