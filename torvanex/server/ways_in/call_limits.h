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
  // A pass of writes longer than this stops, and the rest of its round
  // follows after a rest half as long: a loop busy with sends keeps a third
  // of its time for reading, and what it reads meanwhile reaches the lines
  // still to come in the same round.
  std::chrono::microseconds long_pass{2000};
  bool operator==(const CallLimits &) const = default;
};

}  // namespace torvanex::server
