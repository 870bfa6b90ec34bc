// Running the host for real: the metrics page fetched over HTTP from a
// server with callers on, checked by the monitoring system's own checker
// and compared with what the test did.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "tests/support/loopback.h"
#include "tests/support/telnet_client.h"
#include "tests/support/test_server.h"

namespace torvanex::e2e {
namespace {

struct HttpAnswer {
  int status = 0;
  std::string head;
  std::string body;
};

// One request on the connection `fd`, read until the server closes it;
// the connection is closed after.
HttpAnswer http_get_on(int fd, const std::string &path) {
  HttpAnswer a;
  if (fd < 0) return a;
  std::string request = "GET " + path + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
  if (write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
    close(fd);
    return a;
  }
  std::string all;
  char chunk[4096];
  for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) all.append(chunk, n);
  close(fd);
  std::size_t end = all.find("\r\n\r\n");
  if (end == std::string::npos || all.size() < 12) return a;
  a.head = all.substr(0, end);
  a.body = all.substr(end + 4);
  a.status = std::atoi(all.substr(9, 3).c_str());
  return a;
}

// One request on a connection of its own.
HttpAnswer http_get(int port, const std::string &path) {
  return http_get_on(torvanex::testing::connect_loopback(port), path);
}

// Each sample of the page by its name and labels as written.
std::map<std::string, double> samples(const std::string &page) {
  std::map<std::string, double> out;
  std::istringstream in(page);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::size_t space = line.rfind(' ');
    out[line.substr(0, space)] = std::strtod(line.c_str() + space + 1, nullptr);
  }
  return out;
}

// What `promtool check metrics` says of the page; empty when it finds nothing.
std::string promtool_findings(const std::string &page, const std::string &dir) {
  std::string file = dir + "/page.txt";
  std::ofstream(file) << page;
  std::string cmd = "promtool check metrics < '" + file + "' 2>&1";
  std::FILE *p = popen(cmd.c_str(), "r");
  std::string said;
  char chunk[512];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, p)) > 0;) said.append(chunk, n);
  int status = pclose(p);
  return status == 0 ? said : "exit status " + std::to_string(status) + ": " + said;
}

// What `torvanex ARGS` prints on its standard output.
std::string run_program(const std::string &config, const std::string &args) {
  std::string cmd = "'" TORVANEX_BIN "' --config '" + config + "' " + args + " 2>&1";
  std::FILE *p = popen(cmd.c_str(), "r");
  std::string out;
  char chunk[512];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, p)) > 0;) out.append(chunk, n);
  pclose(p);
  return out;
}

// The status screen with what changes by the second made '#': each number
// of the uptime and the lag in the first row, the idle column's digits in
// the callers' rows.
std::string steady(const std::string &screen) {
  std::string out;
  std::istringstream in(screen);
  int row = 0;
  for (std::string line; std::getline(in, line); ++row) {
    std::string masked;
    for (std::size_t i = 0; i < line.size(); ++i) {
      bool digit = std::isdigit(static_cast<unsigned char>(line[i]));
      if (row == 0 && digit) {
        // However many digits, one mark.
        if (masked.empty() || masked.back() != '#') masked += '#';
      } else {
        masked += digit && row >= 4 && i >= 65 && i < 71 ? '#' : line[i];
      }
    }
    out += masked + "\n";
  }
  return out;
}

// A watcher on the control socket, as `torvanex watch` is.
class Watcher {
 public:
  Watcher(const std::string &socket, const std::string &command) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket.c_str());
    if (connect(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
      std::string line = command + "\n";
      if (write(fd_, line.data(), line.size()) < 0) close_now();
    } else {
      close_now();
    }
  }
  ~Watcher() { close_now(); }
  void close_now() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Reads until `fragment` is in the stream, or the host ends it.
  ::testing::AssertionResult expect(const std::string &fragment) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (stream_.find(fragment) == std::string::npos) {
      if (fd_ < 0 || eof_ || std::chrono::steady_clock::now() > deadline)
        return ::testing::AssertionFailure()
               << "\"" << fragment << "\" did not arrive: " << stream_;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char chunk[4096];
      ssize_t n = read(fd_, chunk, sizeof chunk);
      if (n <= 0) eof_ = true;
      if (n > 0) stream_.append(chunk, static_cast<std::size_t>(n));
    }
    return ::testing::AssertionSuccess();
  }
  ::testing::AssertionResult expect_end() {
    while (!eof_ && fd_ >= 0) expect("\x01never");
    return eof_ ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "not ended";
  }
  const std::string &stream() const { return stream_; }

 private:
  int fd_ = -1;
  bool eof_ = false;
  std::string stream_;
};

class Monitoring : public ::testing::Test {
 protected:
  void start(ServerOptions options = {}) {
    options.more_tables += "[metrics]\nenabled = true\nport = 0\n";
    server_ = std::make_unique<TestServer>(options);
    server_->add_users({"Alice", "Bob", "Carol"});
    server_->start();
    ASSERT_TRUE(server_->wait_for_log("/metrics\n"));
    std::string log = server_->log();
    std::size_t at = log.find("metrics on http://127.0.0.1:");
    ASSERT_NE(at, std::string::npos) << log;
    metrics_port_ = std::atoi(log.c_str() + at + 28);
  }

  std::map<std::string, double> scrape() {
    HttpAnswer a = http_get(metrics_port_, "/metrics");
    EXPECT_EQ(a.status, 200) << a.head;
    EXPECT_NE(a.head.find("Content-Type: text/plain; version=0.0.4; charset=utf-8"),
              std::string::npos)
        << a.head;
    EXPECT_EQ(promtool_findings(a.body, server_->dir().string()), "") << a.body;
    return samples(a.body);
  }

  std::unique_ptr<TelnetClient> log_on(const std::string &name) {
    auto c = std::make_unique<TelnetClient>(server_->port());
    EXPECT_TRUE(c->log_on(name, name + "-secret"));
    return c;
  }

  std::unique_ptr<TelnetClient> join(const std::string &name) {
    auto c = log_on(name);
    c->line("1");
    EXPECT_TRUE(c->expect("Type ? for a list of commands."));
    return c;
  }

  std::string config() const { return (server_->dir() / "torvanex.toml").string(); }
  std::string control_socket() const { return (server_->dir() / "data" / "control.sock").string(); }

  void TearDown() override {
    if (server_ && server_->running()) {
      int status = server_->terminate();
      EXPECT_EQ(status, 0) << server_->log();
    }
  }

  std::unique_ptr<TestServer> server_;
  int metrics_port_ = 0;
};

TEST_F(Monitoring, ThePageCountsWhatCallersDid) {
  ServerOptions o;
  o.lines = 3;
  start(o);
  auto before = scrape();
  EXPECT_EQ(before["torvanex_lines"], 3);
  EXPECT_EQ(before["torvanex_logons_total"], 0);

  // A wrong password, and the caller goes.
  {
    TelnetClient guess(server_->port());
    ASSERT_TRUE(guess.give_name_and_password("Alice", "not-her-secret"));
    ASSERT_TRUE(guess.expect("not right"));
  }
  auto alice = join("Alice");
  auto bob = join("Bob");
  auto carol = join("Carol");
  TelnetClient fourth(server_->port());
  ASSERT_TRUE(fourth.expect("All lines are busy."));
  ASSERT_TRUE(fourth.expect_closed());
  // The last announcement written: every line's deliveries are done.
  ASSERT_TRUE(alice->expect("Carol has joined the channel."));
  ASSERT_TRUE(bob->expect("Carol has joined the channel."));

  auto on = scrape();
  EXPECT_EQ(on["torvanex_logons_total"] - before["torvanex_logons_total"], 3);
  EXPECT_EQ(on["torvanex_logon_failures_total"] - before["torvanex_logon_failures_total"], 1);
  EXPECT_EQ(on["torvanex_connections_refused_total{reason=\"busy\"}"] -
                before["torvanex_connections_refused_total{reason=\"busy\"}"],
            1);
  EXPECT_EQ(on["torvanex_lines_in_use{way_in=\"telnet\"}"], 3);
  EXPECT_EQ(on["torvanex_lines_in_use{way_in=\"ssh\"}"], 0);
  EXPECT_EQ(on["torvanex_callers{place=\"Teleconference\"}"], 3);
  EXPECT_EQ(on["torvanex_callers{place=\"Main menu\"}"], 0);
  EXPECT_EQ(on["torvanex_signups_total"], 0);
  EXPECT_GT(on["torvanex_received_bytes_total{way_in=\"telnet\"}"], 0);
  EXPECT_GT(on["torvanex_sent_bytes_total{way_in=\"telnet\"}"], 0);
  EXPECT_GT(on["process_resident_memory_bytes"], 0);
  EXPECT_GT(on["process_open_fds"], 0);

  // One line spoken reaches the two others: two deliveries, and one more
  // line's time from its arrival to its last delivery.
  alice->line("hello, both of you");
  ASSERT_TRUE(bob->expect("From Alice: hello, both of you"));
  ASSERT_TRUE(carol->expect("From Alice: hello, both of you"));
  ASSERT_TRUE(alice->expect("Message sent."));
  auto spoken = scrape();
  EXPECT_EQ(spoken["torvanex_input_lines_total"] - on["torvanex_input_lines_total"], 1);
  EXPECT_EQ(spoken["torvanex_lines_spoken_total"] - on["torvanex_lines_spoken_total"], 1);
  EXPECT_EQ(spoken["torvanex_deliveries_total"] - on["torvanex_deliveries_total"], 2);
  EXPECT_EQ(spoken["torvanex_delivery_duration_seconds_count"] -
                on["torvanex_delivery_duration_seconds_count"],
            1);
  EXPECT_EQ(spoken["torvanex_delivery_duration_seconds_bucket{le=\"+Inf\"}"],
            spoken["torvanex_delivery_duration_seconds_count"]);
  EXPECT_GT(spoken["torvanex_loop_lag_seconds_count"], 0);
  EXPECT_EQ(spoken["torvanex_password_check_duration_seconds_count"], 4);
  EXPECT_EQ(spoken["torvanex_password_checks_waiting"], 0);
}

TEST_F(Monitoring, OnlyTheMetricsPageIsServed) {
  start();
  EXPECT_EQ(http_get(metrics_port_, "/").status, 404);
  EXPECT_EQ(http_get(metrics_port_, "/metrics/../etc").status, 404);
  EXPECT_EQ(http_get(metrics_port_, "/metrics?x=1").status, 200);
}

// A handful of scrapes may be open at once: one more is closed unanswered,
// and those open are still answered.
TEST_F(Monitoring, AScrapeBeyondTheOpenOnesIsTurnedAway) {
  start();
  std::vector<int> open;
  for (int i = 0; i < 16; ++i) open.push_back(torvanex::testing::connect_loopback(metrics_port_));
  EXPECT_EQ(http_get(metrics_port_, "/metrics").status, 0);
  for (int fd : open) EXPECT_EQ(http_get_on(fd, "/metrics").status, 200);
}

TEST_F(Monitoring, TheStatusScreenShowsEachLine) {
  start();
  auto alice = join("Alice");
  auto bob = log_on("Bob");
  TelnetClient stranger(server_->port());
  ASSERT_TRUE(stranger.expect("Name: "));
  EXPECT_EQ(steady(run_program(config(), "status")),
            "Torvanex                       up #:#   loop lag #.# ms, worst of the minute #.# ms\n"
            "lines 3 of 4 in use: telnet 3, ssh 0, web 0; 2 logged on\n"
            "\n"
            "line  name                            way in  where                idle  waiting\n"
            "   0  Alice                           telnet  Teleconference       #:##        0\n"
            "   1  Bob                             telnet  Main menu            #:##        0\n"
            "   2  (logging on)                    telnet  Logon                #:##        0\n");
  // Into a pipe, --watch prints one screen after another until stopped.
  std::string repeated = run_program(config(), "status --watch & sleep 1.5; kill -INT $!; wait");
  EXPECT_EQ(repeated.find("Torvanex"), 0u) << repeated;
  EXPECT_NE(repeated.find("\nTorvanex", 10), std::string::npos) << repeated;
}

// What the watcher sees is what Bob sees, copied as it is written, except
// the private chat, which stays between Bob and Alice.
TEST_F(Monitoring, TheSysopWatchesALineButNoPrivateChat) {
  start();
  auto alice = join("Alice");
  auto bob = join("Bob");
  ASSERT_TRUE(alice->expect("Bob has joined the channel."));
  Watcher sysop(control_socket(), "watch 1");
  ASSERT_TRUE(sysop.expect("The Sysop is watching your line"));
  ASSERT_TRUE(bob->expect("*** The Sysop is watching your line (private chats stay private)."));
  EXPECT_EQ(sysop.stream().substr(0, 3), "ok\n");

  alice->line("hello Bob");
  ASSERT_TRUE(bob->expect("From Alice: hello Bob"));
  alice->line("chat Bob");
  ASSERT_TRUE(bob->expect("Alice asks you into a private chat."));
  bob->line("chat Alice");
  ASSERT_TRUE(bob->expect("You are in a private chat now."));
  ASSERT_TRUE(alice->expect("You are in a private chat now."));
  alice->send("secret words");
  ASSERT_TRUE(bob->expect("secret words"));
  alice->send("\r\n");
  alice->line("x");
  ASSERT_TRUE(bob->expect("The private chat was ended by Alice."));
  alice->line("after the chat");
  ASSERT_TRUE(bob->expect("From Alice: after the chat"));
  ASSERT_TRUE(sysop.expect("From Alice: after the chat"));
  sysop.close_now();
  ASSERT_TRUE(bob->expect("*** The Sysop has stopped watching your line."));
  ASSERT_TRUE(server_->wait_for_log("stopped watching line 1 (Bob) after"));

  // Before the chat and after it, the watcher's stream is a piece of Bob's
  // screen byte for byte; the chat itself is one notice and nothing else.
  const std::string begins = "\r\n[a private chat: not shown]\r\n";
  const std::string ends = "\r\n[the private chat is over]\r\n";
  const std::string &w = sysop.stream();
  std::size_t b = w.find(begins), e = w.find(ends);
  ASSERT_NE(b, std::string::npos) << w;
  ASSERT_EQ(e, b + begins.size()) << w;
  std::string before = w.substr(3, b - 3), after = w.substr(e + ends.size());
  EXPECT_NE(bob->text().find(before), std::string::npos) << ::testing::PrintToString(before);
  EXPECT_NE(bob->text().find(after), std::string::npos) << ::testing::PrintToString(after);
  EXPECT_NE(before.find("From Alice: hello Bob"), std::string::npos) << before;
  EXPECT_NE(after.find("From Alice: after the chat"), std::string::npos) << after;
  EXPECT_EQ(w.find("secret"), std::string::npos) << w;
  EXPECT_EQ(w.find(begins, b + 1), std::string::npos) << w;

  std::string log = server_->log();
  EXPECT_NE(log.find("at the control socket started watching line 1 (Bob)"), std::string::npos)
      << log;
}

TEST_F(Monitoring, AWatchEndsWhenTheCallerGoes) {
  start();
  auto bob = join("Bob");
  Watcher sysop(control_socket(), "watch 0");
  ASSERT_TRUE(sysop.expect("The Sysop is watching your line"));
  bob->line("x");
  bob->disconnect();
  ASSERT_TRUE(sysop.expect("\r\n[watch ended: the caller on line 0 hung up]\r\n"));
  EXPECT_TRUE(sysop.expect_end());
  // A line nobody is on, or no line at all, is refused in one line.
  EXPECT_EQ(run_program(config(), "watch 0"), "nobody is on line 0\n");
  EXPECT_EQ(run_program(config(), "watch 9"), "there is no line 9 (lines 0 to 3)\n");
  EXPECT_EQ(run_program(config(), "watch Bob"), "watch takes a line number (who shows them)\n");
}

}  // namespace
}  // namespace torvanex::e2e
