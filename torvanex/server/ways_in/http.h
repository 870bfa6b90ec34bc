// The little HTTP the browser front end and the metrics page need: one
// request head read with fixed bounds, the WebSocket handshake, and the
// caller's address behind a trusted proxy, none of which knows a socket;
// then the exchange of one request on one connection, which reads it.
#pragma once

#include <array>
#include <asio.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace torvanex::server::http {

// A request head holds at most this many bytes and header fields; a longer
// one is refused before it is read in full.
constexpr std::size_t kMaxHeadBytes = 8192;
constexpr std::size_t kMaxHeaders = 64;
// A request arrives whole within this time, or its connection is closed.
constexpr std::chrono::seconds kRequestDeadline{10};

struct Request {
  std::string method;
  std::string target;
  int minor_version = 1;                                     // HTTP/1.x
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case

  // The field's value; several fields of one name joined with ", ".
  std::optional<std::string> header(std::string_view name) const;
  // The comma-separated field holds `token` (letter case ignored).
  bool header_has_token(std::string_view name, std::string_view token) const;
};

class RequestParser {
 public:
  enum class State { incomplete, done, bad, too_large };

  // Takes bytes until the head ends; `used` says how many were taken (the
  // rest belongs to whatever follows the head).
  State feed(std::string_view bytes, std::size_t &used);
  const Request &request() const { return request_; }

 private:
  State parse();

  std::string head_;
  Request request_;
  State state_ = State::incomplete;
};

// A whole response head, with a body of `body_length` bytes to follow.
std::string response_head(int status, std::string_view reason,
                          const std::vector<std::pair<std::string, std::string>> &fields,
                          std::size_t body_length);
// A short plain-text error response, head and body, closing the connection.
std::string error_response(int status, std::string_view reason);
// The 405 response to a method other than GET and HEAD.
std::string method_not_allowed();

// Sec-WebSocket-Accept for a client's Sec-WebSocket-Key; nullopt when the
// key is not 16 bytes in base64.
std::optional<std::string> websocket_accept(std::string_view key);

// Checks a WebSocket upgrade request; the empty text when it is one, else
// why not (for a 400 response).
std::string check_upgrade(const Request &request);

// The address a request came from: the peer's, or, when the peer is the
// trusted proxy, the last address the proxy put into X-Forwarded-For.
// `trusted_proxy` empty: no proxy is trusted.
std::string client_address(const Request &request, const std::string &peer,
                           const std::string &trusted_proxy);

// The Origin header, when there is one, names the host the request was sent
// to (a page elsewhere may not open lines here).
bool same_origin(const Request &request);

// `text` with &, <, >, " and ' made safe inside HTML text and attributes.
std::string html_escape(std::string_view text);

// One request on one connection: its head read under kRequestDeadline and
// the bounds above, then handed to `respond` (a head that does not parse
// is answered 400, one too large 431). What is answered is written, and
// the connection closed.
class Exchange : public std::enable_shared_from_this<Exchange> {
 public:
  using Respond = std::function<void(Exchange &)>;
  Exchange(asio::ip::tcp::socket socket, Respond respond);

  void begin();
  void end();  // closes the connection at once
  bool ended() const { return ended_; }
  bool silent() const { return !heard_ && !ended_; }  // no byte of a request yet
  const std::string &peer() const { return peer_; }   // the numeric address

  // For `respond`: the request, and what came behind its head.
  const Request &request() const { return parser_.request(); }
  std::string_view after_head() const { return after_head_; }
  void answer(std::string response);
  // The connection leaves the exchange, which ends (a WebSocket's upgrade).
  asio::ip::tcp::socket hand_over();

 private:
  void read();

  asio::ip::tcp::socket socket_;
  Respond respond_;
  asio::steady_timer deadline_;
  std::string peer_;
  std::array<char, 2048> in_{};
  RequestParser parser_;
  std::string_view after_head_;
  std::string out_;
  bool heard_ = false;
  bool ended_ = false;
};

// The exchanges of one listener still under way: how many there are, the
// oldest that has sent nothing, and all of them ended when it stops.
class OpenExchanges {
 public:
  void begin(const std::shared_ptr<Exchange> &exchange);
  std::size_t size();
  std::shared_ptr<Exchange> oldest_silent();  // null when none is
  void end_all();

 private:
  void forget_ended();

  std::vector<std::weak_ptr<Exchange>> open_;
};

}  // namespace torvanex::server::http
