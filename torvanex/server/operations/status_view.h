// `torvanex status`: one screen of how the host is doing, for a sysop at a
// terminal: lines in use by way in, each line's caller, place, idle time
// and unsent bytes, and the loop's lag.
#pragma once

#include <chrono>
#include <string>

#include "torvanex/core/host.h"
#include "torvanex/server/operations/line_watch.h"
#include "torvanex/server/operations/loop_lag.h"
#include "torvanex/server/ways_in/connection_manager.h"

namespace torvanex::server {

class StatusView {
 public:
  StatusView(const Host &host, const ConnectionManager &lines, const LoopLag &lag,
             const LineWatches &watches, std::string system_name);

  // Lines of at most 80 columns, each ending in "\n".
  std::string screen() const;

 private:
  const Host &host_;
  const ConnectionManager &lines_;
  const LoopLag &lag_;
  const LineWatches &watches_;
  std::string system_name_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

}  // namespace torvanex::server
