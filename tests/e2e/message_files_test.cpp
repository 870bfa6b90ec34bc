// The real server on message files a sysop got wrong: a source cut short
// refuses the start with one line naming what is missing, and settings out of
// their range are reported by the compiler and at start.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/test_server.h"

namespace torvanex::e2e {
namespace {

namespace fs = std::filesystem;

using torvanex::testing::read_file;

// Read from beside the binary, so the tests edit a copy in memory and the installed source is
// never written to.
std::string shipped_source() {
  return read_file(fs::path(TORVANEX_BIN).parent_path() / "ZEMTOK.MDF");
}

// Call it before the server runs. Binary mode writes the bytes unchanged, and the stream is a
// temporary, so the file is flushed and closed by the end of the statement.
TestServer &with_source(TestServer &server, const std::string &source) {
  fs::create_directories(server.dir() / "data");
  std::ofstream(server.dir() / "data" / "ZEMTOK.MDF", std::ios::binary) << source;
  return server;
}

ServerOptions data_folder_config() {
  ServerOptions o;
  o.config = "[server]\nport = 0\ndata_dir = \"data\"\n";
  return o;
}

TEST(MessageFiles, ASourceCutShortRefusesTheStartNamingWhatIsMissing) {
  std::string source = shipped_source();
  // The leading newline ties the match to the start of a line, so an entry such as 120 cannot
  // match. The cut keeps that newline, which leaves the last entry before 20 whole.
  std::size_t cut = source.find("\n20 = ");
  ASSERT_NE(cut, std::string::npos);
  TestServer server(data_folder_config());
  with_source(server, source.substr(0, cut + 1));
  // The source still compiles, as the second log line shows; it is the module's need for the
  // entries that stops the start. The list skips 23, 30, 73 and 94, so it names what the module
  // needs and not every number after the cut.
  EXPECT_EQ(server.run_to_exit(), 1);
  const fs::path data = server.dir() / "data";
  EXPECT_EQ(
      log_lines(server.log()),
      (std::vector<std::string>{
          "data in " + data.string(),
          "compiled " + (data / "ZEMTOK.MDF").string() + " into " + (data / "zemtok.mcv").string(),
          "torvanex: " + (fs::path(TORVANEX_BIN).parent_path() / "telecon.so").string() +
              ": zemtok.mcv lacks entries 20 to 22, 24 to 29, 31 to 72, 74 to 93 and 95 "
              "to 97, which the module needs",
      }));
}

TEST(MessageFiles, ASettingOutOfItsRangeIsReportedByTheCompilerAndAtStart) {
  std::string source = shipped_source();
  const std::string shipped_line = "6 (0 to 32767) = 32767\n";
  std::size_t at = source.find(shipped_line);
  ASSERT_NE(at, std::string::npos);
  // One line replaces one line, so the line number counted next holds for the written file: the
  // newlines before the entry, plus one.
  source.replace(at, shipped_line.size(), "6 (0 to 32767) = 99999\n");
  int line = 1 + static_cast<int>(std::count(source.begin(), source.begin() + at, '\n'));

  TestServer server(data_folder_config());
  with_source(server, source);
  server.start();
  const fs::path data = server.dir() / "data";
  std::vector<std::string> lines = log_lines(server.log());
  // An assertion and not an expectation, because the comparison below takes the first four lines
  // by iterator and must not run past the end.
  ASSERT_GE(lines.size(), 5u) << server.log();
  // The same setting is reported twice: by the compiler with the source line, then at start from
  // the compiled file, which still says 99999.
  EXPECT_EQ(
      std::vector<std::string>(lines.begin(), lines.begin() + 4),
      (std::vector<std::string>{
          "data in " + data.string(),
          (data / "ZEMTOK.MDF").string() + ":" + std::to_string(line) +
              ": entry 6: warning: 99999 is outside its range 0 to 32767; 32767 is used",
          "compiled " + (data / "ZEMTOK.MDF").string() + " into " + (data / "zemtok.mcv").string(),
          "note: zemtok.mcv: setting 6 is 99999, outside its range 0 to 32767; 32767 is used",
      }));
  EXPECT_EQ(server.terminate(), 0);
}

TEST(MessageFiles, TheCompilerWarnsOfSettingsOutOfRangeAndStillCompiles) {
  TestServer scratch;  // for its temporary folder only
  const fs::path dir = scratch.dir();
  std::ofstream(dir / "w.mdf")
      << "module \"T\"\n1 (-5 to 5) = 9\n2 (1 to 100) = lots\n3 (0 to 9) = 4\n";
  // Changing into the folder first lets the warnings name plain w.mdf, so the expected text does
  // not depend on the temporary path.
  std::string cmd =
      "cd '" + dir.string() + "' && '" TORVANEX_BIN "' msgc w.mdf -o w.mcv 2>stderr.txt >/dev/null";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(read_file(dir / "stderr.txt"),
            "w.mdf:2: entry 1: warning: 9 is outside its range -5 to 5; 5 is used\n"
            "w.mdf:3: entry 2: warning: \"lots\" is not a whole number; 1 is used\n");
  EXPECT_TRUE(fs::exists(dir / "w.mcv"));
}

}  // namespace
}  // namespace torvanex::e2e
