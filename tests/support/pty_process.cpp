// Starting a program on a pseudo-terminal, reading it and stopping it.
#include "tests/support/pty_process.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace torvanex::e2e {

namespace {

// Never negative, since poll() would take a negative timeout as waiting without end. Part
// milliseconds are cut off, so 0.6 ms left counts as 0.
int milliseconds_until(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

PtyProcess::PtyProcess(const std::vector<std::string> &argv, const std::filesystem::path &dir) {
  // The pointers borrow the strings in `argv`, and execv() needs the null at the end. The list is
  // built before the fork, so the child has little left to do.
  std::vector<char *> args;
  for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
  if (pid_ < 0) throw std::runtime_error("forkpty failed");
  if (pid_ == 0) {
    // The directory changes first, so a relative program path is looked up from `dir`. _exit()
    // keeps the child from running the test program's own exit handlers.
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(127);
    execv(args[0], args.data());
    _exit(127);
  }
}

PtyProcess::~PtyProcess() {
  // finish() sets pid_ to -1 once it has reaped the process, so a number the system may have
  // reused is not killed here.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) close(master_);
}

void PtyProcess::type(std::string_view bytes) {
  while (!bytes.empty()) {
    // A write may take only part of the bytes, so the loop sends the rest; on an error other than
    // EINTR the remainder is dropped.
    ssize_t n = write(master_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// True means the terminal is not known to be closed, not that bytes came: a timeout or an
// interrupted call returns true as well.
bool PtyProcess::read_some(int timeout_ms) {
  if (closed_) return false;
  pollfd p{master_, POLLIN, 0};
  int r = poll(&p, 1, timeout_ms);
  if (r <= 0) return true;
  char buf[4096];
  ssize_t n = read(master_, buf, sizeof buf);
  if (n < 0 && errno == EINTR) return true;
  if (n <= 0) {
    // Linux answers EIO once the last holder of the terminal's other side is gone.
    closed_ = true;
    return false;
  }
  output_.append(buf, static_cast<std::size_t>(n));
  return true;
}

::testing::AssertionResult PtyProcess::expect(std::string_view fragment,
                                              std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Searching before reading finds text that has already arrived, and starting at cursor_ each
    // time finds a fragment split over two reads, such as "Na" and "me: ".
    std::size_t at = output_.find(fragment, cursor_);
    if (at != std::string::npos) {
      cursor_ = at + fragment.size();
      return ::testing::AssertionSuccess();
    }
    int left = milliseconds_until(deadline);
    if (left == 0 || !read_some(left))
      return ::testing::AssertionFailure()
             << "\"" << fragment << "\" did not appear" << (closed_ ? " (terminal closed)" : "")
             << "; since the last match: \"" << output_.substr(cursor_) << "\"";
  }
}

int PtyProcess::finish(int sig, std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return -1;
  if (sig != 0) kill(pid_, sig);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Reading on keeps the program from blocking on a full terminal while it ends.
  while (read_some(milliseconds_until(deadline)) && milliseconds_until(deadline) > 0) {
  }
  int status = 0;
  // A closed terminal means the program is ending, so the wait may block; otherwise the status is
  // only polled. On -1 from here pid_ stays set, and the destructor kills the process.
  if (waitpid(pid_, &status, closed_ ? 0 : WNOHANG) != pid_) return -1;
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool PtyProcess::echoes() const {
  // Both sides of a pseudo-terminal share these settings on Linux, so the master shows what the
  // program set on its own side.
  termios t{};
  return tcgetattr(master_, &t) == 0 && (t.c_lflag & ECHO) != 0;
}

}  // namespace torvanex::e2e
