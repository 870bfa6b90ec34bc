// Request heads are taken strictly: a token method, an origin-form target,
// HTTP/1.0 or 1.1, fields without folding. Anything else is refused, so no
// two readers of the same bytes (a proxy in front, this one) disagree.
#include "torvanex/server/ways_in/http.h"

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

#include "torvanex/server/ways_in/tcp_listener.h"

namespace torvanex::server::http {

namespace {

// Reads one HTTP request per connection, answers it or gives the socket away, and holds the checks
// a WebSocket upgrade needs. Bytes go from Exchange::read() into RequestParser::feed(), which
// gathers the head until its blank line; parse() then splits it into the Request that the respond
// callback sees. The free functions work on that Request or on plain text and touch no socket. An
// Exchange stays alive through the shared pointers in its pending handlers, since OpenExchanges
// keeps only weak ones. Both end() and hand_over() set ended_, which tells late handlers and
// OpenExchanges that the exchange is over.
char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_text_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

bool is_tchar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // strchr also finds the terminating NUL of its list, so without the second test a NUL byte would
  // pass as a token character.
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

// Strips spaces and tabs only; a stray CR stays in the value, and parse_field() then refuses it.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The next line of `rest` without its LF or CR LF; false when none is left.
bool next_line(std::string_view &rest, std::string_view &line) {
  std::size_t lf = rest.find('\n');
  // Text without an LF stays in `rest`. `line` is a view into the same storage, so it lives only
  // as long as the head does.
  if (lf == std::string_view::npos) return false;
  line = rest.substr(0, lf);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  rest.remove_prefix(lf + 1);
  return true;
}

bool parse_request_line(std::string_view line, Request &r) {
  std::size_t sp1 = line.find(' ');
  if (sp1 == std::string_view::npos || sp1 == 0) return false;
  std::size_t sp2 = line.find(' ', sp1 + 1);
  // Exactly two spaces are allowed: "GET / HTTP/1.1" has them at 3 and 5, while a doubled space
  // gives a third one and is refused.
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos)
    return false;
  std::string_view method = line.substr(0, sp1);
  std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string_view version = line.substr(sp2 + 1);
  // all_of is true for an empty range; the sp1 == 0 test above is what refuses an empty method.
  if (!std::all_of(method.begin(), method.end(), is_tchar)) return false;
  if (target.empty() || target.front() != '/') return false;
  for (char c : target)
    if (static_cast<unsigned char>(c) <= 32 || static_cast<unsigned char>(c) >= 127) return false;
  if (version == "HTTP/1.1")
    r.minor_version = 1;
  else if (version == "HTTP/1.0")
    r.minor_version = 0;
  else
    return false;
  // Written only after every check has passed, so a refused line leaves the request as it was.
  r.method = method;
  r.target = target;
  return true;
}

bool parse_field(std::string_view line, Request &r) {
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string_view name = line.substr(0, colon);
  // A space is no token character, so "Host : x" is refused here rather than read as "Host".
  if (!std::all_of(name.begin(), name.end(), is_tchar)) return false;
  std::string_view value = trim(line.substr(colon + 1));
  for (char c : value) {
    auto u = static_cast<unsigned char>(c);
    // A tab inside the value is kept, and bytes from 128 up pass unchanged.
    if ((u < 32 && c != '\t') || u == 127) return false;
  }
  std::string lname(name);
  for (char &c : lname) c = lower(c);
  r.headers.emplace_back(std::move(lname), std::string(value));
  return true;
}

// Going through the binary form gives each address one spelling, so results can be compared as
// strings. Text that is not a numeric address gives the empty string.
std::string canonical_address(std::string_view text) {
  std::string s(trim(text));
  std::array<unsigned char, 16> bin{};
  std::array<char, INET6_ADDRSTRLEN> out{};
  if (inet_pton(AF_INET, s.c_str(), bin.data()) == 1)
    return inet_ntop(AF_INET, bin.data(), out.data(), out.size()) ? out.data() : "";
  if (inet_pton(AF_INET6, s.c_str(), bin.data()) == 1) {
    // An IPv4 peer on a dual-stack socket is the same caller as its v4 form.
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(bin.data(), mapped, sizeof mapped) == 0)
      return inet_ntop(AF_INET, bin.data() + 12, out.data(), out.size()) ? out.data() : "";
    return inet_ntop(AF_INET6, bin.data(), out.data(), out.size()) ? out.data() : "";
  }
  return {};
}

std::string base64(const unsigned char *data, std::size_t n) {
  // Four characters for every three bytes, rounded up: a 20-byte digest gives 28. EVP_EncodeBlock
  // adds a NUL, which lands on the string's own terminator.
  std::string out(4 * ((n + 2) / 3), '\0');
  int len =
      EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()), data, static_cast<int>(n));
  out.resize(static_cast<std::size_t>(len));
  return out;
}

}  // namespace

// An absent field gives nullopt, a present but empty one an empty string. Joining makes repeats
// visible to exact comparisons: two fields of "0" read "0, 0".
std::optional<std::string> Request::header(std::string_view name) const {
  std::optional<std::string> value;
  for (const auto &[n, v] : headers) {
    if (!same_text_ignoring_case(n, name)) continue;
    if (value)
      *value += ", " + v;
    else
      value = v;
  }
  return value;
}

bool Request::header_has_token(std::string_view name, std::string_view token) const {
  std::optional<std::string> value = header(name);
  if (!value) return false;
  std::string_view rest = *value;
  while (!rest.empty()) {
    std::size_t comma = rest.find(',');
    if (same_text_ignoring_case(trim(rest.substr(0, comma)), token)) return true;
    // Needed to finish the last item: npos + 1 wraps to 0, so remove_prefix would take nothing and
    // the loop would not end.
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return false;
}

RequestParser::State RequestParser::feed(std::string_view bytes, std::size_t &used) {
  used = 0;
  // The verdict is final: a later call takes no bytes and returns the same state.
  if (state_ != State::incomplete) return state_;
  // Byte by byte up to the blank line, so nothing after the head is taken.
  for (char c : bytes) {
    ++used;
    // Counted in `used` but not stored, so head_ begins with the request line.
    if (head_.empty() && (c == '\r' || c == '\n')) continue;  // blank lines before a request
    head_ += c;
    std::size_t n = head_.size();
    // The head ends at an LF that follows another LF, with or without a CR between them, so both
    // kinds of line end work.
    bool end = c == '\n' && ((n >= 2 && head_[n - 2] == '\n') ||
                             (n >= 3 && head_[n - 2] == '\r' && head_[n - 3] == '\n'));
    if (end) return state_ = parse();
    // Tested after the end of the head: one that finishes at byte 8192 is accepted, one still open
    // there is refused.
    if (n >= kMaxHeadBytes) return state_ = State::too_large;
  }
  return state_;
}

// Runs once, on a complete head. A refusal can leave request_ partly filled, so its contents count
// only when the state is done.
RequestParser::State RequestParser::parse() {
  std::string_view rest = head_;
  std::string_view line;
  if (!next_line(rest, line) || !parse_request_line(line, request_)) return State::bad;
  while (next_line(rest, line) && !line.empty()) {
    if (line.front() == ' ' || line.front() == '\t') return State::bad;  // folded field
    // Tested before adding, so 64 fields are accepted and the 65th is refused.
    if (request_.headers.size() >= kMaxHeaders) return State::too_large;
    if (!parse_field(line, request_)) return State::bad;
  }
  // A body would be read as the next request by us and as a body by a proxy.
  if (request_.header("transfer-encoding")) return State::bad;
  // The text must be exactly "0"; "00" or a repeated field is refused too.
  if (auto length = request_.header("content-length"); length && *length != "0") return State::bad;
  if (request_.minor_version == 1 && !request_.header("host")) return State::bad;
  return State::done;
}

// Names and values are written as given, so callers must keep CR and LF out of them.
std::string response_head(int status, std::string_view reason,
                          const std::vector<std::pair<std::string, std::string>> &fields,
                          std::size_t body_length) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  for (const auto &[name, value] : fields) out += name + ": " + value + "\r\n";
  // A 101 response has no body; the bytes after its head already belong to the new protocol.
  if (status != 101) out += "Content-Length: " + std::to_string(body_length) + "\r\n";
  out += "\r\n";
  return out;
}

std::string error_response(int status, std::string_view reason) {
  // The length is taken from this finished text: "400 Bad Request" with its LF is 16 bytes.
  std::string body = std::to_string(status) + " " + std::string(reason) + "\n";
  return response_head(status, reason,
                       {{"Content-Type", "text/plain; charset=utf-8"},
                        {"Connection", "close"},
                        {"X-Content-Type-Options", "nosniff"}},
                       body.size()) +
         body;
}

std::string method_not_allowed() {
  std::string body = "405 Method Not Allowed\n";
  return response_head(405, "Method Not Allowed",
                       {{"Allow", "GET, HEAD"},
                        {"Content-Type", "text/plain; charset=utf-8"},
                        {"Connection", "close"}},
                       body.size()) +
         body;
}

std::optional<std::string> websocket_accept(std::string_view key) {
  // 16 bytes in base64 are six groups of four characters, the last one padded: 24.
  if (key.size() != 24) return std::nullopt;
  std::array<unsigned char, 24> decoded{};
  // EVP_DecodeBlock itself skips white space around its input, so each character is checked first.
  for (char c : key)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '='))
      return std::nullopt;
  int n = EVP_DecodeBlock(decoded.data(), reinterpret_cast<const unsigned char *>(key.data()), 24);
  // 24 characters give 18 bytes; "==" at the end makes the key 16.
  if (n != 18 || key.substr(22) != "==") return std::nullopt;
  // The hash covers the key as sent, in base64; the decoded bytes served only to check its length.
  std::string text(key);
  text += "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  std::array<unsigned char, SHA_DIGEST_LENGTH> digest{};
  unsigned int digest_length = 0;
  if (EVP_Digest(text.data(), text.size(), digest.data(), &digest_length, EVP_sha1(), nullptr) != 1)
    return std::nullopt;
  return base64(digest.data(), digest_length);
}

std::string check_upgrade(const Request &r) {
  if (r.method != "GET") return "a WebSocket is opened with GET";
  if (r.minor_version != 1) return "a WebSocket needs HTTP/1.1";
  if (!r.header_has_token("upgrade", "websocket")) return "Upgrade: websocket is missing";
  if (!r.header_has_token("connection", "upgrade")) return "Connection: Upgrade is missing";
  // Comparing optionals makes a missing field unequal to "13", and a repeated one, "13, 13", fails
  // as well.
  if (r.header("sec-websocket-version") != std::optional<std::string>("13"))
    return "only WebSocket version 13 is spoken";
  std::optional<std::string> key = r.header("sec-websocket-key");
  if (!key || !websocket_accept(*key)) return "Sec-WebSocket-Key is missing or malformed";
  return {};
}

std::string client_address(const Request &r, const std::string &peer,
                           const std::string &trusted_proxy) {
  std::string from = canonical_address(peer);
  // A peer whose text inet_pton does not take, such as one with a scope suffix, keeps the text it
  // came with.
  if (from.empty()) from = peer;
  // Both sides are in canonical form, so a proxy set as IPv4 still matches when it connects
  // through a dual-stack socket.
  if (trusted_proxy.empty() || from != canonical_address(trusted_proxy)) return from;
  std::optional<std::string> forwarded = r.header("x-forwarded-for");
  if (!forwarded) return from;
  // Earlier entries are what the caller claimed; the last is what the proxy saw.
  std::string_view list = *forwarded;
  // Repeated fields were joined in order, so the last comma also finds the last entry of the last
  // field.
  std::size_t comma = list.rfind(',');
  std::string last =
      canonical_address(comma == std::string_view::npos ? list : list.substr(comma + 1));
  // When the last entry is no numeric address, the request counts as coming from the proxy itself.
  return last.empty() ? from : last;
}

bool same_origin(const Request &r) {
  std::optional<std::string> origin = r.header("origin");
  // Browsers send Origin with a WebSocket handshake; a client that sends none is let through.
  if (!origin) return true;
  std::optional<std::string> host = r.header("host");
  std::size_t scheme = origin->find("://");
  if (!host || scheme == std::string::npos) return false;
  // Everything after "://" is compared, port included, but not the scheme. An Origin of "null" has
  // no "://" and was refused above.
  return same_text_ignoring_case(std::string_view(*origin).substr(scheme + 3), *host);
}

std::string html_escape(std::string_view text) {
  std::string out;
  // One pass over the input, so the ampersands added by a replacement are not escaped again.
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The timer and the address are both taken from socket_, which works because socket_ is declared
// before them. The address is kept because the socket may later be closed or moved away.
Exchange::Exchange(asio::ip::tcp::socket socket, Respond respond)
    : socket_(std::move(socket)),
      respond_(std::move(respond)),
      deadline_(socket_.get_executor()),
      peer_(numeric_address(socket_)) {}

void Exchange::begin() {
  // The time covers the answer too: only end() and hand_over() cancel it. If `respond` does
  // neither, this timer closes the connection.
  deadline_.expires_after(kRequestDeadline);
  deadline_.async_wait([self = shared_from_this()](std::error_code ec) {
    if (!ec) self->end();
  });
  read();
}

void Exchange::end() {
  // Closing the socket makes a pending read or write complete with an error, and its handler calls
  // end() again; this test stops it there.
  if (ended_) return;
  ended_ = true;
  deadline_.cancel();
  std::error_code ignore;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignore);
  socket_.close(ignore);
}

void Exchange::read() {
  socket_.async_read_some(
      asio::buffer(in_), [self = shared_from_this()](std::error_code ec, std::size_t n) {
        // A read may have completed well just before end() ran, so ended_ is tested besides the
        // error.
        if (ec || self->ended_) {
          self->end();
          return;
        }
        self->heard_ = true;
        std::size_t used = 0;
        switch (self->parser_.feed(std::string_view(self->in_.data(), n), used)) {
          case RequestParser::State::incomplete:
            self->read();
            return;
          case RequestParser::State::bad:
            self->answer(error_response(400, "Bad Request"));
            return;
          case RequestParser::State::too_large:
            self->answer(error_response(431, "Request Header Fields Too Large"));
            return;
          case RequestParser::State::done:
            // A view into in_, valid because no further read is started. With 300 bytes read and
            // 280 taken by the head, it holds 20, which have already left the socket: whoever
            // takes the connection over must use them first.
            self->after_head_ = std::string_view(self->in_.data() + used, n - used);
            self->respond_(*self);
            return;
        }
      });
}

void Exchange::answer(std::string response) {
  // async_write does not copy, so the text lives in a member until the write is done. A second
  // answer during that time would replace it.
  out_ = std::move(response);
  asio::async_write(socket_, asio::buffer(out_),
                    [self = shared_from_this()](std::error_code, std::size_t) { self->end(); });
}

asio::ip::tcp::socket Exchange::hand_over() {
  // Set so that a deadline handler already queued finds nothing to end and leaves the moved socket
  // alone.
  ended_ = true;
  deadline_.cancel();
  return std::move(socket_);
}

void OpenExchanges::forget_ended() {
  open_.erase(std::remove_if(open_.begin(), open_.end(),
                             [](const std::weak_ptr<Exchange> &w) {
                               auto x = w.lock();
                               // An exchange can outlive its end while a handler still holds it,
                               // so ended() is asked as well.
                               return !x || x->ended();
                             }),
              open_.end());
}

void OpenExchanges::begin(const std::shared_ptr<Exchange> &exchange) {
  open_.push_back(exchange);
  exchange->begin();
}

// Drops finished exchanges before counting, so the list shrinks only when this is called.
std::size_t OpenExchanges::size() {
  forget_ended();
  return open_.size();
}

std::shared_ptr<Exchange> OpenExchanges::oldest_silent() {
  // New exchanges go to the back and removal keeps the order, so the first silent one found is the
  // oldest.
  for (const std::weak_ptr<Exchange> &w : open_)
    if (auto x = w.lock(); x && x->silent()) return x;
  return nullptr;
}

void OpenExchanges::end_all() {
  // The list is moved out first, so the loop walks a local copy that nothing called from end() can
  // change.
  auto open = std::move(open_);
  open_.clear();
  for (const std::weak_ptr<Exchange> &w : open)
    if (auto x = w.lock()) x->end();
}

}  // namespace torvanex::server::http
