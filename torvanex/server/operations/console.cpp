// The main console's display: events of the host as terminal notices or as
// log lines, with the Sysop's pagers marked until their mark runs out.
#include "torvanex/server/operations/console.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>

#include "torvanex/server/screens/host_text.h"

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

// The words of a page after the command and "Sysop" ("/p Sysop: help me"
// gives "help me"); the line as typed when it has another shape.
std::string page_words(std::string_view input) {
  auto skip_blanks = [](std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    return s;
  };
  std::string_view s = skip_blanks(input);
  std::string_view rest = skip_blanks(s.substr(std::min(s.size(), s.find(' '))));
  if (lower(rest.substr(0, 5)) != "sysop") return std::string(input);
  rest.remove_prefix(5);
  if (!rest.empty() && rest.front() == ':') rest.remove_prefix(1);
  return std::string(skip_blanks(rest));
}

std::string count_of(int pages) {
  return std::to_string(pages) + (pages == 1 ? " more page" : " more pages");
}

}  // namespace

MainConsole::MainConsole(std::FILE *out, bool terminal)
    : terminal_(terminal),
      out_(fileno(out), kLogQueueLines,
           [terminal](std::string_view text) { return stamped(text, terminal); }),
      clock_([] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
      }) {}

std::string MainConsole::stamped(std::string_view text, bool terminal) {
  char stamp[32];
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  std::strftime(stamp, sizeof stamp, terminal ? "%H:%M:%S" : "%Y-%m-%d %H:%M:%S", &tm);
  std::string out = stamp;
  out += ' ';
  out += text;
  out += '\n';
  return out;
}

void MainConsole::line(std::string_view text) {
  out_.write(stamped(text, terminal_));
}

void MainConsole::log(std::string_view text) {
  line(printable(text));
}

void MainConsole::show_marks() {
  if (!terminal_ || closing_) return;
  std::string names;
  for (const std::string &n : marked_) names += " \x1b[7m " + n + " \x1b[0m";
  out_.write("  paging the Sysop:" + (marked_.empty() ? std::string(" nobody") : names) + "\n");
}

// A page arrives as a tone, a bell, the tone's end and the pager marked.
// Whether it is shown is decided at its tone, once per caller per interval,
// so a flood of pages rings once and writes one notice.
void MainConsole::set_chat_partner(std::optional<std::string> name) {
  chat_partner_.reset();
  if (name) chat_partner_ = lower(*name);
}

void MainConsole::page_begins(int16_t line) {
  auto name = names_.find(line);
  std::string key = lower(name == names_.end() ? "line " + std::to_string(line) : name->second);
  page_in_chat_ = chat_partner_ && *chat_partner_ == key;
  page_held_ = page_in_chat_;
  if (page_in_chat_) return;
  double now = clock_();
  auto [it, fresh] = pagers_.try_emplace(key);
  page_held_ = !fresh && page_interval_ > 0 && now - it->second.shown_at < page_interval_;
  if (page_held_) {
    ++it->second.held;
    return;
  }
  it->second.shown_at = now;
}

void MainConsole::page_shown(const ConsoleEvent &e, const std::string &who) {
  last_pager_ = e.text;
  if (page_in_chat_) {
    page_in_chat_ = page_held_ = false;
    line(who + " (chat): " + printable(page_words(e.input)));
    return;
  }
  bool was_marked = !marked_.insert(who).second;
  if (page_held_) {
    page_held_ = false;
    if (!was_marked) show_marks();
    return;
  }
  std::string text = "page to the Sysop from " + who + " (line " + std::to_string(e.line) + ")";
  std::string words = printable(page_words(e.input));
  if (!words.empty()) text += ": " + words;
  auto it = pagers_.find(lower(e.text));
  if (it != pagers_.end() && it->second.held > 0) {
    text += " (" + count_of(it->second.held) + " before this one not shown)";
    it->second.held = 0;
  }
  line(text);
  show_marks();
}

void MainConsole::mark_cleared(const std::string &who) {
  std::string text = "page mark of " + who + " cleared";
  auto it = pagers_.find(lower(who));
  if (it != pagers_.end()) {
    if (it->second.held > 0) text += " (" + count_of(it->second.held) + " not shown)";
    it->second.held = 0;
    if (clock_() - it->second.shown_at >= page_interval_) pagers_.erase(it);
  }
  line(text);
  show_marks();
}

void MainConsole::event(const ConsoleEvent &e) {
  std::string who = printable(e.text);
  std::string on_line = " (line " + std::to_string(e.line) + ")";
  switch (e.kind) {
    case ConsoleEvent::LOGON:
      names_[e.line] = e.text;
      line(who + " logged on" + on_line);
      break;
    case ConsoleEvent::LOGOFF:
      names_.erase(e.line);
      line(who + " logged off" + on_line);
      break;
    case ConsoleEvent::TONE:
      page_begins(e.line);
      if (page_held_) break;
      line(terminal_ ? "\x1b[1m*** PAGE ***\x1b[0m (tone " + std::to_string(e.value) + ")"
                     : "*** PAGE *** (tone " + std::to_string(e.value) + ")");
      break;
    case ConsoleEvent::PRINT:
      if (page_held_) break;
      if (terminal_) {
        // The module's bell and any text it prints; other control bytes stay out.
        out_.write(printable(e.text, true));
      } else if (!printable(e.text).empty()) {
        line("console: " + printable(e.text));
      }
      break;
    case ConsoleEvent::TONE_END:
      break;
    case ConsoleEvent::SHOW:
      if (e.attribute != 0) {
        page_shown(e, who);
      } else if (marked_.erase(who) != 0) {
        mark_cleared(who);
      }
      break;
    case ConsoleEvent::NOTE:
      line("note: " + printable(e.text));
      break;
  }
}

}  // namespace torvanex::server
