// Starting, watching and stopping the server process of one test.
#include "tests/e2e/test_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace torvanex::e2e {

namespace fs = std::filesystem;

// Runs the built server as a child process in a temporary directory and lets a test follow it
// through its log. The constructor writes the configuration that add_user and spawn hand to the
// binary; start() polls log() until the port is announced, and terminate() reaps the child. pid_
// ties these together: it is positive while there is a child to signal or wait for, and -1 once
// that child has been reaped. log_lines cuts leading time stamps off so that lines can be
// compared.
std::vector<std::string> log_lines(const std::string &log) {
  // A d stands for one digit and any other character for itself. The 20 characters of "2025-01-02
  // 03:04:05 " are cut off; a line that is shorter or starts differently is kept whole.
  const std::string shape = "dddd-dd-dd dd:dd:dd ";
  auto stamped = [&](const std::string &line) {
    if (line.size() < shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i)
      if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(line[i]))
                          : line[i] != shape[i])
        return false;
    return true;
  };
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);)
    lines.push_back(stamped(line) ? line.substr(shape.size()) : line);
  return lines;
}

TestServer::TestServer(ServerOptions o) : options_(o) {
  std::string tmpl = (fs::temp_directory_path() / "torvanex-e2e-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  config_ = dir_ / "torvanex.toml";
  // A configuration given whole replaces the generated one, so the options written below then have
  // no effect.
  if (!o.config.empty()) {
    std::ofstream(config_) << o.config;
    return;
  }
  // Port 0 lets the system pick a free port, which start() reads back from the log. more_limits
  // has to come before [[forums]], since a TOML key belongs to the last table header above it.
  std::ofstream(config_)
      << "[server]\n"
      << "listen = \"127.0.0.1\"\n"
      << "port = 0\n"
      << "lines = " << o.lines << "\n"
      << "data_dir = \"data\"\n"
      << "clock_speed = " << o.clock_speed << "\n"
      << "[limits]\n"
      << "output_bytes = " << o.output_bytes << "\n"
      << "logon_attempts = " << o.logon_attempts << "\n"
      << "logon_timeout = " << o.logon_timeout << "\n"
      << "idle_timeout = " << o.idle_timeout << "\n"
      << (o.output_hard_bytes > 0
              ? "output_hard_bytes = " + std::to_string(o.output_hard_bytes) + "\n"
              : "")
      << (o.output_seconds > 0 ? "output_seconds = " + std::to_string(o.output_seconds) + "\n" : "")
      << o.more_limits << "[[forums]]\n"
      << "name = \"Writers\"\n"
      << o.more_tables;
}

TestServer::~TestServer() {
  if (pid_ > 0) {
    // A test that did not call terminate() leaves a live child; waiting for it means it is gone
    // before its directory is removed.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (pipe_ >= 0) close(pipe_);
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

void TestServer::add_user(const std::string &name, const std::string &password,
                          const std::string &extra) {
  // The password goes in on standard input. Name and password stand in single quotes for the
  // shell, so neither may contain one, while extra is unquoted and can hold several options.
  std::string cmd = "printf '%s\\n' '" + password + "' | '" TORVANEX_BIN "' --config '" +
                    config_.string() + "' user add '" + name + "' " + extra + " >/dev/null";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("user add " + name + " failed");
}

std::string TestServer::log() const {
  std::ifstream in(dir_ / "server.log");
  std::stringstream s;
  s << in.rdbuf();
  if (pipe_ < 0) return s.str();
  char buf[65536];
  // The read end does not block, so the loop stops when the pipe is empty for now. Bytes read are
  // gone from the pipe, so piped_ keeps them for later calls; reading also makes room for a server
  // waiting to write.
  for (ssize_t n; (n = read(pipe_, buf, sizeof buf)) > 0;)
    piped_.append(buf, static_cast<std::size_t>(n));
  return piped_ + s.str();
}

bool TestServer::wait_for_log(const std::string &fragment, std::chrono::seconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (log().find(fragment) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void TestServer::spawn() {
  std::string log_path = (dir_ / "server.log").string();
  // A restart must not find the last run's words before its own.
  std::error_code ec;
  fs::remove(log_path, ec);
  int ends[2] = {-1, -1};
  if (options_.log_pipe_size > 0) {
    if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    fcntl(ends[1], F_SETPIPE_SZ, options_.log_pipe_size);
    fcntl(ends[0], F_SETFL, O_NONBLOCK);
    if (pipe_ >= 0) close(pipe_);
    pipe_ = ends[0];
    piped_.clear();
  }
  pid_ = fork();
  if (pid_ == 0) {
    if (chdir(dir_.c_str()) != 0 || !freopen(log_path.c_str(), "w", stdout) ||
        !freopen(log_path.c_str(), "a", stderr))
      _exit(127);
    // Done after the freopen calls, so standard output goes to the pipe while standard error stays
    // in server.log.
    if (ends[1] >= 0 && dup2(ends[1], 1) != 1) _exit(127);
    if (options_.descriptor_soft > 0) {
      rlimit limit{};
      limit.rlim_cur = static_cast<rlim_t>(options_.descriptor_soft);
      limit.rlim_max = static_cast<rlim_t>(options_.descriptor_hard > 0 ? options_.descriptor_hard
                                                                        : options_.descriptor_soft);
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(127);
    }
    std::vector<std::string> words = {"torvanex", "serve", "--config", config_.string()};
    words.insert(words.end(), options_.serve_args.begin(), options_.serve_args.end());
    std::vector<char *> argv;
    // argv points into the strings of words, so words must not change from here to execv.
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    execv(TORVANEX_BIN, argv.data());
    // Reached when execv fails; _exit leaves the stdio buffers and exit handlers copied from the
    // test process alone.
    _exit(127);
  }
  if (ends[1] >= 0) close(ends[1]);
}

int TestServer::run_to_exit() {
  spawn();
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void TestServer::start() {
  spawn();
  // Waits for the server's own word, not for a time.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  const std::string marker = "listening on ";
  while (std::chrono::steady_clock::now() < deadline) {
    std::string text = log();
    std::size_t at = text.find(marker);
    // The line must be complete before it is parsed, or the port could be cut short. The number is
    // taken after the last colon, so a line ending in ":40123" gives 40123.
    std::size_t end = at == std::string::npos ? at : text.find('\n', at);
    if (end != std::string::npos) {
      port_ = std::stoi(text.substr(text.rfind(':', end) + 1));
      return;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("the server stopped at start-up: " + text);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  throw std::runtime_error("the server did not start: " + log());
}

// Gives the exit code, or -1 if there was no child or a signal ended it. The log can still be read
// afterwards.
int TestServer::terminate(int sig) {
  if (pid_ <= 0) return -1;
  kill(pid_, sig);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  port_ = 0;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace torvanex::e2e
