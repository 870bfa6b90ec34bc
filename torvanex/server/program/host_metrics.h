// The host's metrics: every figure the monitoring page shows, read from the
// parts that count it.
#pragma once

#include "torvanex/core/host.h"
#include "torvanex/server/operations/loop_lag.h"
#include "torvanex/server/operations/metrics.h"
#include "torvanex/server/operations/password_checks.h"
#include "torvanex/server/screens/logon.h"
#include "torvanex/server/ways_in/connection_manager.h"

namespace torvanex::server {

struct MetricSources {
  const Host &host;
  const ConnectionManager &lines;
  const Logon &logon;
  const PasswordChecks &checks;
  const LoopLag &lag;
  asio::any_io_executor background;  // a worker for the slower figures
};

// Registers them all, the process's own included. `sources` outlive `metrics`.
void add_host_metrics(Metrics &metrics, const MetricSources &sources);

}  // namespace torvanex::server
