// The status screen, in fixed columns so that `status --watch` redraws it
// in place.
#include "torvanex/server/operations/status_view.h"

#include <cstdio>
#include <map>

namespace torvanex::server {
namespace {

// "0:07", "12:34", "3:02:01".
std::string clock_text(double seconds) {
  long s = static_cast<long>(seconds);
  char buf[32];
  if (s >= 3600)
    std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
  return buf;
}

std::string millis(double seconds) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f ms", seconds * 1000);
  return buf;
}

// Printable characters only, cut to `width` and padded to it.
std::string column(std::string_view text, std::size_t width) {
  std::string out;
  for (unsigned char c : text) {
    if (out.size() >= width) break;
    out += c >= 32 && c != 127 ? static_cast<char>(c) : '?';
  }
  out.resize(width, ' ');
  return out;
}

std::string right(const std::string &text, std::size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

}  // namespace

StatusView::StatusView(const Host &host, const ConnectionManager &lines, const LoopLag &lag,
                       const LineWatches &watches, std::string system_name)
    : host_(host),
      lines_(lines),
      lag_(lag),
      watches_(watches),
      system_name_(std::move(system_name)) {}

std::string StatusView::screen() const {
  std::vector<ConnectionManager::LineView> in_use = lines_.lines_in_use();
  std::vector<Host::Caller> callers = host_.callers();
  std::map<int16_t, const Host::Caller *> by_line;
  for (const Host::Caller &c : callers) by_line[c.line] = &c;
  int ways[kWaysIn] = {};
  for (const auto &v : in_use) ++ways[static_cast<int>(v.way_in)];

  std::string out =
      column(system_name_, 30) + " up " +
      clock_text(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count()) +
      "   loop lag " + millis(lag_.last()) + ", worst of the minute " + millis(lag_.worst());
  while (!out.empty() && out.back() == ' ') out.pop_back();
  out += "\n";
  out += "lines " + std::to_string(in_use.size()) + " of " +
         std::to_string(host_.config().line_count) + " in use: telnet " + std::to_string(ways[0]) +
         ", ssh " + std::to_string(ways[1]) + ", web " + std::to_string(ways[2]) + "; " +
         std::to_string(callers.size()) + " logged on";
  if (watches_.count() > 0) out += "; " + std::to_string(watches_.count()) + " watched";
  out += "\n\n";
  auto row = [](const std::string &line, std::string_view name, std::string_view way,
                std::string_view where, const std::string &idle, const std::string &waiting) {
    return right(line, 4) + "  " + column(name, 30) + "  " + column(way, 6) + "  " +
           column(where, 17) + "  " + right(idle, 6) + "  " + right(waiting, 7) + "\n";
  };
  out += row("line", "name", "way in", "where", "idle", "waiting");
  for (const auto &v : in_use) {
    auto c = by_line.find(v.line);
    std::string name = c != by_line.end() ? c->second->name : "(logging on)";
    std::string where = c != by_line.end() ? c->second->where : "Logon";
    if (c != by_line.end() && c->second->invisible) where += " (invisible)";
    out += row(std::to_string(v.line), name, way_in_name(v.way_in), where,
               clock_text(v.idle_seconds), std::to_string(v.unsent_bytes));
  }
  if (in_use.empty()) out += "  (no callers)\n";
  return out;
}

}  // namespace torvanex::server
