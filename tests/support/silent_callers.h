// Connections that say nothing (or only a first line, as an SSH client's
// version) and wait, each from its own loopback address, calling again the
// moment they are cut: the way an attacker holds lines without logging on.
// They run on a thread of their own until destroyed.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback.h"

namespace torvanex::e2e {

class SilentCallers {
 public:
  // `sources[i]` is where connection i calls from; `greeting` goes out once
  // after each connect.
  SilentCallers(int port, std::vector<std::string> sources, std::string greeting = {})
      : port_(port), sources_(std::move(sources)), greeting_(std::move(greeting)) {
    fds_.assign(sources_.size(), -1);
    for (std::size_t i = 0; i < fds_.size(); ++i) call(i);
    thread_ = std::thread([this] { run(); });
  }
  ~SilentCallers() {
    stop_ = true;
    thread_.join();
    for (int fd : fds_)
      if (fd >= 0) close(fd);
  }
  SilentCallers(const SilentCallers &) = delete;
  SilentCallers &operator=(const SilentCallers &) = delete;

  int calls() const { return calls_; }  // connections made so far

  // n addresses 127.0.B.1, 127.0.B.2, ... (B = `block`).
  static std::vector<std::string> addresses(int n, int block) {
    std::vector<std::string> a;
    for (int i = 0; i < n; ++i)
      a.push_back("127.0." + std::to_string(block + i / 250) + "." + std::to_string(1 + i % 250));
    return a;
  }

 private:
  void call(std::size_t i) {
    if (fds_[i] >= 0) close(fds_[i]);
    fds_[i] = -1;
    int fd = torvanex::testing::connect_loopback(port_, {.source = sources_[i].c_str()});
    if (fd < 0) return;
    ++calls_;
    if (!greeting_.empty()) (void)send(fd, greeting_.data(), greeting_.size(), MSG_NOSIGNAL);
    fds_[i] = fd;
  }

  void run() {
    std::vector<pollfd> p(fds_.size());
    while (!stop_) {
      for (std::size_t i = 0; i < fds_.size(); ++i) {
        if (fds_[i] < 0) call(i);
        p[i] = {fds_[i], POLLIN, 0};
      }
      if (poll(p.data(), p.size(), 20) <= 0) continue;
      for (std::size_t i = 0; i < p.size(); ++i) {
        if (p[i].fd < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buf[4096];
        ssize_t n = recv(fds_[i], buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) call(i);
      }
    }
  }

  int port_;
  std::vector<std::string> sources_;
  std::string greeting_;
  std::vector<int> fds_;
  std::atomic<int> calls_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace torvanex::e2e
