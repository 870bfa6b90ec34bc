// Running the host for real: the metrics page fetched over HTTP from a
// server with callers on, checked by the monitoring system's own checker
// and compared with what the test did.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "tests/support/telnet_client.h"
#include "tests/support/test_server.h"

namespace torvanex::e2e {
namespace {

struct HttpAnswer {
  int status = 0;
  std::string head;
  std::string body;
};

// One request on a connection of its own, read until the server closes it.
HttpAnswer http_get(int port, const std::string &path) {
  HttpAnswer a;
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    close(fd);
    return a;
  }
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

class Monitoring : public ::testing::Test {
 protected:
  void start(ServerOptions options = {}) {
    options.more_tables += "[metrics]\nenabled = true\nport = 0\n";
    server_ = std::make_unique<TestServer>(options);
    for (const char *name : {"Alice", "Bob", "Carol"})
      server_->add_user(name, std::string(name) + "-secret");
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

  std::unique_ptr<TelnetClient> join(const std::string &name) {
    auto c = std::make_unique<TelnetClient>(server_->port());
    EXPECT_TRUE(c->log_on(name, name + "-secret"));
    c->line("1");
    EXPECT_TRUE(c->expect("Type ? for a list of commands."));
    return c;
  }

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

}  // namespace
}  // namespace torvanex::e2e
