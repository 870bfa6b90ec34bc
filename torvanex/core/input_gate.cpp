// Flood control and held input: completed lines reach a line's module at a
// pace, in the order typed, and none is dropped. Only a caller who sends far
// faster than anyone types is hung up.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "torvanex/core/host_impl.h"

namespace torvanex {
namespace {

// Whether the line's input is paced; its buckets start full with its first line.
bool paced_line(HostCore &h, int16_t line) {
  const HostConfig &c = h.config;
  LineData &l = h.lines[line];
  if (c.flood_lines <= 0) return false;
  if (l.logged_on && c.flood_exempt_key > 0 && c.flood_exempt_key < 32 &&
      (h.accounts[line].keys >> c.flood_exempt_key & 1u) != 0)
    return false;
  if (!l.buckets_started) {
    l.buckets_started = true;
    l.flood = TokenBucket(c.flood_lines, c.flood_per_second, h.clock);
    l.hangup_rate = TokenBucket(10.0 * c.flood_lines, c.flood_hangup_per_second, h.clock);
  }
  return true;
}

// "2", "0.3": the pace as the caller reads it.
std::string pace(double per_second) {
  if (per_second == std::floor(per_second) && per_second < 1e6)
    return std::to_string(static_cast<long>(per_second));
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", per_second);
  return text;
}

// The one release timer: the lines whose token is due go on, each arming
// its next turn as it runs out, and the timer is armed for the earliest.
void release_timer() {
  HostCore *h = running_host();
  if (!h) return;
  h->release_armed.reset();
  std::vector<int16_t> due;
  while (!h->releases.empty() && h->releases.begin()->first <= h->clock) {
    int16_t line = h->releases.begin()->second;
    h->releases.erase(h->releases.begin());
    h->lines[line].release_at = -1;
    due.push_back(line);
  }
  for (int16_t line : due) h->release_held(line);
  h->rearm_release();
}

}  // namespace

bool HostCore::admit_line(int16_t line, std::string_view raw) {
  LineData &l = lines[line];
  bool paced = paced_line(*this, line);
  if ((paced && !l.hangup_rate.take(clock)) || l.held.size() >= kMaxHeldLines) {
    note(line, "line " + std::to_string(line) + " hung up: input flood");
    ++figures.flood_hangups;
    request_hangup(line, "\rToo much input too fast. Goodbye.\r");
    return false;
  }
  if (l.hold_input || !l.held.empty() || (paced && !l.flood.take(clock))) {
    l.held.emplace_back(raw);
    if (!l.hold_input && l.held.size() == 1) arm_release(line, l.flood.next_token_at(clock));
    // A line that waits a moment goes unremarked; from the second the caller
    // is told, once the input read with it is all in, so the count is whole.
    if (!l.hold_input && l.held.size() == 2 && !l.held_told) {
      l.held_told = true;
      if (depth > 0)
        deferred.push_back({Deferred::HELD, line});
      else
        tell_held(line);
    }
    return false;
  }
  return true;
}

// Lines waiting go on while tokens last; the first that finds none arms the
// line's next turn.
void HostCore::release_held(int16_t line) {
  while (usable(line) && !lines[line].closing && !lines[line].hold_input &&
         !lines[line].held.empty()) {
    LineData &l = lines[line];
    bool paced = paced_line(*this, line);
    if (paced && !l.flood.take(clock)) {
      arm_release(line, l.flood.next_token_at(clock));
      return;
    }
    std::string text = std::move(l.held.front());
    l.held.pop_front();
    if (l.held.empty()) l.held_told = false;
    run_line(line, text);
  }
}

void HostCore::tell_held(int16_t line) {
  if (!usable(line) || lines[line].closing || lines[line].held.size() < 2) return;
  output.queue(line,
               "(" + std::to_string(lines[line].held.size()) +
                   " of your lines wait their turn: they go on at " +
                   pace(config.flood_per_second) + " a second.)\r",
               Text::MODULE);
}

void HostCore::arm_release(int16_t line, double due) {
  if (shut_down) return;
  forget_release(line);
  lines[line].release_at = due;
  releases.emplace(due, line);
  rearm_release();
}

void HostCore::forget_release(int16_t line) {
  LineData &l = lines[line];
  if (l.release_at < 0) return;
  releases.erase({l.release_at, line});
  l.release_at = -1;
  rearm_release();
}

// One timer, due when the earliest waiting line is.
void HostCore::rearm_release() {
  if (release_armed && (releases.empty() || release_armed->due != releases.begin()->first)) {
    timers.cancel(*release_armed);
    release_armed.reset();
  }
  if (!release_armed && !releases.empty() && !shut_down)
    release_armed = timers.schedule(releases.begin()->first, release_timer, 0);
}

}  // namespace torvanex
