// The main console's display: events of the host as terminal notices or as
// log lines, with the Sysop's pagers marked until their mark runs out.
#include "torvanex/server/console.h"

#include <ctime>

namespace torvanex::server {
namespace {

// Only printable text reaches the sysop's screen or the log: no control
// character, nor the UTF-8 form of one from U+0080 to U+009F (C2 80 to C2 9F).
std::string printable(std::string_view s, bool bell = false) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x80 && c <= 0x9F && !out.empty() && static_cast<unsigned char>(out.back()) == 0xC2)
      out.pop_back();
    else if ((c >= 32 && c != 127) || (bell && c == 7))
      out += static_cast<char>(c);
  }
  return out;
}

}  // namespace

MainConsole::MainConsole(std::FILE *out, bool terminal) : out_(out), terminal_(terminal) {}

void MainConsole::line(std::string_view text) {
  char stamp[32];
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  std::strftime(stamp, sizeof stamp, terminal_ ? "%H:%M:%S" : "%Y-%m-%d %H:%M:%S", &tm);
  std::fprintf(out_, "%s %.*s\n", stamp, static_cast<int>(text.size()), text.data());
  std::fflush(out_);
}

void MainConsole::log(std::string_view text) {
  line(printable(text));
}

void MainConsole::show_marks() {
  if (!terminal_) return;
  std::string names;
  for (const std::string &n : marked_) names += " \x1b[7m " + n + " \x1b[0m";
  std::fprintf(out_, "  paging the Sysop:%s\n", marked_.empty() ? " nobody" : names.c_str());
  std::fflush(out_);
}

void MainConsole::event(const ConsoleEvent &e) {
  std::string who = printable(e.text);
  std::string on_line = " (line " + std::to_string(e.line) + ")";
  switch (e.kind) {
    case ConsoleEvent::LOGON:
      line(who + " logged on" + on_line);
      break;
    case ConsoleEvent::LOGOFF:
      line(who + " logged off" + on_line);
      break;
    case ConsoleEvent::TONE:
      line(terminal_ ? "\x1b[1m*** PAGE ***\x1b[0m (tone " + std::to_string(e.value) + ")"
                     : "*** PAGE *** (tone " + std::to_string(e.value) + ")");
      break;
    case ConsoleEvent::PRINT:
      if (terminal_) {
        // The module's bell and any text it prints; other control bytes stay out.
        std::fputs(printable(e.text, true).c_str(), out_);
        std::fflush(out_);
      } else if (!printable(e.text).empty()) {
        line("console: " + printable(e.text));
      }
      break;
    case ConsoleEvent::TONE_END:
      break;
    case ConsoleEvent::SHOW:
      if (e.attribute != 0) {
        marked_.insert(who);
        line("page to the Sysop from " + who + on_line);
      } else if (marked_.erase(who) != 0) {
        line("page mark of " + who + " cleared");
      } else {
        break;
      }
      show_marks();
      break;
    case ConsoleEvent::NOTE:
      line("note: " + printable(e.text));
      break;
  }
}

}  // namespace torvanex::server
