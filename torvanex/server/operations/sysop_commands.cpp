// The sysop's commands over the host's API: no module global is touched, so
// the same commands serve the console and the control socket alike.
#include "torvanex/server/operations/sysop_commands.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace torvanex::server {
namespace {

// What a caller's screen gets of the sysop's text: printable characters
// only (no escape sequence reaches anyone), within one input line's length.
constexpr std::size_t kTextMax = 240;

std::string printable(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (out.size() >= kTextMax) break;
    if (c >= 0x80 && c <= 0x9F && !out.empty() && static_cast<unsigned char>(out.back()) == 0xC2)
      out.pop_back();
    else if (c >= 32 && c != 127)
      out += static_cast<char>(c);
  }
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

SysopCommands::Reply failed(std::string why) {
  return {false, std::move(why) + "\n", false};
}

std::string on_line(const std::string &name, int16_t line) {
  return name + " (line " + std::to_string(line) + ")";
}

}  // namespace

const char *SysopCommands::help_text() {
  return "who                     who is on, on which line, in which module\n"
         "status                  lines in use, each caller's idle time and unsent output,\n"
         "                        the loop's lag\n"
         "watch LINE              see what the caller on a line sees, as it happens (he is\n"
         "                        told; private chats are not shown); Ctrl-C ends it\n"
         "say TEXT                a line to every caller\n"
         "send NAME TEXT          a line to one caller (NAME: TEXT also works)\n"
         "reply TEXT              a line to the caller who paged the Sysop last\n"
         "kick NAME | kick #LINE  disconnect a caller, by name or by line number\n"
         "shutdown [SECONDS] [MESSAGE]\n"
         "                        tell every caller, wait, then stop the host\n"
         "shutdown cancel         call off a shutdown that is waiting\n"
         "chat NAME               (at the host's terminal) talk with one caller: every\n"
         "                        line goes to him, his pages come back; /chat end ends\n"
         "help                    this list\n";
}

SysopCommands::SysopCommands(Host &host, MainConsole &console, HostStop stop)
    : host_(host), console_(console), stop_(std::move(stop)) {}

SysopCommands::Reply SysopCommands::run(std::string_view line) {
  line = trim(line);
  std::size_t space = line.find(' ');
  std::string_view word = line.substr(0, space);
  std::string_view rest = space == std::string_view::npos ? "" : trim(line.substr(space));
  if (word.empty()) return {};
  if (same_ignoring_case(word, "who")) return rest.empty() ? who() : failed("who takes no words");
  if (same_ignoring_case(word, "status")) {
    if (!rest.empty()) return failed("status takes no words");
    if (!status_) return failed("no status here");
    return {true, status_(), false};
  }
  if (same_ignoring_case(word, "say") || same_ignoring_case(word, "broadcast")) return say(rest);
  if (same_ignoring_case(word, "send")) return send(rest);
  if (same_ignoring_case(word, "reply")) return reply(rest);
  if (same_ignoring_case(word, "kick")) return kick(rest);
  if (same_ignoring_case(word, "shutdown")) return shutdown(rest);
  if (same_ignoring_case(word, "help") || word == "?") return {true, help_text(), false};
  if (same_ignoring_case(word, "chat"))
    return failed("chat works at the terminal the host runs at, not from another shell");
  return failed("unknown command \"" + printable(word) + "\" (help lists them)");
}

std::optional<std::string> SysopCommands::caller_named(std::string_view name) const {
  int16_t line = host_.find_caller(name);
  for (const Host::Caller &c : host_.callers())
    if (c.line == line) return c.name;
  return std::nullopt;
}

SysopCommands::Reply SysopCommands::who() const {
  std::vector<Host::Caller> callers = host_.callers();
  if (callers.empty()) return {true, "nobody is on\n", false};
  std::size_t width = 4;
  for (const Host::Caller &c : callers) width = std::max(width, c.name.size());
  auto row = [&](const std::string &line, const std::string &name, const std::string &where) {
    std::string r = std::string(4 - std::min<std::size_t>(4, line.size()), ' ') + line + "  " +
                    name + std::string(width - name.size(), ' ') + "  " + where;
    while (!r.empty() && r.back() == ' ') r.pop_back();
    return r + "\n";
  };
  std::string text = row("line", "name", "where");
  for (const Host::Caller &c : callers)
    text += row(std::to_string(c.line), printable(c.name),
                printable(c.where) + (c.invisible ? " (invisible)" : ""));
  return {true, text, false};
}

SysopCommands::Reply SysopCommands::act(const std::string &done) {
  console_.log("sysop: " + done);
  return {true, done + "\n", true};
}

SysopCommands::Reply SysopCommands::tell(int16_t line, std::string_view text) {
  std::string said = printable(text);
  if (said.empty()) return failed("nothing to send");
  std::string name;
  for (const Host::Caller &c : host_.callers())
    if (c.line == line) name = c.name;
  if (!host_.tell(line, "\r*** The Sysop to you: " + said + "\r"))
    return failed(on_line(name, line) + " takes nothing now");
  return act("sent to " + on_line(name, line) + ": " + said);
}

SysopCommands::Reply SysopCommands::say(std::string_view text) {
  std::string said = printable(text);
  if (said.empty()) return failed("say needs a text");
  int reached = 0;
  for (const Host::Caller &c : host_.callers())
    reached += host_.tell(c.line, "\r*** The Sysop to everyone: " + said + "\r") ? 1 : 0;
  return act("said to " + std::to_string(reached) + (reached == 1 ? " caller: " : " callers: ") +
             said);
}

// Names may hold blanks ("Sysop Joe"): the longest name of a caller who is
// on that begins the words, followed by a blank or ':', is the addressee.
SysopCommands::Reply SysopCommands::send(std::string_view rest) {
  int16_t target = -1;
  std::size_t taken = 0;
  for (const Host::Caller &c : host_.callers()) {
    std::size_t n = c.name.size();
    if (n <= taken || rest.size() < n || !same_ignoring_case(rest.substr(0, n), c.name)) continue;
    if (rest.size() > n && rest[n] != ' ' && rest[n] != ':') continue;
    target = c.line;
    taken = n;
  }
  if (target < 0) {
    std::string_view first = rest.substr(0, rest.find_first_of(" :"));
    return failed(first.empty() ? "send needs a name and a text"
                                : "nobody named \"" + printable(first) + "\" is on");
  }
  std::string_view text = rest.substr(taken);
  if (!text.empty() && text.front() == ':') text.remove_prefix(1);
  return tell(target, trim(text));
}

SysopCommands::Reply SysopCommands::reply(std::string_view text) {
  std::optional<std::string> pager = console_.last_pager();
  if (!pager) return failed("nobody has paged the Sysop");
  int16_t line = host_.find_caller(*pager);
  if (line < 0) return failed(printable(*pager) + " is no longer on");
  return tell(line, text);
}

SysopCommands::Reply SysopCommands::kick(std::string_view who) {
  if (who.empty()) return failed("kick needs a name or a line number");
  // A name first; failing that, "#3" is line 3.
  int16_t line = host_.find_caller(who);
  if (line < 0 && who.front() == '#') {
    int number = -1;
    auto [end, ec] = std::from_chars(who.data() + 1, who.data() + who.size(), number);
    if (ec == std::errc() && end == who.data() + who.size())
      for (const Host::Caller &c : host_.callers())
        if (c.line == number) line = c.line;
  }
  if (line < 0) return failed("nobody named \"" + printable(who) + "\" is on");
  std::string name;
  for (const Host::Caller &c : host_.callers())
    if (c.line == line) name = c.name;
  host_.request_hangup(line, "\rThe Sysop has ended your call.\r");
  return act("disconnected " + on_line(name, line));
}

SysopCommands::Reply SysopCommands::shutdown(std::string_view rest) {
  if (same_ignoring_case(rest, "cancel")) {
    if (!stop_.cancel || !stop_.cancel()) return failed("no shutdown is waiting");
    for (const Host::Caller &c : host_.callers())
      host_.tell(c.line, "\r*** The shutdown is called off.\r");
    return act("shutdown called off");
  }
  int seconds = 0;
  std::string_view first = rest.substr(0, rest.find(' '));
  if (!first.empty() && std::all_of(first.begin(), first.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c));
      })) {
    auto [end, ec] = std::from_chars(first.data(), first.data() + first.size(), seconds);
    if (ec != std::errc() || seconds > 86400) return failed("a delay is 0 to 86400 seconds");
    rest = trim(rest.substr(first.size()));
  }
  std::string message = printable(rest);
  if (seconds > 0) {
    std::string notice = "\r*** The system goes down in " + std::to_string(seconds) +
                         (seconds == 1 ? " second" : " seconds") +
                         (message.empty() ? "." : ": " + message) + "\r";
    for (const Host::Caller &c : host_.callers()) host_.tell(c.line, notice);
  }
  Reply r = act(seconds == 0 ? "shutting down now"
                             : "shutting down in " + std::to_string(seconds) +
                                   (seconds == 1 ? " second" : " seconds"));
  if (stop_.after) stop_.after(seconds, message);
  return r;
}

}  // namespace torvanex::server
