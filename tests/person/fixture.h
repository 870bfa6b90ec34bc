// Helpers shared by the person-to-person and moderation tests: accounts with
// flags and keys, and a host module that runs a probe on each line typed to
// it with the parsed words in place.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include "telecon/module/telecon.h"
#include "tests/harness/harness.h"

namespace person_test {

using torvanex::AccountInfo;
using torvanex::ForumSpec;
using torvanex::testing::Harness;
using torvanex::testing::HarnessOptions;

inline constexpr uint32_t KEY_4 = 1u << 4;

inline AccountInfo account_with(const std::string &name, uint32_t host_flags = 0,
                                uint32_t keys = 0) {
  AccountInfo a;
  a.name = name;
  a.host_flags = host_flags;
  a.keys = keys;
  return a;
}

inline participant &record(int16_t line) {
  return participants[line];
}

// A module of the host whose input runs `run` while the host has the line
// parsed and current, so module routines can be called as the module would.
class Probe : public torvanex::HostModule {
 public:
  std::function<void(int16_t)> run;
  int lines_seen = 0;

  const char *description() const override { return "Probe room"; }
  void enter(int16_t) override {}
  void input(int16_t line, std::string_view) override {
    lines_seen++;
    cur_participant = &participants[line];
    if (run) run(line);
  }
};

}  // namespace person_test
