// The main console: who logs on and off and the Sysop pages, shown live on a
// terminal or written as time-stamped log lines; also the server's own log.
#pragma once

#include <cstdio>
#include <set>
#include <string>
#include <string_view>

#include "torvanex/core/host.h"

namespace torvanex::server {

class MainConsole : public Console {
 public:
  // `out` is written and flushed line by line; `terminal` chooses the live
  // display (bell, reverse video) over plain log lines.
  MainConsole(std::FILE *out, bool terminal);

  void event(const ConsoleEvent &e) override;
  void log(std::string_view text);  // one line of the server's own

 private:
  void line(std::string_view text);
  void show_marks();

  std::FILE *out_;
  bool terminal_;
  std::set<std::string> marked_;  // users paging the Sysop, shown marked
};

}  // namespace torvanex::server
