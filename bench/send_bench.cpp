// What one loopback TCP send costs the sending thread on this machine, with
// no server in the way: the floor under every delivery bench_wire measures.
//
//   bench_send [--connections N] [--bytes B] [--seconds T] [--rounds R]
//
// N connections over 127.0.0.1; one thread reads them all through epoll, as
// bench_wire's clients do; the main thread sends B bytes to each in turn, R
// rounds a second (0: as fast as it can), and prints its CPU time per send.
// On loopback the sender's system call also carries the receiving side's
// TCP work and the reader's wake-up, which on a real network would fall on
// the network card's interrupts and on the other machine.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/command_line.h"
#include "tests/support/loopback.h"

namespace {

struct Options {
  int connections = 1000;
  int bytes = 64;
  double seconds = 3;
  double rounds = 0;
};

Options parse(int argc, char **argv) {
  Options o;
  torvanex::bench::CommandLine cl(
      "bench_send", "bench_send [--connections N] [--bytes B] [--seconds T] [--rounds R]\n");
  cl.value("--connections", o.connections)
      .value("--bytes", o.bytes)
      .value("--seconds", o.seconds)
      .value("--rounds", o.rounds)
      .parse(argc, argv);
  if (o.connections < 1 || o.connections > 20000 || o.bytes < 1 || o.bytes > 65536 ||
      o.seconds <= 0 || o.rounds < 0)
    cl.usage("values out of range");
  return o;
}

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A descriptor closed when it goes out of scope.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {
    if (fd < 0) throw std::runtime_error("socket call failed");
  }
  Fd(Fd &&o) noexcept : fd(o.fd) { o.fd = -1; }
  Fd(const Fd &) = delete;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

int main(int argc, char **argv) {
  Options o = parse(argc, argv);
  try {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);

    int port = 0;
    Fd listener(torvanex::testing::listen_loopback(&port));

    // The sending ends are set up as the server sets up its callers' sockets.
    std::vector<Fd> senders, readers;
    for (int i = 0; i < o.connections; ++i) {
      int reader = torvanex::testing::connect_loopback(port);
      if (reader < 0) throw std::runtime_error("connect failed (raise the open-file limit?)");
      readers.emplace_back(reader);
      senders.emplace_back(accept(listener.fd, nullptr, nullptr));
      int one = 1;
      setsockopt(senders.back().fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      fcntl(senders.back().fd, F_SETFL, O_NONBLOCK);
      fcntl(readers.back().fd, F_SETFL, O_NONBLOCK);
    }

    std::atomic<bool> stop{false};
    std::thread reader([&] {
      Fd poll(epoll_create1(0));
      for (const Fd &r : readers) {
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.fd = r.fd;
        epoll_ctl(poll.fd, EPOLL_CTL_ADD, r.fd, &e);
      }
      std::vector<epoll_event> ready(256);
      std::vector<char> buffer(65536);
      while (!stop.load()) {
        int n = epoll_wait(poll.fd, ready.data(), static_cast<int>(ready.size()), 100);
        for (int i = 0; i < n; ++i)
          while (read(ready[static_cast<std::size_t>(i)].data.fd, buffer.data(), buffer.size()) >
                 0) {
          }
      }
    });

    const std::string message(static_cast<std::size_t>(o.bytes), 'x');
    const auto start = std::chrono::steady_clock::now();
    const double cpu_before = thread_cpu_seconds();
    long sends = 0, rounds = 0;
    for (;;) {
      double elapsed =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (elapsed >= o.seconds) break;
      if (o.rounds > 0 && static_cast<double>(rounds) >= elapsed * o.rounds) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        continue;
      }
      for (const Fd &s : senders)
        if (send(s.fd, message.data(), message.size(), MSG_NOSIGNAL) > 0) ++sends;
      ++rounds;
    }
    const double cpu = thread_cpu_seconds() - cpu_before;
    stop = true;
    reader.join();
    std::printf(
        "%d connections, %d bytes a send, %s: %ld sends in %.1f s, sender CPU %.2f s, "
        "%.2f us a send\n",
        o.connections, o.bytes,
        o.rounds > 0 ? (std::to_string(static_cast<int>(o.rounds)) + " rounds/s").c_str()
                     : "as fast as it can",
        sends, o.seconds, cpu, sends ? cpu * 1e6 / static_cast<double>(sends) : 0.0);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "bench_send: %s\n", e.what());
    return 1;
  }
  return 0;
}
