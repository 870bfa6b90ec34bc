// Flood control and held input: completed lines reach a line's module at a
// pace, in the order typed, and none is dropped. Only a caller who sends far
// faster than anyone types is hung up.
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

// One timer serves every line with input waiting; each release arms the
// next for the earliest line still waiting.
void release_timer() {
  HostCore *h = running_host();
  if (!h) return;
  h->release_due = -1;
  for (int16_t l = 0; l < h->config.line_count; ++l)
    if (h->usable(l) && !h->lines[l].held.empty() && !h->lines[l].hold_input) h->release_held(l);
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
    if (!l.hold_input && l.held.size() == 1) schedule_release(l.flood.next_token_at(clock));
    return false;
  }
  return true;
}

// Lines waiting go on while tokens last; the first that finds none arms the
// timer for the next token.
void HostCore::release_held(int16_t line) {
  while (usable(line) && !lines[line].closing && !lines[line].hold_input &&
         !lines[line].held.empty()) {
    LineData &l = lines[line];
    bool paced = paced_line(*this, line);
    if (paced && !l.flood.take(clock)) {
      schedule_release(l.flood.next_token_at(clock));
      return;
    }
    std::string text = std::move(l.held.front());
    l.held.pop_front();
    run_line(line, text);
  }
}

void HostCore::schedule_release(double due) {
  if (shut_down || (release_due >= 0 && release_due <= due)) return;
  release_due = due;
  timers.schedule(due, release_timer, 0);
}

}  // namespace torvanex
