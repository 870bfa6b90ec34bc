// The browser way in against the real server, spoken byte by byte: the
// page's files, refusals, and a WebSocket line through a trusted proxy.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/loopback.h"
#include "tests/support/test_server.h"

namespace torvanex::e2e {
namespace {

// One TCP connection to the server, read with a deadline.
class Raw {
 public:
  explicit Raw(int port) {
    // ASSERT macros return from the function, which a constructor does not allow, so a failed
    // connect is only recorded here.
    fd_ = torvanex::testing::connect_loopback(port);
    if (fd_ < 0) ADD_FAILURE() << "connect";
  }
  ~Raw() { close(fd_); }
  void send(const std::string &bytes) {
    // One write must take all the bytes; a short write fails the test and is not continued.
    ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Reads until `fragment` has arrived (or the connection ends, or 30 s).
  std::string until(const std::string &fragment) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The search covers everything received since the connection opened, so a fragment that came
    // earlier matches at once and the result still begins with the HTTP head.
    while (got_.find(fragment) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      // Waking every 200 ms lets the loop check the deadline even while the server is quiet.
      if (poll(&p, 1, 200) <= 0) continue;
      char buf[4096];
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      got_.append(buf, static_cast<std::size_t>(n));
    }
    return got_;
  }
  // Asks for bytes the server is not expected to send, so reading goes on until it closes the
  // connection. The NUL is built as a string because a literal starting with one would convert to
  // an empty string, which is found at once.
  std::string all() { return until(std::string(1, '\0') + "never"); }

 private:
  int fd_ = -1;
  std::string got_;
};

// A masked client frame.
std::string client_frame(uint8_t opcode, const std::string &payload) {
  std::string out(1, static_cast<char>(0x80 | opcode));
  // The low seven bits are the length itself only up to 125, since 126 and 127 announce longer
  // length fields; payloads here must stay within that. "Bob\r" gives 0x84.
  out += static_cast<char>(0x80 | payload.size());
  const char mask[4] = {1, 2, 3, 4};
  out.append(mask, 4);
  for (std::size_t i = 0; i < payload.size(); ++i)
    out += static_cast<char>(payload[i] ^ mask[i % 4]);
  return out;
}

// Stops before the blank line that ends the head, so a test can append headers and must then add
// that line itself.
constexpr const char *kUpgrade =
    "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";

class WebEndToEnd : public ::testing::Test {
 protected:
  void start() {
    ServerOptions o;
    o.config =
        "[server]\nlines = 4\ndata_dir = \"data\"\n[telnet]\nport = 0\n"
        "[web]\nenabled = true\nport = 0\ntrusted_proxy = \"127.0.0.1\"\n"
        "[callers]\nsystem_name = \"Tom & Jerry's <BBS>\"\n";
    server_ = std::make_unique<TestServer>(o);
    server_->add_user("Bob", "Bob-secret");
    server_->start();
    port_ = server_->wait_for_port("web");
    ASSERT_GT(port_, 0) << server_->log();
  }
  void TearDown() override {
    if (server_ && server_->running()) {
      EXPECT_EQ(server_->terminate(), 0) << server_->log();
    }
  }
  std::string request(const std::string &head) {
    Raw r(port_);
    r.send(head);
    return r.all();
  }

  std::unique_ptr<TestServer> server_;
  int port_ = 0;
};

TEST_F(WebEndToEnd, ThePageAndRefusals) {
  start();
  std::string page = request("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  std::string head = page.substr(0, page.find("\r\n\r\n") + 4);
  std::string body = page.substr(head.size());
  // The whole head is compared, so an added, dropped or reordered header fails. Content-Length is
  // checked against the bytes that came after the blank line.
  EXPECT_EQ(
      head,
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-cache\r\n"
      "X-Content-Type-Options: nosniff\r\nReferrer-Policy: no-referrer\r\nConnection: close\r\n"
      "Content-Security-Policy: default-src 'none'; script-src 'self'; style-src 'self' "
      "'unsafe-inline'; connect-src 'self'; img-src 'self' data:; frame-ancestors 'none'; "
      "base-uri 'none'\r\nX-Frame-Options: DENY\r\nContent-Length: " +
          std::to_string(body.size()) + "\r\n\r\n");
  EXPECT_NE(body.find("<title>Tom &amp; Jerry&#39;s &lt;BBS&gt;</title>"), std::string::npos);

  struct Case {
    std::string request, response;
  };
  auto plain = [](const std::string &status) {
    std::string text = status + "\n";
    return "HTTP/1.1 " + status + "\r\n" +
           "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\n"
           "X-Content-Type-Options: nosniff\r\nContent-Length: " +
           std::to_string(text.size()) + "\r\n\r\n" + text;
  };
  // The 9000 bytes are not followed by a blank line, so the 431 has to come while the head is
  // unfinished. The 403 case has an Origin that differs from its Host.
  const std::vector<Case> cases = {
      {"GET /../accounts.db HTTP/1.1\r\nHost: h\r\n\r\n", plain("404 Not Found")},
      {"GET /nothing HTTP/1.1\r\nHost: h\r\n\r\n", plain("404 Not Found")},
      {"GET / HTTP/1.1\r\n\r\n", plain("400 Bad Request")},
      {"GET / HTTP/1.1\r\nHost: h\r\n" + std::string(9000, 'x'),
       plain("431 Request Header Fields Too Large")},
      {std::string(kUpgrade) + "Origin: https://elsewhere.example\r\n\r\n", plain("403 Forbidden")},
      {"GET /ws HTTP/1.1\r\nHost: h\r\n\r\n", plain("400 Bad Request")},
  };
  for (const Case &c : cases) EXPECT_EQ(request(c.request), c.response) << c.request.substr(0, 40);
  std::string post = request("POST / HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(post.substr(0, post.find("\r\n")), "HTTP/1.1 405 Method Not Allowed");
}

// The requests being read are bounded (64 here): a newcomer beyond them
// makes the oldest connection that has sent nothing give way, and the
// others go on.
TEST_F(WebEndToEnd, ANewcomerToAFullFrontEndTakesTheOldestSilentPlace) {
  start();
  std::vector<std::unique_ptr<Raw>> silent;
  for (int i = 0; i < 64; ++i) silent.push_back(std::make_unique<Raw>(port_));
  // This is the 65th connection. The full answer is awaited, so a place has been given up before
  // the silent connections are read.
  const std::string not_found = request("GET /nothing HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(not_found.substr(0, not_found.find("\r\n")), "HTTP/1.1 404 Not Found");
  EXPECT_EQ(silent[0]->all(), "");
  for (std::size_t i = 1; i < silent.size(); ++i) {
    silent[i]->send("GET /nothing HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(silent[i]->all(), not_found) << i;
  }
  std::vector<std::string> lines = log_lines(server_->log());
  EXPECT_EQ(
      std::count(lines.begin(), lines.end(), "web 127.0.0.1 gave way: a request with nothing sent"),
      1)
      << server_->log();
}

TEST_F(WebEndToEnd, ALineOverAWebSocketThroughTheProxy) {
  start();
  Raw ws(port_);
  ws.send(std::string(kUpgrade) + "X-Forwarded-For: 10.1.1.1, 203.0.113.9\r\n\r\n");
  std::string opened = ws.until("Name: ");
  // The accept value is the Base64 of a SHA-1 over the key and the protocol's fixed GUID, so it
  // must change if the key in kUpgrade does.
  EXPECT_EQ(opened.substr(0, opened.find("\r\n\r\n") + 4),
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
  // The window size travels in a text frame and the keystrokes in a binary one.
  ws.send(client_frame(1, "size 100 30") + client_frame(2, "Bob\r"));
  ws.until("Password: ");
  ws.send(client_frame(2, "Bob-secret\r"));
  ws.until("Main menu, your choice: ");
  EXPECT_TRUE(server_->wait_for_log("web 203.0.113.9: terminal opened\n"));
  // The last forwarded address is taken as the caller's; the one before it must stay out of the
  // log.
  EXPECT_EQ(server_->log().find("10.1.1.1"), std::string::npos);
  // A ping is answered; a close is answered and ends the call.
  ws.send(client_frame(9, "hi"));
  ws.until(std::string("\x8a\x02hi", 4));
  ws.send(client_frame(8, "\x03\xe8"));
  std::string closed = ws.all();
  // 0x03e8 is 1000, the normal close code, sent back unmasked as the last four bytes.
  EXPECT_EQ(closed.substr(closed.size() - 4), std::string("\x88\x02\x03\xe8", 4));
  EXPECT_TRUE(server_->wait_for_log("Bob logged off"));
}

// The host ends a call with one close frame, so the page can tell it from a
// connection that was lost.
TEST_F(WebEndToEnd, TheHostEndsTheCallWithACloseFrame) {
  start();
  Raw ws(port_);
  ws.send(std::string(kUpgrade) + "\r\n");
  ws.until("Name: ");
  ws.send(client_frame(2, "Bob\r"));
  ws.until("Password: ");
  ws.send(client_frame(2, "Bob-secret\r"));
  ws.until("Main menu, your choice: ");
  ws.send(client_frame(2, "G\r"));
  std::string closed = ws.all();
  const std::string close_frame("\x88\x02\x03\xe8", 4);
  EXPECT_EQ(closed.substr(closed.size() - 4), close_frame);
  // The first match must also be the last four bytes, which rules out a second close frame earlier
  // in the stream.
  EXPECT_EQ(closed.find(close_frame), closed.size() - 4);
  EXPECT_NE(closed.find("call again soon!"), std::string::npos);
}

}  // namespace
}  // namespace torvanex::e2e
