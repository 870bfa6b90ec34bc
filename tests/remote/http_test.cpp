// The browser front end's HTTP: request heads taken or refused whole, the
// WebSocket handshake, the caller's address behind a trusted proxy.
#include "torvanex/server/ways_in/http.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace torvanex::server::http {
namespace {

using State = RequestParser::State;

// Feeds everything at once to a fresh parser and drops the count of bytes used. The request is
// copied out because the parser ends with this call, and it is copied whatever the state, so
// callers check for done before they use it.
State parse_all(const std::string &bytes, Request *out = nullptr) {
  RequestParser p;
  std::size_t used = 0;
  State s = p.feed(bytes, used);
  if (out) *out = p.request();
  return s;
}

TEST(HttpRequest, HeadsTakenOrRefused) {
  struct Case {
    std::string head;
    State expected;
  };
  // Bare line feeds and one blank line before the request are tolerated, but a space before a
  // header's colon or a folded header line is not. A head that merely lacks its end is incomplete,
  // while the 9000 bytes without an end are too_large, so a caller cannot make the parser wait and
  // store for ever. Both requests that announce a body are refused.
  const std::vector<Case> cases = {
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", State::done},
      {"GET / HTTP/1.0\r\n\r\n", State::done},
      {"\r\nGET / HTTP/1.1\nHost: a\n\n", State::done},
      {"GET / HTTP/1.1\r\nHost: a\r\n", State::incomplete},
      {"GET / HTTP/1.1\r\n\r\n", State::bad},  // 1.1 without Host
      {"GET / HTTP/2.0\r\nHost: a\r\n\r\n", State::bad},
      {"GET  / HTTP/1.1\r\nHost: a\r\n\r\n", State::bad},
      {"GET http://x/ HTTP/1.1\r\nHost: a\r\n\r\n", State::bad},
      {"GET /a\x01 HTTP/1.1\r\nHost: a\r\n\r\n", State::bad},
      {"G(T / HTTP/1.1\r\nHost: a\r\n\r\n", State::bad},
      {"GET / HTTP/1.1\r\nHost : a\r\n\r\n", State::bad},
      {"GET / HTTP/1.1\r\nHost: a\r\n folded\r\n\r\n", State::bad},
      {"GET / HTTP/1.1\r\nHost: a\x7f\r\n\r\n", State::bad},
      {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\n", State::bad},
      {"POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n", State::bad},
      {"GET / HTTP/1.1\r\nHost: a\r\n" + std::string(9000, 'x'), State::too_large},
  };
  for (const Case &c : cases) EXPECT_EQ(parse_all(c.head), c.expected) << c.head;

  // Host is already one header, so kMaxHeaders more make one too many. The head is otherwise
  // complete and well formed.
  std::string many = "GET / HTTP/1.1\r\nHost: a\r\n";
  for (std::size_t i = 0; i < kMaxHeaders; ++i) many += "X: y\r\n";
  EXPECT_EQ(parse_all(many + "\r\n"), State::too_large);
}

TEST(HttpRequest, FieldsAndTheBytesAfterTheHead) {
  RequestParser p;
  std::string bytes =
      "GET /ws?x=1 HTTP/1.1\r\nHost: example.org\r\nCONNECTION: keep-alive,"
      " Upgrade\r\nX-A: 1\r\nx-a: 2\r\n\r\nAFTER";
  // Each feed sets this to the bytes taken from its own piece, not to a running total.
  std::size_t used = 0;
  // Fed in two pieces: the head ends inside the second.
  ASSERT_EQ(p.feed(std::string_view(bytes).substr(0, 20), used), State::incomplete);
  EXPECT_EQ(used, 20u);
  // The first piece was the 20 bytes of "GET /ws?x=1 HTTP/1.1", without its line end, so the
  // parser has to carry a partial line over. The position after the head in the whole text is
  // therefore 20 + used, and what follows is left for the next protocol.
  ASSERT_EQ(p.feed(std::string_view(bytes).substr(20), used), State::done);
  EXPECT_EQ(bytes.substr(20 + used), "AFTER");
  const Request &r = p.request();
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.target, "/ws?x=1");
  EXPECT_EQ(r.header("Host"), "example.org");
  // Header names match in either case, and repeated ones are joined in order of arrival: "1" and
  // "2" read as "1, 2".
  EXPECT_EQ(r.header("x-a"), "1, 2");
  EXPECT_EQ(r.header("missing"), std::nullopt);
  // Connection holds a list, "keep-alive, Upgrade", so the token is looked for among its items and
  // without regard to case.
  EXPECT_TRUE(r.header_has_token("connection", "upgrade"));
  EXPECT_FALSE(r.header_has_token("connection", "close"));
}

TEST(WebSocketHandshake, AcceptKeyAndUpgradeChecks) {
  // The example of the protocol's own definition.
  EXPECT_EQ(websocket_accept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  // A key is 16 bytes in base64, which makes 22 characters and two '='. This one lacks an '=', and
  // the last one below has a character outside the alphabet.
  EXPECT_EQ(websocket_accept("dGhlIHNhbXBsZSBub25jZQ="), std::nullopt);
  EXPECT_EQ(websocket_accept("dGhlIHNhbXBsZSBub25jZQAB"), std::nullopt);  // 18 bytes
  EXPECT_EQ(websocket_accept("dGhlIHNhbXBsZSBub25j*Q=="), std::nullopt);

  // The blank line that ends a head is left off here and in the cases; the loop adds it.
  const std::string good =
      "GET /ws HTTP/1.1\r\nHost: h\r\nUpgrade: websocket\r\n"
      "Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
  struct Case {
    std::string head;
    std::string why;
  };
  // An empty reason means the upgrade may go ahead. The other heads each spoil one requirement and
  // are still valid HTTP, so the refusal has to come from check_upgrade and not from the parser.
  const std::vector<Case> cases = {
      {good, ""},
      {"GET /ws HTTP/1.1\r\nHost: h\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n",
       "Upgrade: websocket is missing"},
      {"GET /ws HTTP/1.1\r\nHost: h\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n",
       "Connection: Upgrade is missing"},
      {"GET /ws HTTP/1.1\r\nHost: h\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
       "Sec-WebSocket-Version: 8\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n",
       "only WebSocket version 13 is spoken"},
      {"GET /ws HTTP/1.1\r\nHost: h\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
       "Sec-WebSocket-Version: 13\r\n",
       "Sec-WebSocket-Key is missing or malformed"},
  };
  for (const Case &c : cases) {
    Request r;
    ASSERT_EQ(parse_all(c.head + "\r\n", &r), State::done);
    EXPECT_EQ(check_upgrade(r), c.why) << c.head;
  }
}

TEST(HttpRequest, CallerAddressAndOrigin) {
  // One request serves all the address cases and the first origin check. Its Origin names the same
  // host and port as its Host.
  Request r;
  ASSERT_EQ(parse_all("GET / HTTP/1.1\r\nHost: bbs.example:8080\r\n"
                      "X-Forwarded-For: 10.9.9.9, 203.0.113.7\r\n"
                      "Origin: https://bbs.example:8080\r\n\r\n",
                      &r),
            State::done);
  struct Case {
    std::string peer, trusted, expected;
  };
  const std::vector<Case> cases = {
      {"192.0.2.1", "", "192.0.2.1"},             // no proxy trusted
      {"192.0.2.1", "127.0.0.1", "192.0.2.1"},    // not from the proxy
      {"127.0.0.1", "127.0.0.1", "203.0.113.7"},  // the proxy's own entry, the last
      {"::ffff:127.0.0.1", "127.0.0.1", "203.0.113.7"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(client_address(r, c.peer, c.trusted), c.expected) << c.peer << " " << c.trusted;

  Request forged;
  ASSERT_EQ(
      parse_all("GET / HTTP/1.1\r\nHost: h\r\nX-Forwarded-For: not-an-address\r\n\r\n", &forged),
      State::done);
  // An entry that is no address is ignored, and the peer's own address stands.
  EXPECT_EQ(client_address(forged, "127.0.0.1", "127.0.0.1"), "127.0.0.1");

  EXPECT_TRUE(same_origin(r));
  Request other;
  ASSERT_EQ(parse_all("GET / HTTP/1.1\r\nHost: h\r\nOrigin: https://evil.example\r\n\r\n", &other),
            State::done);
  EXPECT_FALSE(same_origin(other));
  // Clients other than browsers often send no Origin, so its absence is accepted.
  Request none;
  ASSERT_EQ(parse_all("GET / HTTP/1.1\r\nHost: h\r\n\r\n", &none), State::done);
  EXPECT_TRUE(same_origin(none));
}

TEST(HttpResponse, WholeHeads) {
  // The length counts the body with its line feed: 13 characters and 1 make 14.
  EXPECT_EQ(error_response(404, "Not Found"),
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "Connection: close\r\nX-Content-Type-Options: nosniff\r\nContent-Length: 14\r\n\r\n"
            "404 Not Found\n");
  // The ampersands of the new entities must not be escaped again, or "&lt;" would turn into
  // "&amp;lt;".
  EXPECT_EQ(html_escape("<b a=\"x\">Tom & 'Jo'</b>"),
            "&lt;b a=&quot;x&quot;&gt;Tom &amp; &#39;Jo&#39;&lt;/b&gt;");
}

}  // namespace
}  // namespace torvanex::server::http
