// The real server over loopback telnet: C callers in one channel, S of them
// speaking as fast as the listeners take it, then at a light steady rate.
// Reports delivered lines per second at the clients and send-to-receipt
// latency of tagged lines. The callers log on from one thread; in the
// phases they are shared among client threads, one epoll set each.
//
//   bench_wire [--clients 100,1000] [--speakers 4] [--seconds 5]
//              [--window 16] [--paced-rate 100] [--lines N] [--logons-at-once 64]
//              [--no-saturated] [--output-interval MS] [--client-threads T]
//              [--pin S,C] [--server-cores N] [--floor PATH | --no-floor]
//              [--scrape] [--torvanex PATH] [--keep]
//
// It also prints how long the logons took beside their floor (the password
// helpers' CPU over the logons divided by the workers), and the server's
// resident memory per idle logged-on line once everybody is in. Then the same callers, at
// the same rates, drive the ideal fan-out server of ../shared/limit (no
// protocol at all: the floor on this machine), and each figure is printed
// beside the floor's, with their ratio.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "bench/support/command_line.h"
#include "tests/support/files.h"
#include "tests/support/loopback.h"
#include "tests/support/proc_stat.h"
#include "tests/support/prompts.h"
#include "tests/support/server_process.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using namespace torvanex::testing;  // the server, the callers and /proc as the tests see them

namespace {

// Starts a real server for each requested client count, logs a crowd of non-blocking telnet
// clients on and measures how tagged lines reach them. The accounts are made once; each count then
// gets its own Server and Crowd, and gather() must finish before phase() runs. Everything in Crowd
// is driven by poll_once: receive() strips telnet bytes, then steps the logon or cuts lines, and
// line() checks the sequence and feeds the Histogram. Senders and listeners share one steady
// clock, so the time inside a line can be compared at receipt. Sequence numbers run on between
// phases, so settle() drains one before the next.
constexpr const char *kPassword = "bench-password-42";

struct Options {
  std::vector<int> clients = {100, 1000};
  int speakers = 4;
  double seconds = 5;
  int window = 16;           // lines a speaker may have on the way to the slowest listener
  double paced_rate = 100;   // spoken lines per second, all speakers together
  int lines = 0;             // the server's configured lines; 0: enough for the most clients
  int logons_at_once = 64;   // callers connecting and logging on at the same time
  bool saturated = true;     // run the saturated phase
  int output_interval = -1;  // the server's performance.output_interval_ms; -1: its default
  int pin_server = -1;       // the CPU the server's threads are held to in the phases; -1: none
  int pin_clients = -1;      // and the first of this program's client threads, one CPU each
  int client_threads = 4;    // threads sharing the callers in the phases
  int server_cores =
      0;  // > 0: the server and its helpers on CPUs 0 to N-1, this program on the rest
  fs::path torvanex;
  fs::path floor;  // the ideal fan-out server; empty: none
  fs::path irc;    // an IRC server to set beside the host (InspIRCd); empty: none
  bool keep = false;
  bool scrape = false;  // the metrics page on, and fetched once a second in the host's phases
};

Options parse(int argc, char **argv) {
  Options o;
  bool floor_given = false, no_floor = false;
  torvanex::bench::CommandLine cl(
      "bench_wire",
      "bench_wire [--clients N,N,...] [--speakers S] [--seconds T] [--window W]\n"
      "                  [--paced-rate R] [--lines N] [--logons-at-once L] [--no-saturated]\n"
      "                  [--output-interval MS] [--client-threads T]\n"
      "                  [--pin SERVER_CPU,FIRST_CLIENT_CPU] [--server-cores N]\n"
      "                  [--floor PATH | --no-floor] [--irc PATH]\n"
      "                  [--scrape] [--torvanex PATH] [--keep]\n");
  cl.value("--clients",
           [&](const std::string &v) {
             o.clients.clear();
             std::stringstream s(v);
             for (std::string n; std::getline(s, n, ',');) o.clients.push_back(std::stoi(n));
           })
      .value("--pin",
             [&](const std::string &v) {
               std::size_t comma = v.find(',');
               if (comma == std::string::npos) cl.usage("--pin takes SERVER_CPU,CLIENT_CPU");
               o.pin_server = std::stoi(v.substr(0, comma));
               o.pin_clients = std::stoi(v.substr(comma + 1));
             })
      .value("--floor",
             [&](const std::string &v) {
               o.floor = v;
               floor_given = true;
             })
      .value("--speakers", o.speakers)
      .value("--seconds", o.seconds)
      .value("--window", o.window)
      .value("--paced-rate", o.paced_rate)
      .value("--lines", o.lines)
      .value("--logons-at-once", o.logons_at_once)
      .value("--output-interval", o.output_interval)
      .value("--server-cores", o.server_cores)
      .value("--client-threads", o.client_threads)
      .value("--torvanex", o.torvanex)
      .value("--irc", o.irc)
      .flag("--no-floor", no_floor)
      .flag("--no-saturated", o.saturated, false)
      .flag("--keep", o.keep)
      .flag("--scrape", o.scrape)
      .parse(argc, argv);
  auto usage = [&cl](const std::string &why) { cl.usage(why); };
  if (o.clients.empty() || o.speakers < 1 || o.seconds <= 0 || o.window < 1 || o.paced_rate <= 0 ||
      o.logons_at_once < 1 || o.client_threads < 1 || o.client_threads > 64)
    usage("values out of range");
  for (int c : o.clients)
    if (c < std::max(2, o.speakers) || c > 4000)
      usage("client counts must be at least --speakers and 2, at most 4000");
  const int most = *std::max_element(o.clients.begin(), o.clients.end());
  if (o.lines != 0 && (o.lines < most + 1 || o.lines > 4096))
    usage("--lines must leave a line for every client, at most 4096");
  if (o.torvanex.empty())
    o.torvanex = fs::read_symlink("/proc/self/exe").parent_path() / "torvanex";
  if (!fs::exists(o.torvanex)) usage("no torvanex program at " + o.torvanex.string());
  if (no_floor) {
    o.floor.clear();
  } else if (!floor_given) {
    // Built beside this program when the bench's build found fanout.c.
    o.floor = fs::read_symlink("/proc/self/exe").parent_path() / "fanout";
    if (!fs::exists(o.floor)) {
      std::printf(
          "floor: no fanout program at %s (build ../shared/limit/fanout.c, or --floor); "
          "the floor is left out\n",
          o.floor.c_str());
      o.floor.clear();
    }
  } else if (!fs::exists(o.floor)) {
    usage("no fanout program at " + o.floor.string());
  }
  if (!o.irc.empty() && !fs::exists(o.irc)) usage("no IRC server at " + o.irc.string());
  return o;
}

// Steady, so it does not jump with the system time; speak() writes it into a line and line()
// subtracts it again.
int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

// The accounts Bench0.. (the first `speakers` with key 5, free of the line
// limit), hashed by several processes at once.
void create_accounts(const Options &o, const fs::path &config, const fs::path &dir, int count) {
  const fs::path errors = dir / "user-add.err";
  auto spawn_user_add = [&](const std::string &name, bool speaker) {
    return spawn_add_user(
        o.torvanex, config, name, kPassword,
        speaker ? std::vector<std::string>{"--key", "5"} : std::vector<std::string>{}, errors);
  };
  const int parallel = std::max(1u, std::thread::hardware_concurrency());
  auto wait_one = [&](pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      throw std::runtime_error("torvanex user add failed: " + tail(read_file(errors)));
  };
  auto start = Clock::now();
  // The first alone: it makes the database.
  wait_one(spawn_user_add("Bench0", o.speakers > 0));
  std::map<pid_t, int> running;
  for (int i = 1; i < count || !running.empty();) {
    if (i < count && static_cast<int>(running.size()) < parallel) {
      running[spawn_user_add("Bench" + std::to_string(i), i < o.speakers)] = i;
      ++i;
      continue;
    }
    int status = 0;
    pid_t pid = waitpid(-1, &status, 0);
    if (pid < 0) throw std::runtime_error("waitpid failed");
    running.erase(pid);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      for (auto &[p, n] : running) waitpid(p, nullptr, 0);
      throw std::runtime_error("torvanex user add failed: " + tail(read_file(errors)));
    }
  }
  std::printf("created %d accounts in %.1f s\n", count,
              std::chrono::duration<double>(Clock::now() - start).count());
}

// The server process (tests/support/server_process.h), with what the bench
// measures of it.
class Server {
 public:
  Server(const Options &o, const fs::path &config, const fs::path &dir)
      : process_(options(o, config, dir)) {
    process_.start(30s);
  }
  int port() const { return process_.port(); }
  pid_t pid() const { return process_.pid(); }
  std::string log() const { return process_.log(); }
  long rss_kib() const { return process_.rss_kib(); }
  // User and system time the server has used so far (all its threads), with
  // its password helpers' (those running, and those it has reaped), in seconds.
  double cpu_seconds() const {
    std::optional<ProcStat> own = proc_stat(pid());
    if (!own) return 0;
    double total = own->cpu + own->children_cpu;
    for (const auto &e : fs::directory_iterator("/proc")) {
      const std::string name = e.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::optional<ProcStat> child = proc_stat(static_cast<pid_t>(std::stol(name)));
      if (child && child->parent == pid()) total += child->cpu;
    }
    return total;
  }
  // The loop's thread alone (the main one), in seconds.
  double loop_cpu_seconds() const {
    std::optional<ProcStat> loop = proc_stat(pid(), pid());
    return loop ? loop->cpu : 0;
  }

  // The password helpers alone: how many run, their CPU so far and the time
  // they were ready to run but waited for a CPU (the machine's other load),
  // in seconds.
  struct Helpers {
    int count = 0;
    double cpu = 0, waited = 0;
  };
  Helpers helpers() const {
    Helpers h;
    for (const auto &e : fs::directory_iterator("/proc")) {
      const std::string name = e.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      if (read_file(e.path() / "comm") != "torvanex-helper\n") continue;
      std::optional<ProcStat> helper = proc_stat(static_cast<pid_t>(std::stol(name)));
      if (!helper || helper->parent != pid()) continue;
      ++h.count;
      h.cpu += helper->cpu;
      std::istringstream sched(read_file(e.path() / "schedstat"));
      double on_cpu_ns = 0, waiting_ns = 0;
      sched >> on_cpu_ns >> waiting_ns;
      h.waited += waiting_ns / 1e9;
    }
    return h;
  }

  // SIGTERM, then SIGKILL after 15 s; true on a clean exit.
  bool stop() { return process_.stop(15s).clean; }

 private:
  static ProcessOptions options(const Options &o, const fs::path &config, const fs::path &dir) {
    ProcessOptions p;
    p.program = o.torvanex;
    p.dir = dir;
    p.config = config;
    return p;
  }

  ServerProcess process_;
};

// Another server than the host, run for the comparison on a free loopback
// port: started with its output to `out`, ready once `ready()` says so,
// stopped with SIGTERM when it goes.
class OtherServer {
 public:
  OtherServer(const char *what, const fs::path &program, std::vector<std::string> args,
              const fs::path &out, const std::function<bool()> &ready) {
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      if (!freopen(out.c_str(), "w", stdout) || !freopen(out.c_str(), "a", stderr)) _exit(127);
      std::vector<char *> argv{const_cast<char *>(program.c_str())};
      for (std::string &a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    auto deadline = Clock::now() + 20s;
    while (!ready()) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        throw std::runtime_error(std::string(what) + " stopped at start-up: " + read_file(out));
      }
      if (Clock::now() > deadline) throw std::runtime_error(std::string(what) + " did not listen");
      std::this_thread::sleep_for(10ms);
    }
  }
  ~OtherServer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  OtherServer(const OtherServer &) = delete;
  OtherServer &operator=(const OtherServer &) = delete;
  pid_t pid() const { return pid_; }
  double cpu_seconds() const { return torvanex::testing::cpu_seconds(pid_); }

 private:
  pid_t pid_ = -1;
};

// The ideal fan-out server: one thread, no protocol, every line a client
// sends appended to every other client's buffer, rounds of sends at most
// every `interval_ms` (the host's output interval).
class Floor {
 public:
  Floor(const fs::path &program, double interval_ms, const fs::path &dir)
      : port_(free_loopback_port()),
        server_("the fanout program", program,
                {"-p", std::to_string(port_), "-t", std::to_string(interval_ms)},
                dir / "fanout.log", [log = dir / "fanout.log"] {
                  return read_file(log).find("listening") != std::string::npos;
                }) {}
  int port() const { return port_; }
  pid_t pid() const { return server_.pid(); }
  double cpu_seconds() const { return server_.cpu_seconds(); }

 private:
  int port_;
  OtherServer server_;
};

// An IRC server (InspIRCd 3) with every limit a crowd on one address meets
// lifted: the same callers in one channel, each line a PRIVMSG to it.
class IrcServer {
 public:
  IrcServer(const fs::path &program, const fs::path &dir)
      : port_(free_loopback_port()),
        server_("the IRC server", program, arguments(dir, port_), dir / "inspircd.out", [this] {
          int fd = connect_loopback(port_, {});
          if (fd < 0) return false;
          close(fd);
          return true;
        }) {}
  int port() const { return port_; }
  pid_t pid() const { return server_.pid(); }
  double cpu_seconds() const { return server_.cpu_seconds(); }

 private:
  // Writes its configuration; it will not start as root unless told to.
  static std::vector<std::string> arguments(const fs::path &dir, int port) {
    const fs::path config = dir / "inspircd.conf";
    std::ofstream(config)
        << "<server name=\"bench.invalid\" description=\"bench\" network=\"bench\">\n"
        << "<admin name=\"bench\" nick=\"bench\" email=\"bench@bench.invalid\">\n"
        << "<bind address=\"127.0.0.1\" port=\"" << port << "\" type=\"clients\">\n"
        << "<connect name=\"bench\" allow=\"*\" timeout=\"300\" pingfreq=\"600\" "
           "hardsendq=\"1G\" softsendq=\"1G\" recvq=\"1G\" threshold=\"1000000000\" "
           "commandrate=\"1000000000\" fakelag=\"off\" localmax=\"100000\" "
           "globalmax=\"100000\" limit=\"100000\" maxchans=\"10\" useident=\"no\" "
           "resolvehostnames=\"no\">\n"
        << "<performance netbuffersize=\"65536\" somaxconn=\"1024\" softlimit=\"9000\" "
           "clonesonconnect=\"no\" timeskipwarn=\"0\">\n"
        << "<pid file=\"" << (dir / "inspircd.pid").string() << "\">\n"
        << "<log method=\"file\" type=\"* -USERINPUT -USEROUTPUT\" level=\"default\" target=\""
        << (dir / "inspircd.log").string() << "\">\n";
    std::vector<std::string> args{"--nofork", "--config=" + config.string()};
    if (getuid() == 0) args.push_back("--runasroot");
    return args;
  }

  int port_;
  OtherServer server_;
};

// Whom the callers call: the host, the ideal fan-out server, or an IRC server.
enum class Peer { host, floor, irc };

// Send-to-receipt times in whole microseconds, up to a second exactly.
class Histogram {
 public:
  Histogram() : buckets_(1000000, 0) {}
  void add(int64_t ns) {
    int64_t us = std::max<int64_t>(0, ns / 1000);
    if (us >= static_cast<int64_t>(buckets_.size()))
      over_++;
    else
      buckets_[static_cast<std::size_t>(us)]++;
    count_++;
  }
  void merge(const Histogram &h) {
    for (std::size_t i = 0; i < buckets_.size(); ++i) buckets_[i] += h.buckets_[i];
    over_ += h.over_;
    count_ += h.count_;
  }
  uint64_t count() const { return count_; }
  uint64_t over_a_second() const { return over_; }
  // In microseconds; -1 when the rank lies beyond a second.
  double percentile(double p) const {
    if (count_ == 0) return 0;
    uint64_t rank = static_cast<uint64_t>(p / 100.0 * static_cast<double>(count_ - 1)) + 1;
    uint64_t seen = 0;
    for (std::size_t i = 0; i < buckets_.size(); ++i) {
      seen += buckets_[i];
      if (seen >= rank) return static_cast<double>(i);
    }
    return -1;
  }

 private:
  std::vector<uint64_t> buckets_;
  uint64_t over_ = 0, count_ = 0;
};

// Names what the client is waiting for: in NAME it waits for the name prompt, in PASSWORD for the
// password prompt. Stages only move forward, and READY switches receive() from prompt matching to
// line parsing.
enum class Stage { CONNECTING, NAME, PASSWORD, MENU, ENTERING, READY };

struct Client {
  int fd = -1;
  int index = 0;
  Stage stage = Stage::CONNECTING;
  bool want_write = false;
  int ep = -1;          // the epoll set it is in
  std::string pending;  // bytes the socket did not take yet
  std::string text;     // received text, telnet commands stripped (until READY)
  std::string carry;    // an incomplete line (READY)
  enum { DATA, IAC, OPTION, SUB, SUB_IAC } telnet = DATA;
  // Per speaker, the highest sequence number received; read by every
  // client thread, written by this client's own.
  std::vector<std::atomic<int64_t>> seen;
  Clock::time_point stage_since;
};

// Every thread of a process onto one CPU: the measured phases then compare
// one core of the server with the clients' cores, whatever else runs.
// This program's own threads on CPUs `first` to `first + count - 1` while it
// lives (count -1: from `first` to the last; 0: left as they are), then as
// before; threads started meanwhile, and programs, keep those CPUs.
class OnCpus {
 public:
  OnCpus(int first, int count) {
    if (count == 0) return;
    sched_getaffinity(0, sizeof before_, &before_);
    cpu_set_t set;
    CPU_ZERO(&set);
    const int last = count < 0 ? CPU_SETSIZE - 1 : first + count - 1;
    for (int cpu = first; cpu <= last; ++cpu)
      if (CPU_ISSET(cpu, &before_)) CPU_SET(cpu, &set);
    if (CPU_COUNT(&set) == 0 || sched_setaffinity(0, sizeof set, &set) != 0)
      throw std::runtime_error("cannot run on CPUs from " + std::to_string(first));
    changed_ = true;
  }
  ~OnCpus() {
    if (changed_) sched_setaffinity(0, sizeof before_, &before_);
  }
  OnCpus(const OnCpus &) = delete;
  OnCpus &operator=(const OnCpus &) = delete;

 private:
  cpu_set_t before_{};
  bool changed_ = false;
};

// Every thread of a process onto one CPU: the measured phases then compare
// one core of the server with one core of the clients, whatever else runs.
void pin(pid_t pid, int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  // sched_setaffinity acts on one thread, so each entry under task is pinned by itself. Threads
  // started later inherit the mask of the thread that starts them.
  for (const auto &task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task"))
    if (sched_setaffinity(std::stoi(task.path().filename()), sizeof set, &set) != 0)
      throw std::runtime_error("cannot pin to CPU " + std::to_string(cpu));
}

// The calling thread onto one CPU.
void pin_thread(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  if (sched_setaffinity(0, sizeof set, &set) != 0)
    throw std::runtime_error("cannot pin to CPU " + std::to_string(cpu));
}

class Crowd {
 public:
  // The host's callers log on and enter the channel; the ideal fan-out
  // server's only wait for its greeting; an IRC server's register and join.
  Crowd(const Options &o, int count, int port, Peer peer)
      : o_(o), port_(port), peer_(peer), clients_(count), sent_(o.speakers) {
    ep_ = epoll_create1(EPOLL_CLOEXEC);
    if (ep_ < 0) throw std::runtime_error(std::string("epoll_create1: ") + std::strerror(errno));
    for (int i = 0; i < count; ++i) {
      clients_[i].index = i;
      clients_[i].seen = std::vector<std::atomic<int64_t>>(o.speakers);
    }
  }
  ~Crowd() {
    for (Client &c : clients_)
      if (c.fd >= 0) close(c.fd);
    for (Shard &sh : shards_) close(sh.ep);
    close(ep_);
  }

  // Every client connected, logged on and in the channel; then quiet.
  // The seconds from the first connection to the last caller in.
  double gather() {
    auto start = Clock::now();
    int next = 0, busy = 0, ready = 0;
    const int n = static_cast<int>(clients_.size());
    // Password checks wait in line: many at once take their time.
    const auto patience = 60s + std::chrono::milliseconds(100) * o_.logons_at_once;
    while (ready < n) {
      while (next < n && busy < o_.logons_at_once) {
        connect_client(clients_[next++]);
        busy++;
      }
      poll_once(ep_, 5000, main_);
      busy = 0;
      ready = 0;
      for (Client &c : clients_) {
        if (c.fd < 0) continue;
        if (c.stage == Stage::READY)
          ready++;
        else
          busy++;
        if (c.stage != Stage::READY && Clock::now() - c.stage_since > patience)
          throw std::runtime_error("Bench" + std::to_string(c.index) +
                                   " stuck at logon; last received: " + tail(c.text, 300));
      }
    }
    double took = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("  %d callers %s in %.1f s\n", n,
                peer_ == Peer::floor ? "connected to the floor" : "logged on and in the channel",
                took);
    quiet_all(ep_, 300ms, main_);
    split();
    return took;
  }

  // Covers the sending time alone: lines that arrive while settle() drains are in neither
  // `delivered` nor `latency`.
  struct Result {
    double seconds = 0;
    uint64_t spoken = 0, delivered = 0;
    Histogram latency;
  };

  // Speakers send while their lines reach the slowest listener within the
  // window (rate 0), or each at its share of `rate` lines per second. Each
  // client thread drives the speakers and reads the callers it holds.
  void run(double seconds, double rate, Result &r) {
    const uint64_t spoken_before = total_sent();
    const int64_t start = now_ns(), end = start + static_cast<int64_t>(seconds * 1e9);
    for (Shard &sh : shards_) sh.tally = std::make_unique<Tally>();
    each_shard([&](Shard &sh) { run_shard(sh, rate, end); });
    r.seconds = static_cast<double>(now_ns() - start) / 1e9;
    for (Shard &sh : shards_) {
      r.delivered += sh.tally->delivered;
      r.latency.merge(sh.tally->latency);
      sh.tally.reset();
    }
    r.spoken = total_sent() - spoken_before;
    each_shard([&](Shard &sh) { settle(sh); });
  }

  void close_all() {
    for (Client &c : clients_)
      if (c.fd >= 0) {
        close(c.fd);
        // Keeps the destructor from closing a number that may belong to another file by then.
        c.fd = -1;
      }
  }

 private:
  // What one thread counts in a phase.
  struct Tally {
    bool counting = true;
    uint64_t delivered = 0;
    Histogram latency;
  };
  // The callers one client thread holds in the phases, in an epoll set of
  // its own, with the speakers among them.
  struct Shard {
    int index = 0;
    int ep = -1;
    std::vector<int> speakers;
    std::unique_ptr<Tally> tally;
    std::vector<char> buffer = std::vector<char>(65536);
  };
  // The logons read in one thread, with a buffer and a tally of their own.
  struct Reader {
    Tally *tally = nullptr;
    std::vector<char> buffer = std::vector<char>(65536);
  };

  // `f` for every shard on a thread of its own; the first failure is
  // thrown once all are done.
  template <typename F>
  void each_shard(F f) {
    std::vector<std::exception_ptr> failed(shards_.size());
    std::vector<std::thread> threads;
    for (std::size_t k = 0; k < shards_.size(); ++k)
      threads.emplace_back([&, k] {
        try {
          f(shards_[k]);
        } catch (...) {
          failed[k] = std::current_exception();
        }
      });
    for (std::thread &t : threads) t.join();
    for (auto &e : failed)
      if (e) std::rethrow_exception(e);
  }

  // The callers go to the client threads in turn, their sockets into the
  // threads' epoll sets.
  void split() {
    const int threads = std::min<int>(o_.client_threads, static_cast<int>(clients_.size()));
    shards_ = std::vector<Shard>(static_cast<std::size_t>(threads));
    for (int k = 0; k < threads; ++k) {
      shards_[k].index = k;
      shards_[k].ep = epoll_create1(EPOLL_CLOEXEC);
      if (shards_[k].ep < 0) throw std::runtime_error("epoll_create1 failed");
    }
    for (Client &c : clients_) {
      Shard &sh = shards_[static_cast<std::size_t>(c.index % threads)];
      epoll_ctl(ep_, EPOLL_CTL_DEL, c.fd, nullptr);
      c.ep = sh.ep;
      epoll_event ev{};
      ev.events = EPOLLIN | (c.want_write ? EPOLLOUT : 0u);
      ev.data.u32 = static_cast<uint32_t>(c.index);
      if (epoll_ctl(sh.ep, EPOLL_CTL_ADD, c.fd, &ev) != 0)
        throw std::runtime_error(std::string("epoll_ctl: ") + std::strerror(errno));
      if (c.index < o_.speakers) sh.speakers.push_back(c.index);
    }
  }

  void run_shard(Shard &sh, double rate, int64_t end) {
    if (o_.pin_clients >= 0) pin_thread(o_.pin_clients + sh.index);
    Reader reader{sh.tally.get(), {}};
    reader.buffer.swap(sh.buffer);
    const int s_count = o_.speakers;
    const int64_t interval_ns = rate > 0 ? static_cast<int64_t>(1e9 * s_count / rate) : 0;
    std::vector<int64_t> next_send(static_cast<std::size_t>(s_count), now_ns());
    for (int s : sh.speakers) next_send[s] += interval_ns * s / s_count;
    while (now_ns() < end) {
      for (int s : sh.speakers) {
        if (interval_ns) {
          int64_t t = now_ns();
          if (t < next_send[s]) continue;
          next_send[s] += interval_ns;
          speak(s);
        } else {
          int64_t slowest = slowest_seen(s);
          while (sent_[s].load(std::memory_order_relaxed) - slowest < o_.window) speak(s);
        }
      }
      // A speaker held by the window waits on listeners other threads read:
      // it looks again soon, not after a whole millisecond.
      poll_once(sh.ep, interval_ns ? 1000 : 50, reader);
    }
    sh.tally->counting = false;
    reader.buffer.swap(sh.buffer);
  }

  uint64_t total_sent() const {
    uint64_t n = 0;
    for (const auto &s : sent_) n += static_cast<uint64_t>(s.load());
    return n;
  }

  int64_t slowest_seen(int speaker) const {
    int64_t m = sent_[speaker].load(std::memory_order_relaxed);
    for (const Client &c : clients_)
      if (c.index != speaker) m = std::min(m, c.seen[speaker].load(std::memory_order_relaxed));
    return m;
  }

  void speak(int s) {
    int64_t seq = sent_[s].fetch_add(1, std::memory_order_relaxed) + 1;
    char line[128];
    int n = std::snprintf(line, sizeof line, "%s~T %d %lld %lld~\r\n",
                          peer_ == Peer::irc ? "PRIVMSG #bench :" : "", s,
                          static_cast<long long>(seq), static_cast<long long>(now_ns()));
    send(clients_[s], std::string_view(line, static_cast<std::size_t>(n)));
  }

  // Waits until every listener has every spoken line; none may be missing.
  void settle(Shard &sh) {
    Reader reader{nullptr, {}};
    reader.buffer.swap(sh.buffer);
    auto deadline = Clock::now() + 60s;
    for (;;) {
      bool done = true;
      for (int s = 0; s < o_.speakers; ++s)
        if (slowest_seen(s) < sent_[s].load()) done = false;
      if (done) break;
      if (Clock::now() > deadline) {
        std::string who;
        for (int s = 0; s < o_.speakers; ++s)
          who += " speaker " + std::to_string(s) + ": sent " + std::to_string(sent_[s].load()) +
                 ", slowest listener has " + std::to_string(slowest_seen(s)) + ";";
        throw std::runtime_error("spoken lines still missing after 60 s:" + who);
      }
      poll_once(sh.ep, 10000, reader);
    }
    quiet_all(sh.ep, 200ms, reader);
    reader.buffer.swap(sh.buffer);
  }

  // Reads until nothing has arrived for `gap`.
  void quiet_all(int ep, Clock::duration gap, Reader &reader) {
    auto deadline = Clock::now() + 60s;
    auto last = Clock::now();
    while (Clock::now() - last < gap) {
      if (poll_once(ep, 10000, reader) > 0) last = Clock::now();
      if (Clock::now() > deadline) throw std::runtime_error("the callers never fell quiet");
    }
  }

  void connect_client(Client &c) {
    c.fd = connect_loopback(port_, {.nonblocking = true, .no_delay = true});
    if (c.fd < 0)
      throw std::runtime_error(std::string("connect: ") + std::strerror(errno) +
                               (errno == EMFILE ? " (raise the open-file limit)" : ""));
    c.stage = Stage::NAME;
    c.stage_since = Clock::now();
    c.ep = ep_;
    if (peer_ == Peer::irc) {
      const std::string nick = "b" + std::to_string(c.index);
      send(c, "NICK " + nick + "\r\nUSER " + nick + " 0 * :" + nick + "\r\n");
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u32 = static_cast<uint32_t>(c.index);
    if (epoll_ctl(ep_, EPOLL_CTL_ADD, c.fd, &ev) != 0)
      throw std::runtime_error(std::string("epoll_ctl: ") + std::strerror(errno));
  }

  void set_write_interest(Client &c, bool on) {
    if (c.want_write == on) return;
    c.want_write = on;
    epoll_event ev{};
    ev.events = EPOLLIN | (on ? EPOLLOUT : 0u);
    ev.data.u32 = static_cast<uint32_t>(c.index);
    epoll_ctl(c.ep, EPOLL_CTL_MOD, c.fd, &ev);
  }

  void send(Client &c, std::string_view bytes) {
    // New bytes queue behind the old ones; sending them directly would overtake the first part of
    // a line.
    if (!c.pending.empty()) {
      c.pending.append(bytes);
      return;
    }
    ssize_t n = ::send(c.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK)
        throw std::runtime_error("Bench" + std::to_string(c.index) +
                                 ": send: " + std::strerror(errno));
      n = 0;
    }
    if (static_cast<std::size_t>(n) < bytes.size()) {
      // Keeps the part the socket did not take: if 12 of 20 bytes went out, the last 8 wait here
      // for EPOLLOUT.
      c.pending.assign(bytes.substr(static_cast<std::size_t>(n)));
      set_write_interest(c, true);
    }
  }

  void flush(Client &c) {
    std::string rest;
    // send() appends when `pending` is not empty, so the queue must be moved out first. Whatever
    // still does not fit is queued again, and send() turns the write interest back on.
    rest.swap(c.pending);
    set_write_interest(c, false);
    send(c, rest);
  }

  // One wait on an epoll set, of at most `timeout_us`; returns the number
  // of reads that brought data.
  int poll_once(int ep, int timeout_us, Reader &reader) {
    epoll_event events[256];
    const timespec timeout{timeout_us / 1000000, (timeout_us % 1000000) * 1000L};
    int n = epoll_pwait2(ep, events, 256, &timeout, nullptr);
    if (n < 0) {
      if (errno == EINTR) return 0;
      throw std::runtime_error(std::string("epoll_wait: ") + std::strerror(errno));
    }
    int got = 0;
    for (int i = 0; i < n; ++i) {
      Client &c = clients_[events[i].data.u32];
      if (c.fd < 0) continue;
      if (events[i].events & EPOLLOUT) flush(c);
      if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
        ssize_t r = recv(c.fd, reader.buffer.data(), reader.buffer.size(), 0);
        if (r > 0) {
          got++;
          // A server that leaves Nagle's rule on waits for the ACK of its
          // last write before the next: ACKed at once, as a busy client's
          // traffic would, not after the delayed-ACK timer.
          if (peer_ == Peer::irc) {
            const int one = 1;
            setsockopt(c.fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
          }
          receive(c, reader.buffer.data(), static_cast<std::size_t>(r), reader);
        } else if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
          throw std::runtime_error("the server closed the connection of Bench" +
                                   std::to_string(c.index) + " (" +
                                   (r == 0 ? std::string("end of stream") : std::strerror(errno)) +
                                   "); last received: " + tail(c.text + c.carry, 300));
        }
      }
    }
    return got;
  }

  // Telnet commands are dropped; the server's offers are left unanswered.
  std::size_t strip(Client &c, char *data, std::size_t n) {
    // The common case: no command is open and the block has no 255 byte, so the data can stay as
    // it is.
    if (c.telnet == Client::DATA && !std::memchr(data, 255, n)) return n;
    // Works in place: `out` never gets ahead of `i`, so no unread byte is overwritten.
    std::size_t out = 0;
    for (std::size_t i = 0; i < n; ++i) {
      auto b = static_cast<unsigned char>(data[i]);
      switch (c.telnet) {
        case Client::DATA:
          if (b == 255)
            c.telnet = Client::IAC;
          else
            data[out++] = static_cast<char>(b);
          break;
        case Client::IAC:
          // A doubled 255 stands for one data byte of that value.
          if (b == 255) {
            data[out++] = static_cast<char>(b);
            c.telnet = Client::DATA;
          } else if (b >= 251) {
            // 251 to 254 are WILL, WONT, DO and DONT, each followed by one option byte: 255 251 1
            // 'N' leaves just the 'N'.
            c.telnet = Client::OPTION;
          } else {
            c.telnet = b == 250 ? Client::SUB : Client::DATA;
          }
          break;
        case Client::OPTION:
          c.telnet = Client::DATA;
          break;
        case Client::SUB:
          if (b == 255) c.telnet = Client::SUB_IAC;
          break;
        case Client::SUB_IAC:
          // 240 ends the subnegotiation; any other byte after 255 still belongs to it.
          c.telnet = b == 240 ? Client::DATA : Client::SUB;
          break;
      }
    }
    return out;
  }

  void advance(Client &c, Stage next, std::string_view typed) {
    c.stage = next;
    c.stage_since = Clock::now();
    // Cleared so that a prompt already answered cannot match again in a later stage.
    c.text.clear();
    send(c, typed);
  }

  void receive(Client &c, char *data, std::size_t n, Reader &reader) {
    n = strip(c, data, n);
    if (c.stage != Stage::READY) {
      c.text.append(data, n);
      const std::string name = "Bench" + std::to_string(c.index);
      if (peer_ == Peer::floor) {
        // The floor greets and then only passes lines on.
        if (c.text.find("OK\n") != std::string::npos) {
          c.stage = Stage::READY;
          c.text.clear();
        }
      } else if (peer_ == Peer::irc) {
        // Registered (001), then in the channel (366: the end of its names).
        if (c.stage == Stage::NAME && c.text.find(" 001 ") != std::string::npos) {
          advance(c, Stage::ENTERING, "JOIN #bench\r\n");
        } else if (c.stage == Stage::ENTERING && c.text.find(" 366 ") != std::string::npos) {
          c.stage = Stage::READY;
          c.text.clear();
        } else if (c.text.find("ERROR") != std::string::npos) {
          throw std::runtime_error(name +
                                   " was turned away by the IRC server: " + tail(c.text, 300));
        }
      } else if (c.stage == Stage::NAME && c.text.find(kNamePrompt) != std::string::npos) {
        advance(c, Stage::PASSWORD, name + "\r\n");
      } else if (c.stage == Stage::PASSWORD && c.text.find(kPasswordPrompt) != std::string::npos) {
        advance(c, Stage::MENU, std::string(kPassword) + "\r\n");
      } else if (c.stage == Stage::MENU && c.text.find(kMenuPrompt) != std::string::npos) {
        advance(c, Stage::ENTERING, "1\r\n");
      } else if (c.stage == Stage::ENTERING &&
                 c.text.find("Type ? for a list of commands.") != std::string::npos) {
        c.stage = Stage::READY;
        c.text.clear();
      } else if (c.text.find("Goodbye") != std::string::npos ||
                 c.text.find("busy") != std::string::npos) {
        throw std::runtime_error(name + " was turned away at logon: " + tail(c.text, 300));
      }
      return;
    }
    // Whole lines only; the tag sits inside "From BenchN: ~T s seq ns~".
    std::string_view chunk(data, n);
    if (!c.carry.empty()) {
      std::size_t nl = chunk.find('\n');
      if (nl == std::string_view::npos) {
        c.carry.append(chunk);
        return;
      }
      c.carry.append(chunk.substr(0, nl + 1));
      line(c, c.carry, reader);
      c.carry.clear();
      chunk.remove_prefix(nl + 1);
    }
    for (;;) {
      std::size_t nl = chunk.find('\n');
      if (nl == std::string_view::npos) break;
      line(c, chunk.substr(0, nl), reader);
      chunk.remove_prefix(nl + 1);
    }
    c.carry.append(chunk);
  }

  void line(Client &c, std::string_view text, Reader &reader) {
    std::size_t at = text.find("~T ");
    if (at == std::string_view::npos) return;
    text.remove_prefix(at + 3);
    int64_t fields[3];
    for (int64_t &f : fields) {
      std::size_t i = 0;
      f = 0;
      while (i < text.size() && text[i] >= '0' && text[i] <= '9') f = f * 10 + (text[i++] - '0');
      if (i == 0 || i == text.size() || (text[i] != ' ' && text[i] != '~')) return;
      text.remove_prefix(i + 1);
    }
    const int64_t s = fields[0], seq = fields[1], sent_at = fields[2];
    if (s >= o_.speakers) return;
    if (s == c.index) return;  // the speaker's own echo
    const int64_t had = c.seen[s].load(std::memory_order_relaxed);
    if (seq != had + 1)
      throw std::runtime_error("Bench" + std::to_string(c.index) + " got line " +
                               std::to_string(seq) + " of speaker " + std::to_string(s) +
                               " after " + std::to_string(had));
    c.seen[s].store(seq, std::memory_order_relaxed);
    if (reader.tally && reader.tally->counting) {
      reader.tally->delivered++;
      reader.tally->latency.add(now_ns() - sent_at);
    }
  }

  const Options &o_;
  int port_;
  Peer peer_;
  int ep_ = -1;
  std::vector<Client> clients_;
  std::vector<std::atomic<int64_t>> sent_;
  std::vector<Shard> shards_;
  Reader main_;  // the logons: nothing counted
};

void raise_file_limit(int needed) {
  rlimit r{};
  getrlimit(RLIMIT_NOFILE, &r);
  if (r.rlim_cur < r.rlim_max) {
    r.rlim_cur = r.rlim_max;
    setrlimit(RLIMIT_NOFILE, &r);
  }
  // Read again, since the result of setrlimit is not checked; what counts is the limit now in
  // force.
  getrlimit(RLIMIT_NOFILE, &r);
  if (r.rlim_cur < static_cast<rlim_t>(needed))
    throw std::runtime_error("the open-file limit is " + std::to_string(r.rlim_cur) + ", " +
                             std::to_string(needed) + " are needed (ulimit -Hn)");
}

void report(const char *what, const Crowd::Result &r) {
  std::printf(
      "  %-9s %6.2f s  spoken %8llu lines (%9.0f/s)  delivered %10llu (%10.0f/s)"
      "  latency p50 %7.0f us  p99 %7.0f us  p99.9 %7.0f us  (%llu over 1 s)\n",
      what, r.seconds, static_cast<unsigned long long>(r.spoken),
      static_cast<double>(r.spoken) / r.seconds, static_cast<unsigned long long>(r.delivered),
      static_cast<double>(r.delivered) / r.seconds, r.latency.percentile(50),
      r.latency.percentile(99), r.latency.percentile(99.9),
      static_cast<unsigned long long>(r.latency.over_a_second()));
}

double own_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto secs = [](const timeval &t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return secs(u.ru_utime) + secs(u.ru_stime);
}

// What a phase showed, to set beside the floor's.
struct Figures {
  double delivered_per_second = 0;
  double p50 = 0, p99 = 0;  // microseconds
  double ns_per_delivery = 0;
  double cores = 0;  // the server's CPU over the phase and its drain, per second of the phase
};

// GET /metrics on a connection of its own: the bytes of the answer, 0 when
// there was none.
std::size_t fetch_metrics(int port) {
  int fd = connect_loopback(port);
  if (fd < 0) return 0;
  std::size_t total = 0;
  const std::string request = "GET /metrics HTTP/1.1\r\nHost: localhost\r\n\r\n";
  if (write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
    char chunk[16384];
    for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) total += static_cast<std::size_t>(n);
  }
  close(fd);
  return total;
}

// A monitoring system beside the host: GET /metrics once a second, each on
// a connection of its own, from a thread of its own, for as long as it lives.
class Scraper {
 public:
  explicit Scraper(int port) : port_(port), thread_([this] { loop(); }) {}
  ~Scraper() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  void report() const {
    std::printf("            scrapes: %d, %zu bytes each, answered in %.2f ms at most\n", done_,
                bytes_, slowest_ * 1e3);
  }

 private:
  void loop() {
    for (auto next = std::chrono::steady_clock::now(); !stop_; next += 1s) {
      while (!stop_ && std::chrono::steady_clock::now() < next) std::this_thread::sleep_for(10ms);
      if (stop_) return;
      auto start = std::chrono::steady_clock::now();
      std::size_t got = fetch_metrics(port_);
      if (got == 0) continue;
      slowest_ =
          std::max(slowest_,
                   std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      bytes_ = got;
      ++done_;
    }
  }
  int port_;
  std::atomic<bool> stop_{false};
  int done_ = 0;
  std::size_t bytes_ = 0;
  double slowest_ = 0;
  std::thread thread_;
};

// "metrics on http://127.0.0.1:PORT/metrics" in the server's log.
int metrics_port(const std::string &log) {
  const std::string marker = "metrics on http://127.0.0.1:";
  std::size_t at = log.find(marker);
  if (at == std::string::npos) throw std::runtime_error("the server names no metrics port");
  return std::stoi(log.substr(at + marker.size()));
}

// Runs one phase and prints its line, with how busy each side was.
// `cpu_seconds` reads the server's CPU time so far. `scrape_port` > 0: the
// metrics page is fetched there once a second meanwhile.
template <typename Cpu>
Figures phase(const char *what, Crowd &crowd, const Cpu &cpu_seconds, double seconds, double rate,
              int scrape_port = 0) {
  Crowd::Result r;
  const double server_before = cpu_seconds(), own_before = own_cpu_seconds();
  std::unique_ptr<Scraper> scraper;
  if (scrape_port > 0) scraper = std::make_unique<Scraper>(scrape_port);
  crowd.run(seconds, rate, r);
  if (scraper) scraper->stop();
  const double server_cpu = cpu_seconds() - server_before;
  const double own_cpu = own_cpu_seconds() - own_before;
  report(what, r);
  Figures f;
  f.delivered_per_second = static_cast<double>(r.delivered) / r.seconds;
  f.p50 = r.latency.percentile(50);
  f.p99 = r.latency.percentile(99);
  f.ns_per_delivery = r.delivered ? server_cpu * 1e9 / static_cast<double>(r.delivered) : 0.0;
  f.cores = server_cpu / r.seconds;
  std::printf(
      "            CPU over the phase and its drain: server %.2f s (%.0f ns per delivery, "
      "%.2f of a core), clients %.2f s\n",
      server_cpu, f.ns_per_delivery, f.cores, own_cpu);
  if (scraper) scraper->report();
  return f;
}

// The host's figures beside another server's; ratio above 1: the host needs more.
void compare(const char *what, const Figures &host, const Figures &floor,
             const char *other = "floor") {
  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  std::printf(
      "  %-9s host / %s: delivered/s %.0f / %.0f (%.2f), CPU per delivery %.0f / %.0f ns "
      "(%.2f), p50 %.0f / %.0f us (%.2f), p99 %.0f / %.0f us (%.2f), cores %.2f / %.2f\n",
      what, other, host.delivered_per_second, floor.delivered_per_second,
      ratio(host.delivered_per_second, floor.delivered_per_second), host.ns_per_delivery,
      floor.ns_per_delivery, ratio(host.ns_per_delivery, floor.ns_per_delivery), host.p50,
      floor.p50, ratio(host.p50, floor.p50), host.p99, floor.p99, ratio(host.p99, floor.p99),
      host.cores, floor.cores);
}

}  // namespace

int main(int argc, char **argv) {
  std::signal(SIGPIPE, SIG_IGN);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // progress shows at once, also in a file
  Options o = parse(argc, argv);
  try {
    const int most = *std::max_element(o.clients.begin(), o.clients.end());
    raise_file_limit(2 * most + 64);  // the server inherits it

    TempDir temp("torvanex-bench");
    if (o.keep) {
      temp.keep();
      std::fprintf(stderr, "keeping %s\n", temp.path().c_str());
    }
    const fs::path &dir = temp.path();
    const fs::path config = dir / "torvanex.toml";
    std::ofstream(config) << "[server]\n"
                          << "listen = \"127.0.0.1\"\n"
                          << "port = 0\n"
                          << "lines = " << (o.lines ? o.lines : std::max(1100, most + 16)) << "\n"
                          << "data_dir = \"data\"\n"
                          << "[limits]\n"
                          << "output_bytes = 1048576\n"
                          << "logon_timeout = 300\n"
                          << "idle_timeout = 0\n"
                          // As a sysop would for many callers from one address: no
                          // per-address limit on loopback, and room for every password
                          // check at once; the speakers' key 5 frees them from flood control.
                          << "allow_addresses = [\"127.0.0.1\", \"::1\"]\n"
                          << "password_workers = 0\n"
                          << "password_queue = " << most + 16 << "\n";
    if (o.output_interval >= 0)
      std::ofstream(config, std::ios::app)
          << "[performance]\noutput_interval_ms = " << o.output_interval << "\n";
    if (o.scrape) std::ofstream(config, std::ios::app) << "[metrics]\nenabled = true\nport = 0\n";
    create_accounts(o, config, dir, most);

    std::printf(
        "speakers %d, window %d lines each, saturated %.1f s, paced %.0f lines/s, %s lines\n",
        o.speakers, o.window, o.seconds, o.paced_rate,
        o.lines ? std::to_string(o.lines).c_str() : "enough");
    for (int clients : o.clients) {
      std::printf("%d callers:\n", clients);
      std::optional<Figures> saturated, paced;
      std::optional<Server> started;
      {
        // The server, and every helper it starts, keeps the CPUs it starts on.
        OnCpus server_side(0, o.server_cores);
        started.emplace(o, config, dir);
      }
      Server &server = *started;
      auto server_cpu = [&server] { return server.cpu_seconds(); };
      {
        OnCpus client_side(o.server_cores, o.server_cores > 0 ? -1 : 0);
        Crowd crowd(o, clients, server.port(), Peer::host);
        const long rss_before = server.rss_kib();
        const double cpu_before = server.cpu_seconds();
        const Server::Helpers helpers_before = server.helpers();
        const double took = crowd.gather();
        const Server::Helpers helpers_after = server.helpers();
        const double checks_cpu = helpers_after.cpu - helpers_before.cpu,
                     waited = helpers_after.waited - helpers_before.waited;
        if (helpers_before.count > 0 && checks_cpu > 0) {
          const double floor = checks_cpu / helpers_before.count;
          std::printf(
              "  logon storm: %d checks on %d workers, %.1f ms of CPU each; floor %.1f s, took "
              "%.1f s (%.2f times the floor); the helpers waited %.1f s for a CPU, with which "
              "the floor is %.1f s (%.2f)\n",
              clients, helpers_before.count, 1e3 * checks_cpu / clients, floor, took, took / floor,
              waited, (checks_cpu + waited) / helpers_before.count,
              took * helpers_before.count / (checks_cpu + waited));
        }
        // Idle lines give their buffers back within a few seconds.
        std::this_thread::sleep_for(5s);
        const long rss_after = server.rss_kib();
        std::printf(
            "  logons: server CPU %.2f s; idle: RSS %.1f MiB, %.1f MiB before the logons, "
            "%.2f KiB per line\n",
            server.cpu_seconds() - cpu_before, static_cast<double>(rss_after) / 1024.0,
            static_cast<double>(rss_before) / 1024.0,
            static_cast<double>(rss_after - rss_before) / clients);
        const int scrape_port = o.scrape ? metrics_port(server.log()) : 0;
        if (scrape_port > 0) {
          // What one page costs the server, and its loop, with every caller
          // on and quiet.
          const double before = server.cpu_seconds(), loop_before = server.loop_cpu_seconds();
          for (int i = 0; i < 200; ++i) fetch_metrics(scrape_port);
          std::printf(
              "  metrics page: %.0f us of server CPU per scrape, %.0f us of it the loop's (200 "
              "scrapes)\n",
              (server.cpu_seconds() - before) * 1e6 / 200,
              (server.loop_cpu_seconds() - loop_before) * 1e6 / 200);
        }
        if (o.pin_server >= 0) pin(server.pid(), o.pin_server);
        if (o.saturated)
          saturated = phase("saturated", crowd, server_cpu, o.seconds, 0, scrape_port);
        paced = phase("paced", crowd, server_cpu, o.seconds, o.paced_rate, scrape_port);
        crowd.close_all();
      }
      if (!server.stop())
        throw std::runtime_error("the server did not stop cleanly:\n" + tail(server.log()));
      // Another server with the same callers at the same rates, pinned as
      // the host was, each phase's figures beside the host's.
      auto beside = [&](const char *name, Peer peer, int port, pid_t pid,
                        const std::function<double()> &cpu) {
        Crowd crowd(o, clients, port, peer);
        crowd.gather();
        if (o.pin_server >= 0) pin(pid, o.pin_server);
        if (o.saturated) {
          Figures f = phase("saturated", crowd, cpu, o.seconds, 0);
          compare("saturated", *saturated, f, name);
        }
        Figures f = phase("paced", crowd, cpu, o.seconds, o.paced_rate);
        compare("paced", *paced, f, name);
        crowd.close_all();
      };
      if (!o.floor.empty()) {
        // The floor's rounds come as often as the host's output passes.
        std::printf("%d callers, the floor (%s):\n", clients, o.floor.c_str());
        Floor floor(o.floor, o.output_interval >= 0 ? o.output_interval : 1, dir);
        beside("floor", Peer::floor, floor.port(), floor.pid(),
               [&floor] { return floor.cpu_seconds(); });
      }
      if (!o.irc.empty()) {
        std::printf("%d callers, the IRC server (%s):\n", clients, o.irc.c_str());
        IrcServer irc(o.irc, dir);
        beside("irc", Peer::irc, irc.port(), irc.pid(), [&irc] { return irc.cpu_seconds(); });
      }
    }
  } catch (const std::exception &e) {
    std::fprintf(stderr, "bench_wire: %s\n", e.what());
    return 1;
  }
  return 0;
}
