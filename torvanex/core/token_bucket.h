// A token bucket over the host's own clock: `burst` tokens at once, then
// `per_second` more each second, never more than `burst` saved up.
#pragma once

#include <algorithm>

namespace torvanex {

class TokenBucket {
 public:
  TokenBucket() = default;
  TokenBucket(double burst, double per_second, double now)
      : burst_(burst), rate_(per_second), tokens_(burst), last_(now) {}

  // Takes one token if a whole one is there.
  bool take(double now) {
    refill(now);
    if (tokens_ < kWhole) return false;
    tokens_ -= 1;
    return true;
  }
  // When the next whole token will be there (now, if one is).
  double next_token_at(double now) {
    refill(now);
    if (tokens_ >= kWhole) return now;
    if (rate_ <= 0) return now + 3600;  // never refilled: look again in an hour
    return now + (1 - tokens_) / rate_;
  }

 private:
  void refill(double now) {
    if (now > last_) tokens_ = std::min(burst_, tokens_ + (now - last_) * rate_);
    last_ = std::max(last_, now);
  }

  // Refilled up to the moment next_token_at() named, a bucket may fall short
  // of a whole token by a rounding error; that counts as whole.
  static constexpr double kWhole = 1 - 1e-9;

  double burst_ = 0;
  double rate_ = 0;
  double tokens_ = 0;
  double last_ = 0;
};

}  // namespace torvanex
