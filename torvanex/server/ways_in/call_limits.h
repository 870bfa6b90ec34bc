// The connection manager's settings, as the server's configuration holds
// them: a logged-on caller's silence, and the pace of output while busy.
#pragma once

#include <chrono>

namespace torvanex::server {

struct CallLimits {
  int idle_timeout = 900;  // seconds without input once logged on; 0: none
  // While the loop is busy, output for other lines goes out at most this
  // often, so that lines spoken close together share one write to each
  // listener; after a quiet spell it goes at once. 0: every pass.
  std::chrono::milliseconds output_interval{1};
  bool operator==(const CallLimits &) const = default;
};

}  // namespace torvanex::server
