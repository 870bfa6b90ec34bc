// A file read whole, as the tests and the benches compare or show it.
#pragma once

#include <filesystem>
#include <string>

namespace torvanex::testing {

// The whole file; empty when it cannot be read.
std::string read_file(const std::filesystem::path &path);

// The end of a long text, for an error message.
std::string tail(const std::string &text, std::size_t n = 4000);

}  // namespace torvanex::testing
