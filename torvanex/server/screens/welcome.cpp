/*
 * Builds the texts that open and close a call and keeps what they need between the two. greet()
 * notes the caller's name and start time by line in calls_, and farewell() later works out the
 * length of the call from them. The last-call time comes from the account row or from recorded_,
 * whichever is later, so greet() must compose its text before it records the new call. Screens
 * from SysopScreens, where set, replace the built-in banner, first greeting line and goodbye.
 */
#include "torvanex/server/screens/welcome.h"

#include <algorithm>
#include <ctime>

#include "torvanex/server/screens/host_text.h"

namespace torvanex::server {

namespace {

std::string plural(long n, const char *one, const char *many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// "Tuesday 22 December 2026 at 10:45 UTC"
std::string when(int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[64];
  std::strftime(text, sizeof text, "%A %e %B %Y at %H:%M UTC", &tm);
  std::string s = text;
  if (auto gap = s.find("  "); gap != std::string::npos) s.erase(gap, 1);  // %e pads days 1 to 9
  return s;
}

// Seconds are cut off, not rounded: 59 seconds is "less than a minute", 120 minutes "2 hours" and
// 125 minutes "2 hours and 5 minutes".
std::string how_long(std::chrono::system_clock::duration d) {
  long minutes = static_cast<long>(std::chrono::duration_cast<std::chrono::minutes>(d).count());
  if (minutes < 1) return "less than a minute";
  if (minutes < 60) return plural(minutes, "minute", "minutes");
  std::string s = plural(minutes / 60, "hour", "hours");
  if (minutes % 60) s += " and " + plural(minutes % 60, "minute", "minutes");
  return s;
}

// Who else is on, visible to everyone, and in which module.
std::string others_on(const Host &host, int16_t line) {
  std::vector<std::string> listed;
  long count = 0;
  for (const Host::Caller &c : host.callers()) {
    // Invisible callers are left out of the count as well as the names, so the total does not give
    // them away.
    if (c.line == line || c.invisible) continue;
    ++count;
    // Counting goes on after the list is full, because the total and the "more" entry need it:
    // with 11 others, 8 are named and the last entry is "3 more".
    if (listed.size() == Welcome::kNamesListed) continue;
    std::string who = c.name;
    if (!c.where.empty()) who += " (" + c.where + ")";
    listed.push_back(who);
  }
  if (count == 0) return "Nobody else is on just now.";
  std::string s =
      count == 1 ? "One other caller is on: " : std::to_string(count) + " other callers are on: ";
  // Joined as the channel's list joins them: "A and B", "A, B, and C".
  if (count > static_cast<long>(listed.size()))
    listed.push_back(std::to_string(count - static_cast<long>(listed.size())) + " more");
  for (std::size_t i = 0; i < listed.size(); ++i) {
    if (i > 0 && listed.size() > 2) s += ", ";
    if (i > 0 && i + 1 == listed.size()) s += listed.size() > 2 ? "and " : " and ";
    s += listed[i];
  }
  return s + ".";
}

}  // namespace

Welcome::Welcome(Host &host, AccountWork &accounts, std::string system_name, Clock clock)
    : host_(host),
      accounts_(accounts),
      system_name_(std::move(system_name)),
      clock_(std::move(clock)) {}

std::string Welcome::banner(int16_t line) const {
  if (!screens_ || !screens_->has(ScreenName::logon)) return {};
  return screens_->text(ScreenName::logon, host_.takes_ansi(line));
}

// The sysop's welcome screen takes the place of the first line; when the
// last call was and who is on follow it.
std::string Welcome::greeting(int16_t line, const AccountRow &row) const {
  std::string s = screens_ && screens_->has(ScreenName::welcome)
                      ? screens_->text(ScreenName::welcome, host_.takes_ansi(line))
                      : "\rWelcome to " + system_name_ + ", " + row.name + "!\r";
  int64_t last = row.last_call;
  // The row may have been read before an earlier call was written, so the later of the two times
  // wins. The key is lower case here and in greet(), or the lookup would miss.
  if (auto it = recorded_.find(lower(row.name)); it != recorded_.end())
    last = std::max(last, it->second);
  s += last > 0 ? "Your last call was on " + when(last) + ".\r"
                : std::string("This is your first call. Welcome aboard!\r");
  return s + others_on(host_, line) + "\r";
}

void Welcome::greet(int16_t line, const AccountRow &row, std::function<void()> then) {
  // An empty function would throw when called, so a missing `then` becomes one that does nothing.
  if (!then) then = [] {};
  // A negative line cannot index calls_; nothing is shown or recorded, but `then` still runs so
  // the logon can go on.
  if (line < 0) {
    then();
    return;
  }
  auto now = clock_();
  if (static_cast<std::size_t>(line) >= calls_.size())
    calls_.resize(static_cast<std::size_t>(line) + 1);
  calls_[static_cast<std::size_t>(line)] = {row.name, now};
  // Composed before recorded_ takes the new time; the other way round, the caller would hear that
  // his last call was just now.
  std::string text = greeting(line, row);
  int64_t seconds =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  recorded_[lower(row.name)] = seconds;
  accounts_.record_call(row.name, seconds);
  if (more_) {
    // The prompt takes over `then` and runs it after the last window, so it must not be called
    // here too.
    more_->show(line, text, std::move(then));
    return;
  }
  host_.tell(line, text);
  then();
}

std::string Welcome::farewell(int16_t line) const {
  if (screens_ && screens_->has(ScreenName::goodbye))
    return screens_->text(ScreenName::goodbye, host_.takes_ansi(line));
  // No greeting has been given on a line this high, so there is no name or start time to use.
  if (line < 0 || static_cast<std::size_t>(line) >= calls_.size())
    return "\rGoodbye, and call again soon!\r";
  const Call &call = calls_[static_cast<std::size_t>(line)];
  return "\rYou were on for " + how_long(clock_() - call.began) + ". Goodbye, " + call.name +
         ", and call again soon!\r";
}

}  // namespace torvanex::server
