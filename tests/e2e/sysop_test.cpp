// What a sysop does to a running host and its data folder: message sources
// edited and removed, and the commands of the console and the control socket.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/telnet_client.h"
#include "tests/e2e/test_server.h"

namespace torvanex::e2e {
namespace {

namespace fs = std::filesystem;

const fs::path kShipped = fs::path(TORVANEX_BIN).parent_path() / "ZEMTOK.MDF";

std::string read_file(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The lines of the log that say a message file was compiled, in order.
std::vector<std::string> compiled_lines(const std::string &log) {
  std::vector<std::string> found;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    std::size_t at = line.find(" compiled ");
    if (at != std::string::npos) found.push_back(line.substr(at + 1));
  }
  return found;
}

// Each start compiles exactly when the source it would use is not the one,
// in the version, that the compiled file records: file times play no part.
TEST(MessageFiles, TheCompiledFileFollowsItsSourceEitherWay) {
  TestServer server;
  const fs::path data = server.dir() / "data";
  const fs::path compiled = data / "zemtok.mcv";
  const fs::path edited = data / "ZEMTOK.MDF";
  const std::string shipped_line = "compiled " + kShipped.string() + " into " + compiled.string();
  const std::string edited_line = "compiled " + edited.string() + " into " + compiled.string();
  std::string source = read_file(kShipped);

  auto start_and_stop = [&]() {
    server.start();
    EXPECT_EQ(server.terminate(), 0);
    return compiled_lines(server.log());
  };

  EXPECT_EQ(start_and_stop(), std::vector<std::string>{shipped_line});
  EXPECT_EQ(start_and_stop(), std::vector<std::string>{});

  std::ofstream(edited, std::ios::binary) << source << "\n# the sysop's own copy\n";
  EXPECT_EQ(start_and_stop(), std::vector<std::string>{edited_line});

  // An edit whose file time is older than the compiled file's.
  std::ofstream(edited, std::ios::binary) << source << "\n# an older copy put back\n";
  fs::last_write_time(edited, fs::last_write_time(compiled) - std::chrono::hours(24));
  EXPECT_EQ(start_and_stop(), std::vector<std::string>{edited_line});

  // The sysop's copy removed: the shipped texts are back, though older still.
  fs::remove(edited);
  EXPECT_EQ(start_and_stop(), std::vector<std::string>{shipped_line});
  EXPECT_EQ(start_and_stop(), std::vector<std::string>{});
}

}  // namespace
}  // namespace torvanex::e2e
