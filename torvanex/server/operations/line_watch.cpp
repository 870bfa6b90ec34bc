// Watches by line; the core hears of a line's watcher while anyone watches
// it. A sink never calls back into the watches from show() or ended().
#include "torvanex/server/operations/line_watch.h"

#include <algorithm>
#include <charconv>

namespace torvanex::server {
namespace {

// Keeps one entry per watch and passes a line's output from the host core to the sink of each
// watch on it. A watch begins in start(), which registers this object with the host when the line
// gets its first watcher. The host then calls shown(), private_chat() and line_ended(), which pick
// out the entries by line number. Every watch finishes through end(), which logs it and drops the
// entry.
constexpr std::string_view kPrivateBegins = "\r\n[a private chat: not shown]\r\n";
constexpr std::string_view kPrivateEnds = "\r\n[the private chat is over]\r\n";

// Whole seconds, fractions dropped: 59 gives "59 s", 125 gives "2 min 5 s".
std::string duration_text(std::chrono::steady_clock::duration d) {
  long s = static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(d).count());
  if (s < 60) return std::to_string(s) + " s";
  return std::to_string(s / 60) + " min " + std::to_string(s % 60) + " s";
}

}  // namespace

LineWatches::LineWatches(Host &host, MainConsole &console) : host_(host), console_(console) {}

LineWatches::~LineWatches() {
  while (!watches_.empty()) {
    // Copied out first, because end() erases the entry that holds the pointer.
    WatchSink *sink = watches_.back().sink;
    end(watches_.size() - 1, true, "the host is stopping");
    sink->ended("the host is stopping");
  }
}

std::string LineWatches::start(std::string_view text, const std::string &who, WatchSink &sink) {
  if (watching(sink)) return "already watching a line";
  int line = -1;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), line);
  // The number must fill the whole text: "3x" parses as 3 but stops short of the end, so it is
  // refused.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size())
    return "watch takes a line number (who shows them)";
  if (line < 0 || line >= host_.config().line_count)
    return "there is no line " + std::string(text) + " (lines 0 to " +
           std::to_string(host_.config().line_count - 1) + ")";
  int16_t l = static_cast<int16_t>(line);
  if (!host_.line_in_use(l)) return "nobody is on line " + std::to_string(line);
  Watch w;
  w.line = l;
  w.who = who;
  w.caller = "a caller logging on";
  for (const Host::Caller &c : host_.callers())
    if (c.line == l) w.caller = c.name;
  w.sink = &sink;
  w.since = std::chrono::steady_clock::now();
  // Asked before the entry is added; afterwards the answer would always be false and the host
  // would never get its watcher.
  bool first = !line_watched(l);
  watches_.push_back(w);
  if (first) host_.watch(l, this);
  console_.log(who + " started watching line " + std::to_string(line) + " (" + w.caller + ")");
  host_.tell(l, kWatchBegins);
  return {};
}

void LineWatches::stop(WatchSink &sink) {
  // start() refuses a sink that is already watching, so there is at most one entry to find.
  for (std::size_t i = 0; i < watches_.size(); ++i)
    if (watches_[i].sink == &sink) return end(i, true, "");
}

bool LineWatches::watching(const WatchSink &sink) const {
  return std::any_of(watches_.begin(), watches_.end(),
                     [&](const Watch &w) { return w.sink == &sink; });
}

bool LineWatches::line_watched(int16_t line) const {
  return std::any_of(watches_.begin(), watches_.end(),
                     [&](const Watch &w) { return w.line == line; });
}

// The caller hears the end while the watcher still sees his line, so the
// watcher sees it too.
void LineWatches::end(std::size_t index, bool tell_caller, std::string_view why) {
  // A copy, since the line is still needed after the erase.
  Watch w = watches_[index];
  console_.log(w.who + " stopped watching line " + std::to_string(w.line) + " (" + w.caller +
               ") after " + duration_text(std::chrono::steady_clock::now() - w.since) +
               (why.empty() ? "" : ": " + std::string(why)));
  if (tell_caller) host_.tell(w.line, kWatchEnds);
  watches_.erase(watches_.begin() + static_cast<std::ptrdiff_t>(index));
  // With two watchers on a line, the first to go leaves the host's watcher in place; the last one
  // removes it.
  if (tell_caller && !line_watched(w.line)) host_.watch(w.line, nullptr);
}

void LineWatches::shown(int16_t line, std::string_view bytes) {
  for (Watch &w : watches_) {
    if (w.line != line) continue;
    // No call marks the end of a private chat; the next bytes shown do.
    if (w.in_private) {
      w.in_private = false;
      w.sink->show(kPrivateEnds);
    }
    w.sink->show(bytes);
  }
}

void LineWatches::private_chat(int16_t line) {
  for (Watch &w : watches_) {
    // Repeated calls during one chat print the notice once.
    if (w.line != line || w.in_private) continue;
    w.in_private = true;
    w.sink->show(kPrivateBegins);
  }
}

// The core has let go of the line's watcher already.
void LineWatches::line_ended(int16_t line) {
  // Runs backwards, so an erase only shifts entries already visited.
  for (std::size_t i = watches_.size(); i-- > 0;) {
    if (watches_[i].line != line) continue;
    WatchSink *sink = watches_[i].sink;
    end(i, false, "the caller hung up");
    sink->ended("the caller on line " + std::to_string(line) + " hung up");
  }
}

}  // namespace torvanex::server
