// A program run on a pseudo-terminal of its own, for the tests of what a
// program does at a terminal: its output is read as it comes, with waiting
// for expected text, and what the test types goes to its input.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace torvanex::e2e {

class PtyProcess {
 public:
  // Starts `argv` (the program's path first) in `dir` when it is given.
  explicit PtyProcess(const std::vector<std::string> &argv, const std::filesystem::path &dir = {});
  ~PtyProcess();  // kills a process still running
  PtyProcess(const PtyProcess &) = delete;
  PtyProcess &operator=(const PtyProcess &) = delete;

  void type(std::string_view bytes);  // as if typed at the terminal
  // Waits until `fragment` appears behind the text an earlier expect
  // matched; the next expect looks behind it.
  ::testing::AssertionResult expect(std::string_view fragment,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Sends `sig` when it is not 0, reads the output to its end and waits for
  // the process: its exit status, or -1 if it did not exit normally in time.
  int finish(int sig = 0, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  const std::string &output() const { return output_; }  // every byte so far
  bool echoes() const;  // whether the terminal echoes typed characters now

 private:
  bool read_some(int timeout_ms);  // false once the terminal is closed

  pid_t pid_ = -1;
  int master_ = -1;
  bool closed_ = false;
  std::string output_;
  std::size_t cursor_ = 0;
};

}  // namespace torvanex::e2e
