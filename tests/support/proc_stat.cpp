// Reading /proc for the tests and the benches.
#include "tests/support/proc_stat.h"

#include <unistd.h>

#include <sstream>
#include <string>

#include "tests/support/files.h"

namespace torvanex::testing {

std::optional<ProcStat> proc_stat(pid_t pid, pid_t thread) {
  std::string path = "/proc/" + std::to_string(pid);
  if (thread > 0) path += "/task/" + std::to_string(thread);
  const std::string stat = read_file(path + "/stat");
  // The name in parentheses may hold spaces and parentheses of its own.
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 > stat.size()) return std::nullopt;
  std::istringstream fields(stat.substr(close + 2));
  std::string state;
  double ppid = 0, skip = 0, utime = 0, stime = 0, cutime = 0, cstime = 0;
  fields >> state >> ppid;
  for (int i = 5; i < 14; ++i) fields >> skip;  // pgrp .. cmajflt
  fields >> utime >> stime >> cutime >> cstime;
  if (!fields) return std::nullopt;
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  ProcStat s;
  s.parent = static_cast<pid_t>(ppid);
  s.cpu = (utime + stime) / tick;
  s.children_cpu = (cutime + cstime) / tick;
  return s;
}

double cpu_seconds(pid_t pid) {
  std::optional<ProcStat> s = proc_stat(pid);
  return s ? s->cpu : 0;
}

}  // namespace torvanex::testing
