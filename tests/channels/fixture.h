// Small helpers shared by the channel tests: accounts with flags or keys,
// and the current-line context for calling module routines directly.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "telecon/module/telecon.h"
#include "tests/harness/harness.h"

namespace channels_test {

using torvanex::AccountInfo;
using torvanex::ForumSpec;
using torvanex::testing::Harness;
using torvanex::testing::HarnessOptions;

inline HarnessOptions options(std::map<int, std::string> messages = {},
                              std::vector<ForumSpec> forums = {}) {
  HarnessOptions o;
  o.messages = std::move(messages);
  o.forums = std::move(forums);
  return o;
}
inline ForumSpec forum(const std::string &name, std::vector<std::string> users = {}) {
  ForumSpec f;
  f.name = name;
  f.users = std::move(users);
  return f;
}

inline AccountInfo account_with(const std::string &name, uint32_t host_flags, uint32_t keys = 0) {
  AccountInfo a;
  a.name = name;
  a.host_flags = host_flags;
  a.keys = keys;
  return a;
}
inline AccountInfo invisible(const std::string &name) {
  return account_with(name, HOST_INVISIBLE);
}
inline constexpr uint32_t KEY_5 = 1u << 5;

// Makes `line` the served line, as the host does before an entry point.
inline void serve(int16_t line) {
  make_line_current(line);
  cur_participant = &participants[line];
}

}  // namespace channels_test
