// Helpers shared by the person-to-person and moderation tests, beside those
// every module test has (tests/support/module_fixture.h): a host module that
// runs a probe on each line typed to it with the parsed words in place.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include "tests/support/module_fixture.h"

namespace person_test {

using namespace module_test;

inline constexpr uint32_t KEY_4 = key_bit(4);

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
