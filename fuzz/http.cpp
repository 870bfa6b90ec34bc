// The HTTP request head as the web front end reads it before anyone has
// logged on: the parser fed the bytes whole and in batches of changing
// size, as reads from a socket would split them, then every question the
// front end asks of what it accepted (the upgrade check and its key, the
// caller's address behind a proxy, the origin) and the escaping of the
// target for the error page.
//
// Promises: the batches change nothing (the same verdict, the same
// request, the same bytes taken), nothing after the head is taken, an
// accepted head has the shape the parser's rules give it, and what it
// escapes holds no character that would end an HTML text or attribute.
#include "torvanex/server/ways_in/http.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"

using namespace torvanex::server;

namespace {

using State = http::RequestParser::State;

struct Outcome {
  State state = State::incomplete;
  std::size_t taken = 0;  // bytes fed in before the verdict
};

Outcome feed_all(http::RequestParser &p, std::string_view input, const std::size_t *batches,
                 std::size_t batch_count) {
  Outcome o;
  for (std::size_t n = 0; o.taken < input.size(); ++n) {
    std::size_t size = batches ? batches[n % batch_count] : input.size();
    std::string_view batch = input.substr(o.taken, size);
    std::size_t used = 0;
    o.state = p.feed(batch, used);
    FUZZ_CHECK(used <= batch.size());
    o.taken += used;
    if (o.state != State::incomplete) {
      // A verdict is final: nothing more is taken.
      std::size_t again = 1;
      FUZZ_CHECK(p.feed(batch.substr(used), again) == o.state && again == 0);
      break;
    }
    FUZZ_CHECK(used == batch.size());
  }
  return o;
}

bool token(std::string_view s) {
  static const std::string_view extra = "!#$%&'*+-.^_`|~";
  if (s.empty()) return false;
  for (char c : s) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && extra.find(c) == std::string_view::npos) return false;
  }
  return true;
}

void check_request(const http::Request &r) {
  FUZZ_CHECK(token(r.method));
  FUZZ_CHECK(!r.target.empty() && r.target.front() == '/');
  for (char c : r.target)
    FUZZ_CHECK(static_cast<unsigned char>(c) > 32 && static_cast<unsigned char>(c) < 127);
  FUZZ_CHECK(r.minor_version == 0 || r.minor_version == 1);
  FUZZ_CHECK(r.headers.size() <= http::kMaxHeaders);
  for (const auto &[name, value] : r.headers) {
    FUZZ_CHECK(token(name));
    for (char c : name) FUZZ_CHECK(!(c >= 'A' && c <= 'Z'));
    for (char c : value) FUZZ_CHECK(c != '\r' && c != '\n' && c != '\0');
  }
  if (r.minor_version == 1) FUZZ_CHECK(r.header("host").has_value());
  FUZZ_CHECK(!r.header("transfer-encoding"));

  // What the front end asks before it answers.
  if (http::check_upgrade(r).empty()) {
    std::optional<std::string> accept = http::websocket_accept(*r.header("sec-websocket-key"));
    FUZZ_CHECK(accept && accept->size() == 28);
  }
  std::string from = http::client_address(r, "192.0.2.7", "192.0.2.7");
  FUZZ_CHECK(!from.empty());
  FUZZ_CHECK(http::client_address(r, "192.0.2.7", "") == "192.0.2.7");
  (void)http::same_origin(r);
  std::string shown = http::html_escape(r.target);
  FUZZ_CHECK(shown.find_first_of("<>\"'") == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view input(reinterpret_cast<const char *>(data), size);

  http::RequestParser whole;
  Outcome one = feed_all(whole, input, nullptr, 0);

  static const std::size_t kBatches[] = {1, 3, 64, 7, 4096, 2, 512};
  http::RequestParser split;
  Outcome many = feed_all(split, input, kBatches, std::size(kBatches));

  FUZZ_CHECK(one.state == many.state);
  FUZZ_CHECK(one.taken == many.taken);
  if (one.state == State::incomplete) FUZZ_CHECK(one.taken == input.size());
  if (one.state != State::done) return 0;

  // The head ends with its blank line, and nothing after it was taken.
  std::string_view head = input.substr(0, one.taken);
  FUZZ_CHECK(head.ends_with("\n\n") || head.ends_with("\n\r\n"));
  const http::Request &a = whole.request();
  const http::Request &b = split.request();
  FUZZ_CHECK(a.method == b.method && a.target == b.target && a.minor_version == b.minor_version &&
             a.headers == b.headers);
  check_request(a);
  return 0;
}
