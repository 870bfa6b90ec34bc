// Ctrl-C arrives through a signalfd, so the views end between two reads or
// two screens and always give the terminal back as they found it.
#include "torvanex/server/operations/live_view.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "torvanex/server/operations/control.h"

namespace torvanex::server {
namespace {

constexpr int kRedrawMs = 1000;

// SIGINT, SIGTERM and SIGHUP as a descriptor, blocked for as long as it lives.
class Interrupts {
 public:
  Interrupts() {
    sigemptyset(&set_);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set_, s);
    sigprocmask(SIG_BLOCK, &set_, &before_);
    fd_ = signalfd(-1, &set_, SFD_CLOEXEC);
  }
  ~Interrupts() {
    if (fd_ >= 0) close(fd_);
    sigprocmask(SIG_SETMASK, &before_, nullptr);
  }
  Interrupts(const Interrupts &) = delete;
  Interrupts &operator=(const Interrupts &) = delete;
  int fd() const { return fd_; }
  // Waits up to `ms`; true when a signal came.
  bool wait(int ms) const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
  }

 private:
  sigset_t set_{}, before_{};
  int fd_ = -1;
};

void put(const std::string &text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

int unreachable(const std::string &command, const std::filesystem::path &socket,
                const std::string &why) {
  if (why.empty())
    std::fprintf(stderr, "%s: no host is running with data in %s\n", command.c_str(),
                 socket.parent_path().c_str());
  else
    std::fprintf(stderr, "%s: cannot reach the host at %s: %s\n", command.c_str(), socket.c_str(),
                 why.c_str());
  return 1;
}

}  // namespace

int watch_status(const std::filesystem::path &socket, const std::string &command) {
  Interrupts interrupts;
  // On a terminal the screen of its own that top uses, given back at the
  // end; into a pipe one screen after another.
  bool terminal = isatty(STDOUT_FILENO) != 0;
  if (terminal) put("\x1b[?1049h\x1b[?25l");
  int status = 0;
  std::string why;
  for (bool first = true;; first = false) {
    std::string answer;
    status = send_control_command(socket, "status", answer);
    if (status != 0) {
      why = answer;
      break;
    }
    put(terminal ? "\x1b[H\x1b[2J" + answer + "\n(Ctrl-C ends)" : (first ? "" : "\n") + answer);
    if (interrupts.wait(kRedrawMs)) break;
  }
  if (terminal) put("\x1b[?25h\x1b[?1049l");
  if (status == 3) return unreachable(command, socket, why);
  if (status != 0) std::fputs(why.c_str(), stderr);
  return status;
}

int watch_line(const std::filesystem::path &socket, const std::string &line,
               const std::string &command) {
  Interrupts interrupts;
  std::string answer;
  int status =
      stream_control_command(socket, "watch " + line, STDOUT_FILENO, interrupts.fd(), answer);
  // Whatever colour the caller's screen left set ends with it.
  if (status == 0) put("\x1b[0m\r\n");
  if (status == 3) return unreachable(command, socket, answer);
  if (status != 0) std::fputs(answer.c_str(), stderr);
  return status;
}

}  // namespace torvanex::server
