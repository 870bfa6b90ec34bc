// What /proc tells of a running program, as the tests and the benches read
// it: the CPU a process or one of its threads has used.
#pragma once

#include <sys/types.h>

#include <optional>

namespace torvanex::testing {

struct ProcStat {
  pid_t parent = 0;
  double cpu = 0;           // user and system seconds of its own (all its threads)
  double children_cpu = 0;  // of the children it has reaped
};

// /proc/PID/stat, or /proc/PID/task/THREAD/stat when `thread` > 0; nothing
// when the process is gone.
std::optional<ProcStat> proc_stat(pid_t pid, pid_t thread = 0);

// Its own CPU seconds so far; 0 once it is gone.
double cpu_seconds(pid_t pid);

}  // namespace torvanex::testing
