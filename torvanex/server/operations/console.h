// The main console: who logs on and off and the Sysop pages, shown live on a
// terminal or written as time-stamped log lines; also the server's own log.
#pragma once

#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "torvanex/core/host.h"
#include "torvanex/server/operations/log_writer.h"

namespace torvanex::server {

class MainConsole : public Console {
 public:
  // Seconds on a steady clock; replaceable so tests need not wait.
  using Clock = std::function<double()>;

  // `out` is written line by line, by a writer that never holds up the
  // caller (see LogWriter); `terminal` chooses the live display (bell,
  // reverse video) over plain log lines.
  MainConsole(std::FILE *out, bool terminal);

  void event(const ConsoleEvent &e) override;
  void log(std::string_view text);  // one line of the server's own
  // A caller's screen as it reaches him, for the sysop watching his line.
  void show_raw(std::string_view bytes) { out_.write(std::string(bytes)); }
  // Waits (a little, at most) until what was shown is written: for the end
  // of the program and for tests, never for the loop.
  void flush() { out_.drain(std::chrono::seconds(1)); }

  // Pages from one caller within `seconds` of the last one shown ring no
  // bell and show no notice; the next notice, or the end of his mark,
  // counts them. 0 shows every page.
  void set_page_interval(double seconds) { page_interval_ = seconds; }
  void set_clock(Clock clock) { clock_ = std::move(clock); }
  // The host is going down: marks cleared as their callers go are still
  // logged, but the list of who is paging is no longer shown.
  void set_closing() { closing_ = true; }
  // The caller who paged the Sysop last, for the sysop's answer.
  std::optional<std::string> last_pager() const { return last_pager_; }
  // While the sysop chats with a caller at the terminal, that caller's pages
  // are his side of the talk: shown at once as lines, never held, no bell.
  void set_chat_partner(std::optional<std::string> name);

 private:
  static std::string stamped(std::string_view text, bool terminal);
  void line(std::string_view text);
  void show_marks();
  void page_begins(int16_t line);
  void page_shown(const ConsoleEvent &e, const std::string &who);
  void mark_cleared(const std::string &who);

  bool terminal_;
  LogWriter out_;
  std::set<std::string> marked_;  // users paging the Sysop, shown marked

  struct Pager {
    double shown_at = 0;  // when his last page was shown
    int held = 0;         // pages since then that were not
  };
  double page_interval_ = 60;
  Clock clock_;
  std::map<int16_t, std::string> names_;     // who is on which line
  std::map<std::string, Pager> pagers_;      // by name in lower case
  bool page_held_ = false;                   // the page being raised is not shown
  bool page_in_chat_ = false;                // it comes from the sysop's chat partner
  std::optional<std::string> chat_partner_;  // in lower case
  std::optional<std::string> last_pager_;
  bool closing_ = false;
};

}  // namespace torvanex::server
