// Starting, watching and stopping the server process of a test or a bench.
#include "tests/support/server_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/files.h"

namespace torvanex::testing {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The newline must be there before a port is returned, so a line read while the server is still
// writing it cannot yield half a number. A missing marker passes npos on to `end` and gives 0,
// which the waiting loops take as "not yet".
int listening_port(const std::string &log, const std::string &way) {
  const std::string marker = way.empty() ? "listening on " : way + " listening on ";
  std::size_t at = log.find(marker);
  std::size_t end = at == std::string::npos ? at : log.find('\n', at);
  // Searching backwards from the newline takes the line's last colon: "listening on [::1]:4023"
  // gives 4023, whatever colons the address has. stoi stops at the newline.
  return end == std::string::npos ? 0 : std::stoi(log.substr(log.rfind(':', end) + 1));
}

pid_t spawn_add_user(const fs::path &program, const fs::path &config, const std::string &name,
                     const std::string &password, const std::vector<std::string> &extra,
                     const fs::path &errors) {
  int in[2];
  if (pipe(in) != 0) throw std::runtime_error("pipe failed");
  std::fflush(nullptr);  // or the child writes our buffered output a second time
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // The read end becomes standard input, and both originals are closed. A write end kept open
    // here would stop the child from ever seeing the end of its own input.
    dup2(in[0], 0);
    close(in[0]);
    close(in[1]);
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 1);
    if (!errors.empty()) {
      // Appending lets several commands share one file without wiping each other's messages.
      int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (err >= 0) dup2(err, 2);
    }
    std::vector<std::string> args = {"torvanex", "--config", config.string(), "user", "add", name};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char *> argv;
    // argv points into the strings of `args`, so `args` must not change between here and execv.
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and buffers copied from the
    // test process, and 127 makes add_user throw.
    _exit(127);
  }
  close(in[0]);
  std::string line = password + "\n";
  // Not the whole password: the account must not be made with part of it.
  if (write(in[1], line.data(), line.size()) != static_cast<ssize_t>(line.size()))
    kill(pid, SIGKILL);
  close(in[1]);
  return pid;
}

void add_user(const fs::path &program, const fs::path &config, const std::string &name,
              const std::string &password, const std::vector<std::string> &extra) {
  pid_t pid = spawn_add_user(program, config, name, password, extra);
  int status = 0;
  waitpid(pid, &status, 0);
  // A command ended by a signal fails here too, including the SIGKILL that follows a short write
  // of the password.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("user add " + name + " failed");
}

ServerProcess::ServerProcess(ProcessOptions options) : options_(std::move(options)) {}

ServerProcess::~ServerProcess() {
  // The guard matters: kill with -1 would signal every process this user may signal. After SIGKILL
  // the waitpid reaps the child, so no zombie is left.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (pipe_ >= 0) close(pipe_);
}

// Without a pipe, server.log holds both streams. With one, it holds standard error alone, and the
// result is all piped output followed by the file, so the order between the two streams is lost.
std::string ServerProcess::log() const {
  std::string text = read_file(options_.dir / "server.log");
  if (pipe_ < 0) return text;
  char buf[65536];
  // The read end does not block, so an empty pipe ends the loop with -1 and a closed one with 0.
  // Bytes read are gone from the pipe, which is why piped_ keeps them for later calls.
  for (ssize_t n; (n = read(pipe_, buf, sizeof buf)) > 0;)
    piped_.append(buf, static_cast<std::size_t>(n));
  return piped_ + text;
}

bool ServerProcess::wait_for_log(const std::string &fragment, std::chrono::seconds timeout) {
  auto deadline = Clock::now() + timeout;
  // The log is searched before the clock is looked at, so a fragment already there is found even
  // with a timeout of 0. The whole log counts, not just what is new.
  while (log().find(fragment) == std::string::npos) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

int ServerProcess::wait_for_port(const std::string &way, std::chrono::seconds timeout) {
  auto deadline = Clock::now() + timeout;
  int port = 0;
  while ((port = listening_port(log(), way)) == 0 && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return port;
}

// Overwrites pid_ without looking at it, so an earlier process must have been waited for already.
void ServerProcess::spawn() {
  std::string log_path = (options_.dir / "server.log").string();
  // A restart must not find the last run's words before its own.
  std::error_code ec;
  fs::remove(log_path, ec);
  int ends[2] = {-1, -1};
  if (options_.log_pipe_size > 0) {
    // Close-on-exec removes both pipe ends from the server; only the copy dup2 makes as descriptor
    // 1 survives.
    if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    fcntl(ends[1], F_SETPIPE_SZ, options_.log_pipe_size);
    // Only the read end is made non-blocking. The write end still blocks, so a server writing to a
    // full pipe has to wait.
    fcntl(ends[0], F_SETFL, O_NONBLOCK);
    if (pipe_ >= 0) close(pipe_);
    pipe_ = ends[0];
    piped_.clear();
  }
  std::fflush(nullptr);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    if (chdir(options_.dir.c_str()) != 0 || !freopen(log_path.c_str(), "w", stdout) ||
        !freopen(log_path.c_str(), "a", stderr))
      _exit(127);
    // Must follow the freopen calls: it takes standard output away from server.log and leaves
    // standard error there.
    if (ends[1] >= 0 && dup2(ends[1], 1) != 1) _exit(127);
    if (options_.descriptor_soft > 0) {
      rlimit limit{};
      getrlimit(RLIMIT_NOFILE, &limit);
      // Starting from the current limits keeps the inherited hard limit when only a soft one is
      // given. This runs in the child, so the test's own limits stay as they are.
      limit.rlim_cur = static_cast<rlim_t>(options_.descriptor_soft);
      if (options_.descriptor_hard > 0)
        limit.rlim_max = static_cast<rlim_t>(options_.descriptor_hard);
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(127);
    }
    std::vector<std::string> words = {"torvanex", "serve", "--config", options_.config.string()};
    words.insert(words.end(), options_.serve_args.begin(), options_.serve_args.end());
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // The child has already changed folder, so a relative program path is looked up from `dir`.
    execv(options_.program.c_str(), argv.data());
    _exit(127);
  }
  if (ends[1] >= 0) close(ends[1]);
}

// Waits without a time limit, and nothing reads the log pipe meanwhile.
int ServerProcess::run_to_exit() {
  spawn();
  int status = 0;
  waitpid(pid_, &status, 0);
  // Once reaped, the process number may be given to another process, so the destructor must not
  // find it here.
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void ServerProcess::start(std::chrono::seconds timeout) {
  spawn();
  // Waits for the server's own word, not for a time.
  auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    std::string text = log();
    if ((port_ = listening_port(text)) > 0) return;
    int status = 0;
    // WNOHANG returns 0 while the server runs. On a timeout pid_ stays set, and the process is
    // left for terminate, stop or the destructor.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("the server stopped at start-up: " + tail(text));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  throw std::runtime_error("the server did not start: " + tail(log()));
}

// Has no time limit, unlike stop: a server that ignores the signal blocks the caller.
int ServerProcess::terminate(int sig) {
  if (pid_ <= 0) return -1;
  kill(pid_, sig);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  port_ = 0;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ServerProcess::Stopped ServerProcess::stop(std::chrono::seconds grace) {
  Stopped s;
  if (pid_ <= 0) return s;
  auto start = Clock::now();
  kill(pid_, SIGTERM);
  int status = 0;
  bool killed = false;
  // `killed` is tested first, so waitpid is not called again for a process already reaped below.
  // The 5 ms sleep bounds how finely the stopping time is measured.
  while (!killed && waitpid(pid_, &status, WNOHANG) == 0) {
    if (Clock::now() - start > grace) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      killed = true;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  s.seconds = killed ? -1 : std::chrono::duration<double>(Clock::now() - start).count();
  s.clean = !killed && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  pid_ = -1;
  port_ = 0;
  return s;
}

long ServerProcess::rss_kib() const {
  std::istringstream status(read_file("/proc/" + std::to_string(pid_) + "/status"));
  // From "VmRSS:    5120 kB", substr(6) leaves the blanks and "5120 kB"; stol skips the blanks and
  // stops at the unit, giving 5120. Without such a line the result is 0.
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

}  // namespace torvanex::testing
