// The `torvanex user` administration commands: add, change, list and remove
// accounts in the store, beside a running server or without one.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

namespace torvanex {

// `torvanex user ...`: args are the words after "user". Returns the exit status.
int user_command(const std::vector<std::string> &args, const std::filesystem::path &db,
                 std::istream &in, std::ostream &out, std::ostream &err, bool in_is_terminal);

}  // namespace torvanex
