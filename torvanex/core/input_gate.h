// Flood control and held input: completed lines reach a line's module at a
// pace, in the order typed, and none is dropped; a flooding caller is hung up.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "torvanex/core/host.h"
#include "torvanex/core/timer_queue.h"
#include "torvanex/core/token_bucket.h"

namespace torvanex {

// What the gate asks of the host.
class GateHost {
 public:
  // Work of the gate's that waits for the host's entry point to return.
  enum class Work { RELEASE, TELL };
  virtual ~GateHost() = default;
  // The line is in use and no hang-up is decided: its lines may go on.
  virtual bool takes_input(int16_t line) const = 0;
  // The caller on the line has logged on and his account holds the key.
  virtual bool holds_key(int16_t line, int key) const = 0;
  // A line let through: on to global commands and the line's module.
  virtual void run_line(int16_t line, std::string_view raw) = 0;
  virtual void tell(int16_t line, const std::string &text) = 0;  // module text
  // The caller floods: `why` is noted, `goodbye` is his last words.
  virtual void flooded(int16_t line, const std::string &why, std::string_view goodbye) = 0;
  // Runs the gate's `work` for the line once the entry point under way has
  // returned, or at once in an entry point of its own when none is.
  virtual void after_entry(int16_t line, Work work) = 0;
};

// The pace is HostConfig's flood control, on the host's clock; the lines
// waiting for a token share one timer, armed for the earliest of them.
class InputGate {
 public:
  InputGate(const HostConfig &config, const double &clock, TimerQueue &timers, GateHost &host);
  InputGate(const InputGate &) = delete;
  InputGate &operator=(const InputGate &) = delete;

  // Whether a completed line may go on now; otherwise it waits its turn,
  // or the caller is hung up for flooding.
  bool admit(int16_t line, std::string_view raw);
  // Held, the line's lines wait however many tokens it has (a password
  // check is under way); released, they go on after the entry point.
  void hold(int16_t line, bool on);
  void release(int16_t line);       // lines waiting go on while tokens last
  void tell_waiting(int16_t line);  // how many of his lines wait their turn
  // The line is free: what waited on it, its turn and its pace go with it.
  void forget(int16_t line);
  void stop();  // the host has shut down: no more turns are armed

 private:
  struct Line {
    bool holding = false;  // the host holds its input
    bool buckets_started = false;
    TokenBucket flood;
    TokenBucket hangup_rate;
    std::deque<std::string> held;
    double release_at = -1;  // when the held lines next look for a token; -1: not waiting for one
    bool held_told = false;  // the caller has been told his lines wait
  };

  bool paced(int16_t line);
  void arm(int16_t line, double due);
  void disarm(int16_t line);
  void rearm();
  void fire();

  const HostConfig &config_;
  const double &clock_;
  TimerQueue &timers_;
  GateHost &host_;
  std::vector<Line> lines_;
  // The lines waiting for a token, by when it is due, and the one timer
  // armed for the earliest of them: a firing's work is the lines due.
  std::set<std::pair<double, int16_t>> releases_;
  std::optional<TimerQueue::Timer> armed_;
  bool stopped_ = false;
};

}  // namespace torvanex
