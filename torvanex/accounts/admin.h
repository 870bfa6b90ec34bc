// The `torvanex user` administration commands: add, change, list and remove
// accounts in the store, beside a running server or without one.
#pragma once

#include <cstddef>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

namespace torvanex {

// What the host's configuration says that the commands heed.
struct UserCommandSettings {
  // A shorter password given by the sysop is taken, with a warning: the
  // least that callers signing up must choose.
  std::size_t min_password = 8;
};

// `torvanex user ...`: args are the words after "user". Returns the exit status.
int user_command(const std::vector<std::string> &args, const std::filesystem::path &db,
                 const UserCommandSettings &settings, std::istream &in, std::ostream &out,
                 std::ostream &err, bool in_is_terminal);

}  // namespace torvanex
