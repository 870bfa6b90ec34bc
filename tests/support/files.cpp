// Files for the tests and the benches.
#include "tests/support/files.h"

#include <fstream>
#include <sstream>

namespace torvanex::testing {

std::string read_file(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string tail(const std::string &text, std::size_t n) {
  return text.size() <= n ? text : "..." + text.substr(text.size() - n);
}

}  // namespace torvanex::testing
