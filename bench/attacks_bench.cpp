// The ways one connection, one stuck pipe or a crowd of silent ones could
// hurt everybody, run against the real server over loopback. For each it
// prints the server's memory, how long a new caller waits for his prompt
// (or how often he gets one) meanwhile, and the server's CPU, and what
// became of the attacker.
//
//   bench_attacks [--seconds T] [--torvanex PATH]
//
//   toggles   a caller at "Name:" sends IAC WILL/WONT TTYPE for ever, reads nothing
//   pause     a caller asks for two 14 KB replies at once and reads them
//             through a small window after a 0.5 s pause, paged meanwhile
//   log       the server's standard output is a pipe nobody reads, while
//             callers keep making log lines
//   lines     more lines configured than the soft descriptor limit, every
//             line taken and more callers knocking
//   silent    16 lines, logon_timeout = 4: 20 connections from 20 addresses
//             wait silently at "Name:" and call again the moment they are
//             cut, while two callers talk and a real caller tries every 0.2 s
//   ssh       32 lines with SSH: 200 connections that send an SSH version
//             line and nothing more, calling again when cut, from one address
//             and then from 200 (127.0.x.y), while a real SSH caller tries
//             every 0.5 s
//   signups   32 connections each run the whole sign-up as fast as the prompts
//             come, every attempt from a new address, while two callers talk
//             and a third logs on once a second
//   lock      another program holds the accounts file's write lock 8 s of
//             every 9, while two callers talk, a third logs on once a second
//             and a fourth signs up every 2 s
#include <fcntl.h>
#include <libssh/libssh.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/command_line.h"
#include "tests/support/loopback.h"
#include "tests/support/proc_stat.h"
#include "tests/support/prompts.h"
#include "tests/support/server_process.h"
#include "tests/support/silent_callers.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using namespace torvanex::testing;  // the server, the callers and /proc as the tests see them

namespace {

// Runs up to four scenarios one after another, each against a fresh server process in its own
// temporary folder, and prints one result line for each. A scenario composes a configuration, and
// the Server constructor adds the accounts, forks the child and learns its port from the log. The
// scenario then drives loopback sockets through connect_to, wait_for and say, while Probe times
// new callers in between. Memory and CPU figures come from the child's /proc entries and the
// verdicts from its log, so both have to be read before the Server stops or goes out of scope.
struct Options {
  double seconds = 10;
  fs::path torvanex;
};

double since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// A server in a folder of its own (tests/support/server_process.h); its
// standard output a file, or a pipe of which only the first lines are ever
// read.
class Server {
 public:
  Server(const Options &o, const std::string &config, bool log_to_pipe, rlim_t soft_limit = 0)
      : process_(process_options(o, log_to_pipe, soft_limit)) {
    std::ofstream(dir_.path() / "torvanex.toml") << config;
    for (const char *name : {"Alice", "Bob", "Carol"})
      add_user(o.torvanex, dir_.path() / "torvanex.toml", name, std::string(name) + "-secret");
    process_.start(30s);
  }
  int port() const { return process_.port(); }
  // The port of another way in, from its "NAME listening on" line.
  int port_of(const std::string &name) { return process_.wait_for_port(name); }
  std::string log() const { return process_.log(); }
  long rss_kib() const { return process_.rss_kib(); }
  fs::path accounts_file() const { return dir_.path() / "data" / "accounts.db"; }
  double cpu_seconds() const { return torvanex::testing::cpu_seconds(process_.pid()); }
  // SIGTERM; the seconds until the server exited, -1 when it had to be killed.
  double stop() { return process_.stop(15s).seconds; }

 private:
  ProcessOptions process_options(const Options &o, bool log_to_pipe, rlim_t soft_limit) const {
    ProcessOptions p;
    p.program = o.torvanex;
    p.dir = dir_.path();
    p.config = "torvanex.toml";
    p.log_pipe_size = log_to_pipe ? 65536 : 0;
    p.descriptor_soft = static_cast<long>(soft_limit);
    return p;
  }

  TempDir dir_{"torvanex-attacks"};
  ServerProcess process_;
};

// Reads until `text` has arrived (telnet commands and all) or the peer
// closes; false on a close or after `limit`.
bool wait_for(int fd, const std::string &text, std::string &seen,
              std::chrono::milliseconds limit = 10s) {
  auto deadline = Clock::now() + limit;
  // `seen` is kept between calls: text that arrived together with an earlier prompt counts at
  // once, and a caller who wants a second occurrence must erase the first.
  while (seen.find(text) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the deadline check, which decides.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[8192];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    seen.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

void say(int fd, const std::string &line) {
  std::string l = line + "\r\n";
  if (send(fd, l.data(), l.size(), MSG_NOSIGNAL) < 0) return;
}

// The logon on `fd` as `name` (password NAME-secret), each answer sent once
// its prompt has come: the prompt that did not come in time (the name's
// within `first`, the others' within `then`), or nullptr at the menu.
const char *missing_at_logon(int fd, const std::string &name, std::chrono::milliseconds first = 10s,
                             std::chrono::milliseconds then = 10s) {
  std::string seen;
  if (!wait_for(fd, kNamePrompt, seen, first)) return kNamePrompt;
  say(fd, name);
  if (!wait_for(fd, kPasswordPrompt, seen, then)) return kPasswordPrompt;
  say(fd, name + "-secret");
  if (!wait_for(fd, kMenuPrompt, seen, then)) return kMenuPrompt;
  return nullptr;
}

int log_on(int port, const std::string &name, int receive_buffer = 0) {
  int fd = connect_loopback(port, {.receive_buffer = receive_buffer});
  if (fd < 0) throw std::runtime_error("cannot call port " + std::to_string(port));
  if (const char *missing = missing_at_logon(fd, name))
    throw std::runtime_error(name + " got no \"" + missing + "\"");
  return fd;
}

// How long new callers wait for "Name:", sampled while an attack runs.
struct Probe {
  std::vector<double> ms;
  int unanswered = 0;
  void sample(int port) {
    auto start = Clock::now();
    int fd = connect_loopback(port);
    std::string seen;
    if (fd >= 0 && wait_for(fd, kNamePrompt, seen, 5s))
      ms.push_back(since(start) * 1000);
    else
      ++unanswered;
    if (fd >= 0) close(fd);
  }
  std::string summary() {
    if (ms.empty()) return "no prompt answered (" + std::to_string(unanswered) + " waited 5 s)";
    std::sort(ms.begin(), ms.end());
    char buf[160];
    std::snprintf(buf, sizeof buf, "prompt p50 %.2f ms, max %.2f ms over %zu callers%s",
                  ms[ms.size() / 2], ms.back(), ms.size(),
                  unanswered ? (", " + std::to_string(unanswered) + " unanswered").c_str() : "");
    return buf;
  }
};

// Port 0 lets the system pick a free port, hence the search in the log. [limits] comes last so
// that `extra` can add keys to it; whole tables may follow after that.
std::string base_config(int lines, const std::string &extra = "") {
  return "[server]\nlisten = \"127.0.0.1\"\nport = 0\nlines = " + std::to_string(lines) +
         "\ndata_dir = \"data\"\n[limits]\n" + extra;
}

void toggles(const Options &o) {
  Server server(o, base_config(16), false);
  long before = server.rss_kib();
  double cpu = server.cpu_seconds();
  int fd = connect_loopback(server.port(), {.receive_buffer = 2048});
  std::string seen;
  wait_for(fd, kNamePrompt, seen);
  fcntl(fd, F_SETFL, O_NONBLOCK);
  std::string burst;
  for (int i = 0; i < 4096; ++i) burst += "\xff\xfb\x18\xff\xfc\x18";
  Probe probe;
  long peak = before;
  std::size_t sent = 0;
  auto start = Clock::now();
  auto next_probe = start;
  bool cut = false;
  while (since(start) < o.seconds && !cut) {
    ssize_t n = send(fd, burst.data(), burst.size(), MSG_NOSIGNAL);
    if (n > 0) sent += static_cast<std::size_t>(n);
    if (n < 0 && errno != EAGAIN) cut = true;
    if (n < static_cast<ssize_t>(burst.size())) std::this_thread::sleep_for(2ms);
    peak = std::max(peak, server.rss_kib());
    if (Clock::now() >= next_probe) {
      probe.sample(server.port());
      next_probe += 100ms;
    }
  }
  double used = server.cpu_seconds() - cpu;
  double took = since(start);
  bool hung_up = server.log().find("hung up: output not read") != std::string::npos;
  std::printf(
      "toggles  memory +%ld KiB (peak), %.1f MB of toggles taken, server CPU %.0f%%, "
      "%s; attacker %s after %.1f s\n",
      peak - before, static_cast<double>(sent) / 1e6, 100 * used / took, probe.summary().c_str(),
      hung_up ? "hung up" : "still on", took);
  close(fd);
}

void pause_in_reply(const Options &o) {
  std::string forums;
  for (int i = 1; i <= 300; ++i)
    forums += "[[forums]]\nname = \"Forum number " + std::to_string(i) + " of the long list\"\n";
  Server server(o, base_config(4, "output_bytes = 1024\n") + forums, false);
  int alice = log_on(server.port(), "Alice", 2048);
  int bob = log_on(server.port(), "Bob");
  int rounds = 0, whole = 0;
  long peak = server.rss_kib();
  auto start = Clock::now();
  std::string bob_seen;
  while (since(start) < o.seconds) {
    std::string seen;
    // Two long replies back to back, and a page (only the first is let
    // through: a caller is paged once a minute) while the client pauses.
    say(alice, "2");
    say(alice, "?");
    say(bob, "/p Alice hello");
    std::this_thread::sleep_for(500ms);
    peak = std::max(peak, server.rss_kib());
    bool got = wait_for(alice, "Forum number, or Q to go back: ", seen);
    std::size_t first = seen.find("300  Forum number 300");
    got = got && wait_for(alice, "300  Forum number 300", seen.erase(0, first + 1)) &&
          wait_for(alice, "Forum number, or Q to go back: ", seen);
    ++rounds;
    if (got && first != std::string::npos) ++whole;
    if (!got) break;
    say(alice, "q");
    wait_for(alice, kMenuPrompt, seen);
    wait_for(bob, kMenuPrompt, bob_seen, 100ms);
  }
  bool cut = server.log().find("hung up") != std::string::npos;
  std::printf(
      "pause    %d of %d pairs of long replies arrived whole; reader %s; "
      "server memory %ld KiB\n",
      whole, rounds, cut ? "CUT" : "never cut", peak);
  close(alice);
  close(bob);
}

void stalled_log(const Options &o) {
  Server server(o, base_config(256, "logon_timeout = 1\n"), true);
  Probe probe;
  double cpu = server.cpu_seconds();
  auto start = Clock::now();
  int made = 0;
  while (since(start) < o.seconds) {
    std::vector<int> callers;
    for (int i = 0; i < 256; ++i)
      if (int fd = connect_loopback(server.port()); fd >= 0) callers.push_back(fd);
    std::this_thread::sleep_for(1200ms);  // their logon times out: one log line each
    for (int fd : callers) close(fd);
    made += static_cast<int>(callers.size());
    probe.sample(server.port());
  }
  double took = since(start);
  double used = server.cpu_seconds() - cpu;
  double stop = server.stop();
  std::printf(
      "log      %d log lines into a full pipe, server CPU %.0f%%, %s; SIGTERM took "
      "%.2f s\n",
      made, 100 * used / took, probe.summary().c_str(), stop);
}

void descriptors(const Options &o) {
  const int lines = 1000;
  Server server(o, base_config(lines), false, 256);
  std::vector<int> held;
  for (int i = 0; i < lines; ++i) {
    int fd = connect_loopback(server.port());
    std::string seen;
    if (fd >= 0 && wait_for(fd, kNamePrompt, seen)) held.push_back(fd);
  }
  double cpu = server.cpu_seconds();
  auto start = Clock::now();
  int busy = 0, knocks = 0;
  while (since(start) < o.seconds / 2) {
    int fd = connect_loopback(server.port());
    std::string seen;
    ++knocks;
    if (fd >= 0 && wait_for(fd, "All lines are busy", seen, 5s)) ++busy;
    if (fd >= 0) close(fd);
    std::this_thread::sleep_for(10ms);
  }
  double took = since(start);
  double used = server.cpu_seconds() - cpu;
  std::string log = server.log();
  std::size_t raised = log.find("descriptor limit raised");
  std::printf(
      "lines    %zu of %d lines taken with a soft limit of 256 (%s); %d of %d more "
      "callers told all lines are busy; server CPU %.1f%%, memory %ld KiB\n",
      held.size(), lines,
      raised == std::string::npos ? "not raised"
                                  : log.substr(raised, log.find('\n', raised) - raised).c_str(),
      busy, knocks, 100 * used / took, server.rss_kib());
  for (int fd : held) close(fd);
}

}  // namespace

std::string percentiles(std::vector<double> ms) {
  if (ms.empty()) return "none";
  std::sort(ms.begin(), ms.end());
  char buf[96];
  std::snprintf(buf, sizeof buf, "p50 %.0f ms, max %.0f ms", ms[ms.size() / 2], ms.back());
  return buf;
}

// Alice says a numbered line every 0.5 s in channel 1 (as fast as flood
// control lets a line through at once); Bob, listening,
// notes how long each took to reach him and which never came.
class Talkers {
 public:
  explicit Talkers(int port) {
    alice_ = log_on(port, "Alice");
    bob_ = log_on(port, "Bob");
    std::string seen;
    for (int fd : {bob_, alice_}) {
      say(fd, "1");
      if (!wait_for(fd, "Type ? for a list of commands.", seen))
        throw std::runtime_error("no channel");
      seen.clear();
    }
    thread_ = std::thread([this] { run(); });
  }
  ~Talkers() {
    stop();
    close(alice_);
    close(bob_);
  }
  void stop() {
    if (!thread_.joinable()) return;
    stop_ = true;
    thread_.join();
  }
  std::string summary() {
    stop();
    char buf[160];
    std::snprintf(buf, sizeof buf, "talkers: %d of %d lines arrived, %s", arrived_, said_,
                  percentiles(ms_).c_str());
    return buf;
  }

 private:
  void run() {
    std::vector<Clock::time_point> sent;
    std::string seen;
    auto next = Clock::now();
    while (!stop_ || (arrived_ < said_ && since(next) < 2)) {
      if (!stop_ && Clock::now() >= next) {
        say(alice_, "tick " + std::to_string(said_));
        sent.push_back(Clock::now());
        ++said_;
        next += 500ms;
      }
      pollfd p{bob_, POLLIN, 0};
      if (poll(&p, 1, 10) > 0) {
        char buf[8192];
        ssize_t n = recv(bob_, buf, sizeof buf, 0);
        if (n <= 0) return;
        seen.append(buf, static_cast<std::size_t>(n));
      }
      for (std::size_t at; (at = seen.find("From Alice: tick ")) != std::string::npos;) {
        std::size_t end = seen.find_first_not_of("0123456789", at + 17);
        if (end == std::string::npos) break;
        std::size_t i = std::stoul(seen.substr(at + 17, end - at - 17));
        if (i < sent.size()) ms_.push_back(since(sent[i]) * 1000), ++arrived_;
        seen.erase(0, end);
      }
      if (seen.size() > 65536) seen.erase(0, seen.size() - 1024);
    }
  }

  int alice_ = -1, bob_ = -1;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  int said_ = 0, arrived_ = 0;
  std::vector<double> ms_;
};

// A real caller's tries: how many got a prompt, after how many the first
// came, and how long each logon took from connecting to the menu.
struct Tries {
  int tries = 0, prompted = 0, first = 0;
  std::vector<double> logon_ms;
  void record(bool got, double ms) {
    ++tries;
    if (!got) return;
    if (++prompted == 1) first = tries;
    logon_ms.push_back(ms);
  }
  std::string summary() const {
    char buf[200];
    std::snprintf(buf, sizeof buf, "real caller in %d of %d tries (first at try %d), logon %s",
                  prompted, tries, first, percentiles(logon_ms).c_str());
    return buf;
  }
};

std::string server_figures(Server &server, long rss_before, double cpu_before, double took) {
  long rss = server.rss_kib();
  double cpu = server.cpu_seconds() - cpu_before;
  double stop = server.stop();
  char buf[200];
  std::snprintf(
      buf, sizeof buf, "server: memory %+ld KiB, CPU %.0f%%, SIGTERM to exit %s", rss - rss_before,
      100 * cpu / took,
      stop < 0 ? "killed after 15 s" : (std::to_string(stop * 1000).substr(0, 5) + " ms").c_str());
  return buf;
}

// Carol logs on from 127.0.0.3 and leaves, once every `every`; her name
// prompt awaited up to `first`, the others up to `then`.
void carol_logs_on(int port, Tries &real, std::chrono::milliseconds first = 5s,
                   std::chrono::milliseconds then = 10s, Clock::duration every = 1s) {
  auto t = Clock::now();
  int fd = connect_loopback(port, {.source = "127.0.0.3"});
  const bool got = fd >= 0 && !missing_at_logon(fd, "Carol", first, then);
  real.record(got, since(t) * 1000);
  if (fd >= 0) close(fd);
  std::this_thread::sleep_until(t + every);
}

void silent(const Options &o) {
  Server server(o, base_config(16, "logon_timeout = 4\n"), false);
  long rss = server.rss_kib();
  double cpu = server.cpu_seconds();
  Talkers talkers(server.port());
  torvanex::e2e::SilentCallers attackers(server.port(),
                                         torvanex::e2e::SilentCallers::addresses(20, 1));
  Tries real;
  auto start = Clock::now();
  while (since(start) < o.seconds) carol_logs_on(server.port(), real, 3s, 5s, 200ms);
  double took = since(start);
  std::printf("silent   %d silent calls; %s; %s; %s\n", attackers.calls(), real.summary().c_str(),
              talkers.summary().c_str(), server_figures(server, rss, cpu, took).c_str());
}

// One SSH logon by password with a terminal, from `source`: true once the
// menu has come.
bool ssh_log_on(int port, const char *source) {
  ssh_session s = ssh_new();
  int verbosity = SSH_LOG_NOLOG;
  bool no_config = false;
  unsigned int p = static_cast<unsigned int>(port);
  long timeout = 5;
  ssh_options_set(s, SSH_OPTIONS_HOST, "127.0.0.1");
  ssh_options_set(s, SSH_OPTIONS_PORT, &p);
  ssh_options_set(s, SSH_OPTIONS_USER, "Carol");
  ssh_options_set(s, SSH_OPTIONS_BINDADDR, source);
  ssh_options_set(s, SSH_OPTIONS_LOG_VERBOSITY, &verbosity);
  ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no_config);
  ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &timeout);
  bool in = false;
  ssh_channel c = nullptr;
  if (ssh_connect(s) == SSH_OK &&
      ssh_userauth_password(s, nullptr, "Carol-secret") == SSH_AUTH_SUCCESS &&
      (c = ssh_channel_new(s)) && ssh_channel_open_session(c) == SSH_OK &&
      ssh_channel_request_pty_size(c, "xterm", 80, 24) == SSH_OK &&
      ssh_channel_request_shell(c) == SSH_OK) {
    std::string seen;
    auto deadline = Clock::now() + 5s;
    char buf[4096];
    while (!in && Clock::now() < deadline) {
      int n = ssh_channel_read_timeout(c, buf, sizeof buf, 0, 200);
      if (n < 0) break;
      seen.append(buf, static_cast<std::size_t>(n));
      in = seen.find(kMenuPrompt) != std::string::npos;
    }
  }
  if (c) ssh_channel_free(c);
  ssh_disconnect(s);
  ssh_free(s);
  return in;
}

void ssh(const Options &o) {
  for (int addresses : {1, 200}) {
    Server server(o, base_config(32) + "[ssh]\nenabled = true\nport = 0\n", false);
    int port = server.port_of("ssh");
    long rss = server.rss_kib();
    double cpu = server.cpu_seconds();
    Talkers talkers(server.port());
    auto from = addresses == 1 ? std::vector<std::string>(200, "127.0.0.2")
                               : torvanex::e2e::SilentCallers::addresses(200, 1);
    torvanex::e2e::SilentCallers attackers(port, from, "SSH-2.0-Silent\r\n");
    Tries real;
    auto start = Clock::now();
    while (since(start) < o.seconds) {
      auto t = Clock::now();
      bool in = ssh_log_on(port, "127.0.0.3");
      real.record(in, since(t) * 1000);
      std::this_thread::sleep_until(t + 500ms);
    }
    double took = since(start);
    std::string log = server.log();
    std::size_t lines = std::count(log.begin(), log.end(), '\n');
    std::printf("ssh      from %d address%s: %d silent calls; %s; %s; %zu log lines; %s\n",
                addresses, addresses == 1 ? "" : "es", attackers.calls(), real.summary().c_str(),
                talkers.summary().c_str(), lines, server_figures(server, rss, cpu, took).c_str());
  }
}

// A caller signing up: every answer sent the moment its prompt comes;
// false when a prompt did not come. `told` is what ended it: the menu, or
// the accounts-busy text.
bool sign_up(int fd, const std::string &name, std::string &told,
             std::chrono::milliseconds limit = 10s) {
  std::string seen;
  const std::pair<const char *, std::string> dialogue[] = {
      {kNamePrompt, "new"},          {"Your name: ", name}, {"characters: ", name + "-secret"},
      {"again: ", name + "-secret"}, {"(M/F)? ", "M"},      {"(Y/N)? ", "N"},
  };
  for (const auto &[prompt, answer] : dialogue) {
    if (!wait_for(fd, prompt, seen, limit)) return false;
    seen.erase(0, seen.find(prompt) + std::strlen(prompt));
    say(fd, answer);
  }
  for (auto end = Clock::now() + limit; Clock::now() < end;) {
    for (const char *last : {kMenuPrompt, "Please try again shortly."})
      if (seen.find(last) != std::string::npos) {
        told = last;
        return true;
      }
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[8192];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    seen.append(buf, static_cast<std::size_t>(n));
  }
  return false;
}

// Connections that each run the whole sign-up as fast as its prompts come,
// every attempt from a new loopback address (127.0.x.y), and call again.
class SignupFlood {
 public:
  SignupFlood(int port, int connections) {
    for (int i = 0; i < connections; ++i) threads_.emplace_back([this, port] { run(port); });
  }
  ~SignupFlood() { stop(); }
  void stop() {
    stop_ = true;
    for (std::thread &t : threads_)
      if (t.joinable()) t.join();
  }
  int attempts() const { return attempts_; }
  int made() const { return made_; }

 private:
  void run(int port) {
    while (!stop_) {
      int n = next_++;
      std::string from =
          "127.0." + std::to_string(1 + n / 250 % 250) + "." + std::to_string(2 + n % 250);
      int fd = connect_loopback(port, {.source = from.c_str()});
      if (fd < 0) {
        std::this_thread::sleep_for(10ms);
        continue;
      }
      ++attempts_;
      std::string told;
      if (sign_up(fd, "Flood" + std::to_string(n), told, 5s) && told == kMenuPrompt) ++made_;
      close(fd);
    }
  }

  std::vector<std::thread> threads_;
  std::atomic<bool> stop_{false};
  std::atomic<int> next_{0}, attempts_{0}, made_{0};
};

void signups(const Options &o) {
  Server server(o, base_config(64), false);
  long rss = server.rss_kib(), peak = rss;
  double cpu = server.cpu_seconds();
  Talkers talkers(server.port());
  SignupFlood flood(server.port(), 32);
  Tries real;
  auto start = Clock::now();
  while (since(start) < o.seconds) {
    carol_logs_on(server.port(), real);
    peak = std::max(peak, server.rss_kib());
  }
  double took = since(start);
  flood.stop();
  std::printf(
      "signups  %d sign-ups of %d tried by 32 connections; memory peak %+ld KiB; %s; %s; %s\n",
      flood.made(), flood.attempts(), peak - rss, real.summary().c_str(), talkers.summary().c_str(),
      server_figures(server, rss, cpu, took).c_str());
}

// Another program holds the accounts file's write lock for 8 s of every 9
// (the sysop's sqlite3 with a transaction open, a backup): callers log on
// once a second, another signs up every 2 s.
void held_lock(const Options &o) {
  Server server(o, base_config(16), false);
  long rss = server.rss_kib();
  double cpu = server.cpu_seconds();
  Talkers talkers(server.port());
  std::atomic<bool> stop{false};
  std::thread holder([&] {
    sqlite3 *db = nullptr;
    sqlite3_open(server.accounts_file().c_str(), &db);
    sqlite3_busy_timeout(db, 10000);
    while (!stop) {
      sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
      for (auto until = Clock::now() + 8s; !stop && Clock::now() < until;)
        std::this_thread::sleep_for(50ms);
      sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
      std::this_thread::sleep_for(1s);
    }
    sqlite3_close(db);
  });
  std::vector<double> made_ms, busy_ms;
  int unanswered = 0;
  std::thread signer([&] {
    for (int n = 0; !stop; ++n) {
      auto t = Clock::now();
      const std::string from = "127.0.1." + std::to_string(2 + n % 250);
      int fd = connect_loopback(server.port(), {.source = from.c_str()});
      std::string told;
      if (fd >= 0 && sign_up(fd, "Signer" + std::to_string(n), told, 15s))
        (told == kMenuPrompt ? made_ms : busy_ms).push_back(since(t) * 1000);
      else
        ++unanswered;
      if (fd >= 0) close(fd);
      std::this_thread::sleep_until(t + 2s);
    }
  });
  Tries real;
  auto start = Clock::now();
  while (since(start) < o.seconds) carol_logs_on(server.port(), real);
  double took = since(start);
  stop = true;
  signer.join();
  holder.join();
  std::printf(
      "lock     %s; sign-ups: %zu made (%s), %zu told to try again (%s), %d unanswered; %s; %s\n",
      real.summary().c_str(), made_ms.size(), percentiles(made_ms).c_str(), busy_ms.size(),
      percentiles(busy_ms).c_str(), unanswered, talkers.summary().c_str(),
      server_figures(server, rss, cpu, took).c_str());
}

int main(int argc, char **argv) {
  Options o;
  o.torvanex = fs::canonical("/proc/self/exe").parent_path() / "torvanex";
  std::vector<std::string> which;
  torvanex::bench::CommandLine("bench_attacks",
                               "bench_attacks [--seconds T] [--torvanex PATH] [ATTACK...]\n")
      .value("--seconds", o.seconds)
      .value("--torvanex", o.torvanex)
      .words(which)
      .parse(argc, argv);
  rlimit r{};
  getrlimit(RLIMIT_NOFILE, &r);
  r.rlim_cur = std::min<rlim_t>(r.rlim_max, 8192);
  setrlimit(RLIMIT_NOFILE, &r);
  signal(SIGPIPE, SIG_IGN);
  auto wanted = [&](const std::string &name) {
    return which.empty() || std::find(which.begin(), which.end(), name) != which.end();
  };
  try {
    if (wanted("toggles")) toggles(o);
    if (wanted("pause")) pause_in_reply(o);
    if (wanted("log")) stalled_log(o);
    if (wanted("lines")) descriptors(o);
    if (wanted("silent")) silent(o);
    if (wanted("ssh")) ssh(o);
    if (wanted("signups")) signups(o);
    if (wanted("lock")) held_lock(o);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "bench_attacks: %s\n", e.what());
    return 1;
  }
  return 0;
}
