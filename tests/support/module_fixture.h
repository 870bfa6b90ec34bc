// What the tests of the teleconference module share over the harness's
// host: the harness's names, accounts with flags and keys, and the served
// line's context for calling module routines directly.
#pragma once

#include <cstdint>
#include <string>

#include "telecon/module/telecon.h"
#include "tests/harness/harness.h"

namespace module_test {

using torvanex::AccountInfo;
using torvanex::ForumSpec;
using torvanex::testing::Harness;
using torvanex::testing::HarnessOptions;

// The bit of privilege key `n` in an account's key word.
constexpr uint32_t key_bit(int n) {
  return 1u << n;
}

inline AccountInfo account_with(const std::string &name, uint32_t host_flags = 0,
                                uint32_t keys = 0) {
  AccountInfo a;
  a.name = name;
  a.host_flags = host_flags;
  a.keys = keys;
  return a;
}

// The module's record of the caller on `line`.
inline participant &record(int16_t line) {
  return participants[line];
}

// Makes `line` the served line, as the host does before an entry point.
inline void serve(int16_t line) {
  make_line_current(line);
  cur_participant = &participants[line];
}

}  // namespace module_test
