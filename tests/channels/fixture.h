// Small helpers shared by the channel tests, beside those every module test
// has (tests/support/module_fixture.h): harness options with messages and
// forums, and invisible callers.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/module_fixture.h"

namespace channels_test {

using namespace module_test;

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

inline AccountInfo invisible(const std::string &name) {
  return account_with(name, HOST_INVISIBLE);
}
inline constexpr uint32_t KEY_5 = key_bit(5);

}  // namespace channels_test
