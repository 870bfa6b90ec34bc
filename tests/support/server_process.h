// The torvanex server as a process of its own, for tests and benches alike:
// started in a folder on a configuration there, its port read from its own
// "listening on" line, its log read back, and stopped. Nothing here needs
// GoogleTest.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace torvanex::testing {

struct ProcessOptions {
  std::filesystem::path program;        // the torvanex program
  std::filesystem::path dir;            // the working folder; the log is server.log in it
  std::filesystem::path config;         // absolute, or relative to `dir`
  std::vector<std::string> serve_args;  // after `serve --config FILE`
  // > 0: standard output is a pipe of this capacity that only log() and
  // wait_for_log() read, so a test can leave it full.
  int log_pipe_size = 0;
  // > 0: the server's descriptor limit, soft; the hard one too when given.
  long descriptor_soft = 0, descriptor_hard = 0;
};

// `torvanex --config CONFIG user add NAME EXTRA...` with the password on
// standard input; throws when it fails.
void add_user(const std::filesystem::path &program, const std::filesystem::path &config,
              const std::string &name, const std::string &password,
              const std::vector<std::string> &extra = {});
// The same, left running: its process id, for the caller to wait for.
// `errors`, when given, is where its standard error is appended.
pid_t spawn_add_user(const std::filesystem::path &program, const std::filesystem::path &config,
                     const std::string &name, const std::string &password,
                     const std::vector<std::string> &extra = {},
                     const std::filesystem::path &errors = {});

// The port of the log's first whole "WAY listening on ADDRESS:PORT" line
// (no WAY: the telnet listener's "listening on"); 0 before it has come.
int listening_port(const std::string &log, const std::string &way = "");

class ServerProcess {
 public:
  explicit ServerProcess(ProcessOptions options);
  ~ServerProcess();  // kills a server still running
  ServerProcess(const ServerProcess &) = delete;
  ServerProcess &operator=(const ServerProcess &) = delete;

  // Returns once the server says where it listens; throws, with the end
  // of its log, when it stops first or says nothing in `timeout`.
  void start(std::chrono::seconds timeout = std::chrono::seconds(60));
  int run_to_exit();  // for a start-up that must fail: the exit status
  int port() const { return port_; }
  // The port of another way in, once its "WAY listening on" line is whole;
  // 0 when it is not in `timeout`.
  int wait_for_port(const std::string &way,
                    std::chrono::seconds timeout = std::chrono::seconds(30));
  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0; }
  // SIGTERM (or `sig`), then waits for the process; its exit status, or -1
  // if it did not exit normally.
  int terminate(int sig = SIGTERM);
  // SIGTERM, and SIGKILL after `grace`.
  struct Stopped {
    double seconds = 0;  // until the server exited; -1 when it had to be killed
    bool clean = false;  // it exited with status 0
  };
  Stopped stop(std::chrono::seconds grace = std::chrono::seconds(15));

  std::string log() const;  // what the server wrote to its standard output and error
  // Waits until the log holds `fragment`; false when it does not in time.
  bool wait_for_log(const std::string &fragment,
                    std::chrono::seconds timeout = std::chrono::seconds(30));
  long rss_kib() const;  // resident memory now

 private:
  void spawn();

  ProcessOptions options_;
  int pipe_ = -1;              // the read end of the log pipe
  mutable std::string piped_;  // read from it so far
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace torvanex::testing
