// The real torvanex program for one test: a temporary folder with its
// configuration and data, accounts made with `torvanex user add`, and the
// server process (tests/support/server_process.h) started and stopped.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/support/server_process.h"
#include "tests/support/temp_dir.h"

namespace torvanex::e2e {

struct ServerOptions {
  int lines = 4;
  long output_bytes = 65536;
  int logon_attempts = 3;
  int logon_timeout = 120;
  int idle_timeout = 0;
  double clock_speed = 100;
  std::string more_limits;              // further lines of [limits], "key = value\n" each
  std::string more_tables;              // further tables, "[name]\nkey = value\n...", at the end
  long output_hard_bytes = 0;           // 0: the server's default
  int output_seconds = 0;               // 0: the server's default (in host seconds, 100 a second)
  std::string config;                   // when set, the whole configuration file instead
  std::vector<std::string> serve_args;  // after `serve --config FILE`
  // > 0: standard output is a pipe of this capacity that only log() and
  // wait_for_log() read, so a test can leave it full.
  int log_pipe_size = 0;
  // > 0: the server's descriptor limit (soft, and hard unless given).
  long descriptor_soft = 0, descriptor_hard = 0;
};

// The log's lines, each without the console's time stamp
// ("2026-01-31 12:00:00 ").
std::vector<std::string> log_lines(const std::string &log);

class TestServer {
 public:
  explicit TestServer(ServerOptions options = {});
  ~TestServer();  // kills a server still running, removes the folder
  TestServer(const TestServer &) = delete;
  TestServer &operator=(const TestServer &) = delete;

  // `torvanex user add NAME EXTRA` with the password on standard input;
  // EXTRA is options separated by blanks.
  void add_user(const std::string &name, const std::string &password,
                const std::string &extra = "");
  // Each of `names` with the password NAME-secret, as the tests' callers
  // log on.
  void add_users(std::initializer_list<const char *> names, const std::string &extra = "");
  void start() { process_.start(); }  // returns once the server says where it listens
  int run_to_exit() { return process_.run_to_exit(); }  // for a start-up that must fail
  const std::filesystem::path &dir() const { return dir_.path(); }
  int port() const { return process_.port(); }
  pid_t pid() const { return process_.pid(); }
  bool running() const { return process_.running(); }
  // SIGTERM (or `sig`), then waits for the process; its exit status, or -1
  // if it did not exit normally.
  int terminate(int sig = SIGTERM) { return process_.terminate(sig); }
  // The port of another way in ("ssh", "web"), once the server has said
  // it; 0 when it does not in time.
  int wait_for_port(const std::string &way) { return process_.wait_for_port(way); }
  std::string log() const { return process_.log(); }  // what the server wrote
  // Waits until the log holds `fragment`; false when it does not in time.
  bool wait_for_log(const std::string &fragment,
                    std::chrono::seconds timeout = std::chrono::seconds(30)) {
    return process_.wait_for_log(fragment, timeout);
  }

 private:
  TempDir dir_{"torvanex-e2e"};
  std::filesystem::path config_;
  torvanex::testing::ServerProcess process_;
};

}  // namespace torvanex::e2e
