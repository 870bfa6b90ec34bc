// `torvanex serve`: start-up in a fixed order, the event loop, and a clean
// shut-down on SIGINT, SIGTERM or SIGHUP.
#pragma once

#include <filesystem>
#include <optional>

#include "torvanex/server/program/config.h"

namespace torvanex::server {

// Runs the host until a signal stops it; `overrides` from the command line
// change the configuration for this start. Returns the exit status: 0 after a
// clean shut-down, 1 when start-up failed (one line on stderr says why).
int serve(const std::optional<std::filesystem::path> &config_file, const ServeOverrides &overrides);

}  // namespace torvanex::server
