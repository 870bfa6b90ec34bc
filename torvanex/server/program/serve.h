// `torvanex serve`: start-up in a fixed order, the event loop, and a clean
// shut-down on SIGINT or SIGTERM.
#pragma once

#include <filesystem>
#include <optional>

namespace torvanex::server {

// Runs the host until a signal stops it. Returns the exit status: 0 after a
// clean shut-down, 1 when start-up failed (one line on stderr says why).
int serve(const std::optional<std::filesystem::path> &config_file);

}  // namespace torvanex::server
