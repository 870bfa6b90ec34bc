// Flood control and held input: each line's token buckets and the lines it
// has waiting, and the one timer that lets the waiting lines go on.
#include "torvanex/core/input_gate.h"

#include <cmath>
#include <cstdio>

namespace torvanex {
namespace {

// "2", "0.3": the pace as the caller reads it.
std::string pace(double per_second) {
  if (per_second == std::floor(per_second) && per_second < 1e6)
    return std::to_string(static_cast<long>(per_second));
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", per_second);
  return text;
}

}  // namespace

InputGate::InputGate(const HostConfig &config, const double &clock, TimerQueue &timers,
                     GateHost &host)
    : config_(config), clock_(clock), timers_(timers), host_(host), lines_(config.line_count) {}

// Whether the line's input is paced; its buckets start full with its first line.
bool InputGate::paced(int16_t line) {
  const HostConfig &c = config_;
  Line &l = lines_[line];
  if (c.flood_lines <= 0) return false;
  if (c.flood_exempt_key > 0 && c.flood_exempt_key < 32 &&
      host_.holds_key(line, c.flood_exempt_key))
    return false;
  if (!l.buckets_started) {
    l.buckets_started = true;
    l.flood = TokenBucket(c.flood_lines, c.flood_per_second, clock_);
    l.hangup_rate = TokenBucket(10.0 * c.flood_lines, c.flood_hangup_per_second, clock_);
  }
  return true;
}

bool InputGate::admit(int16_t line, std::string_view raw) {
  Line &l = lines_[line];
  bool is_paced = paced(line);
  if ((is_paced && !l.hangup_rate.take(clock_)) || l.held.size() >= kMaxHeldLines) {
    host_.flooded(line, "line " + std::to_string(line) + " hung up: input flood",
                  "\rToo much input too fast. Goodbye.\r");
    return false;
  }
  if (l.holding || !l.held.empty() || (is_paced && !l.flood.take(clock_))) {
    l.held.emplace_back(raw);
    if (!l.holding && l.held.size() == 1) arm(line, l.flood.next_token_at(clock_));
    // A line that waits a moment goes unremarked; from the second the caller
    // is told, once the input read with it is all in, so the count is whole.
    if (!l.holding && l.held.size() == 2 && !l.held_told) {
      l.held_told = true;
      host_.after_entry(line, GateHost::Work::TELL);
    }
    return false;
  }
  return true;
}

void InputGate::hold(int16_t line, bool on) {
  Line &l = lines_[line];
  if (l.holding == on) return;
  l.holding = on;
  if (!on && !l.held.empty()) host_.after_entry(line, GateHost::Work::RELEASE);
}

// Lines waiting go on while tokens last; the first that finds none arms the
// line's next turn.
void InputGate::release(int16_t line) {
  while (host_.takes_input(line) && !lines_[line].holding && !lines_[line].held.empty()) {
    Line &l = lines_[line];
    if (paced(line) && !l.flood.take(clock_)) {
      arm(line, l.flood.next_token_at(clock_));
      return;
    }
    std::string text = std::move(l.held.front());
    l.held.pop_front();
    if (l.held.empty()) l.held_told = false;
    host_.run_line(line, text);
  }
}

void InputGate::tell_waiting(int16_t line) {
  if (!host_.takes_input(line) || lines_[line].held.size() < 2) return;
  host_.tell(line, "(" + std::to_string(lines_[line].held.size()) +
                       " of your lines wait their turn: they go on at " +
                       pace(config_.flood_per_second) + " a second.)\r");
}

void InputGate::forget(int16_t line) {
  disarm(line);
  lines_[line] = Line{};
}

void InputGate::stop() {
  stopped_ = true;
  armed_.reset();  // the host's timers are gone with it
}

void InputGate::arm(int16_t line, double due) {
  if (stopped_) return;
  disarm(line);
  lines_[line].release_at = due;
  releases_.emplace(due, line);
  rearm();
}

void InputGate::disarm(int16_t line) {
  Line &l = lines_[line];
  if (l.release_at < 0) return;
  releases_.erase({l.release_at, line});
  l.release_at = -1;
  rearm();
}

// One timer, due when the earliest waiting line is.
void InputGate::rearm() {
  if (armed_ && (releases_.empty() || armed_->due != releases_.begin()->first)) {
    timers_.cancel(*armed_);
    armed_.reset();
  }
  if (!armed_ && !releases_.empty() && !stopped_)
    armed_ = timers_.schedule(releases_.begin()->first, [this] { fire(); });
}

// The lines whose token is due go on, each arming its next turn as it runs
// out, and the timer is armed for the earliest.
void InputGate::fire() {
  armed_.reset();
  std::vector<int16_t> due;
  while (!releases_.empty() && releases_.begin()->first <= clock_) {
    int16_t line = releases_.begin()->second;
    releases_.erase(releases_.begin());
    lines_[line].release_at = -1;
    due.push_back(line);
  }
  for (int16_t line : due) release(line);
  rearm();
}

}  // namespace torvanex
