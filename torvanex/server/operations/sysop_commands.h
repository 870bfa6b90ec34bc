// The sysop's commands, typed at the console or sent through the control
// socket: who is on, a line to everyone or to one caller, an answer to the
// last page, disconnecting a caller, and shutting down.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "torvanex/core/host.h"
#include "torvanex/server/operations/console.h"

namespace torvanex::server {

// How the server stops: after `seconds`, every caller told `message`
// first. cancel() answers whether a stop was pending.
struct HostStop {
  std::function<void(int seconds, const std::string &message)> after;
  std::function<bool()> cancel;
};

class SysopCommands {
 public:
  struct Reply {
    bool ok = true;
    std::string text;     // lines, each ending in "\n"
    bool logged = false;  // the text is already in the log as an action
  };

  SysopCommands(Host &host, MainConsole &console, HostStop stop);

  // One command line: its words and text as the sysop typed them.
  Reply run(std::string_view line);

  // "status" answers with this screen (see StatusView); unset, it is refused.
  void set_status(std::function<std::string()> screen) { status_ = std::move(screen); }

  static const char *help_text();
  // The name as the host has it of the caller on now called `name` (letter
  // case ignored).
  std::optional<std::string> caller_named(std::string_view name) const;

 private:
  Reply who() const;
  Reply say(std::string_view text);
  Reply send(std::string_view rest);
  Reply reply(std::string_view text);
  Reply kick(std::string_view who);
  Reply shutdown(std::string_view rest);
  Reply act(const std::string &done);  // logged and returned
  Reply tell(int16_t line, std::string_view text);

  Host &host_;
  MainConsole &console_;
  HostStop stop_;
  std::function<std::string()> status_;
};

}  // namespace torvanex::server
