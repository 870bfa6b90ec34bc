// A screen taller than the caller's window, a window at a time: after each
// window but the last a one-line "more" prompt waits for his Enter (Q skips
// the rest). The host modules that show such screens (the logon, the menu)
// hand the lines typed meanwhile here first.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "torvanex/core/host.h"

namespace torvanex::server {

class MorePrompt {
 public:
  static constexpr std::string_view kPrompt = "-- More: Enter goes on, Q skips the rest -- ";

  explicit MorePrompt(Host &host) : host_(host) {}
  // Shows host text ("\r" rows) on `line`; `then` runs after its last
  // window, at once when it fits the window.
  void show(int16_t line, std::string_view text, std::function<void()> then);
  // A line the caller typed: true when a screen was waiting for it.
  bool input(int16_t line, std::string_view raw);
  // The caller is gone: his screen and what was to follow it are dropped.
  void hangup(int16_t line) { waiting_.erase(line); }

 private:
  struct Waiting {
    std::vector<std::string> pages;
    std::size_t next = 0;
    std::function<void()> then;
  };
  Host &host_;
  std::map<int16_t, Waiting> waiting_;  // by line
};

}  // namespace torvanex::server
