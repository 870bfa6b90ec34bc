// The sysop's live views from another shell, through the control socket:
// `torvanex status --watch`, the status screen kept up to date like top's,
// and `torvanex watch LINE`, a line's screen as it happens. Both run until
// Ctrl-C.
#pragma once

#include <filesystem>
#include <string>

namespace torvanex::server {

// The program's exit status; what went wrong is said on stderr, after
// `command` ("torvanex status").
int watch_status(const std::filesystem::path &socket, const std::string &command);
int watch_line(const std::filesystem::path &socket, const std::string &line,
               const std::string &command);

}  // namespace torvanex::server
