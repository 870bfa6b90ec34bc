// The sysop watching a line: what its caller sees, as it is queued for him,
// copied to the sysop's terminal until he lets go. The caller is told when
// it starts and when it ends, the log says who watched which line and for
// how long, and nothing of a private chat is shown (the host core never
// hands it over).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "torvanex/core/host.h"
#include "torvanex/server/operations/console.h"

namespace torvanex::server {

// Where one watch goes: a control socket's connection, or the console.
class WatchSink {
 public:
  virtual ~WatchSink() = default;
  virtual void show(std::string_view bytes) = 0;
  // The watch is over without the sysop's doing (the caller hung up, the
  // host stops); `why` is one line. Nothing is shown after it.
  virtual void ended(std::string_view why) = 0;
};

// What a caller is told when the sysop starts and stops watching him.
constexpr std::string_view kWatchBegins =
    "\r*** The Sysop is watching your line (private chats stay private).\r";
constexpr std::string_view kWatchEnds = "\r*** The Sysop has stopped watching your line.\r";

class LineWatches : public LineWatcher {
 public:
  LineWatches(Host &host, MainConsole &console);
  ~LineWatches() override;  // every watch ended, the caller told
  LineWatches(const LineWatches &) = delete;
  LineWatches &operator=(const LineWatches &) = delete;

  // `line` as the sysop typed it; `who` names the watcher for the log ("the
  // console"). The empty text when the watch began, else why not.
  std::string start(std::string_view line, const std::string &who, WatchSink &sink);
  // The sysop let go (Ctrl-C): the caller is told, the log says so.
  void stop(WatchSink &sink);
  bool watching(const WatchSink &sink) const;
  std::size_t count() const { return watches_.size(); }

  // LineWatcher
  void shown(int16_t line, std::string_view bytes) override;
  void private_chat(int16_t line) override;
  void line_ended(int16_t line) override;

 private:
  struct Watch {
    int16_t line = -1;
    std::string who;
    std::string caller;  // for the log: his name, or that he is not yet logged on
    WatchSink *sink = nullptr;
    std::chrono::steady_clock::time_point since;
    bool in_private = false;  // a private chat is under way, not shown
  };
  void end(std::size_t index, bool tell_caller, std::string_view why);
  bool line_watched(int16_t line) const;

  Host &host_;
  MainConsole &console_;
  std::vector<Watch> watches_;
};

}  // namespace torvanex::server
