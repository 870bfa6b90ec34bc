// Each HTTP connection carries one request: a file of the page, answered and
// closed, or the WebSocket upgrade, after which the socket belongs to a
// WebSocketConnection on a line. Requests are read with a deadline and a
// bounded head; no path from a request ever reaches the file system (the
// page's files are read once at start).
#include "torvanex/server/ways_in/web_front_end.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "torvanex/server/operations/metrics_listener.h"
#include "torvanex/server/ways_in/http.h"
#include "torvanex/server/ways_in/line_ends.h"
#include "torvanex/server/ways_in/stream_connection.h"
#include "torvanex/server/ways_in/websocket.h"

namespace torvanex::server {

namespace {

constexpr std::chrono::seconds kRequestDeadline{10};

// The page loads only its own scripts and talks only to its own host.
constexpr const char *kPagePolicy =
    "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "connect-src 'self'; img-src 'self' data:; frame-ancestors 'none'; base-uri 'none'";

std::string read_file(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw std::runtime_error(
        "web page file " + path.string() +
        " is missing: this build has no browser page (building it needs Node.js and npm)");
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at))
    text.replace(at, from.size(), to), at += to.size();
  return text;
}

// A line spoken over a WebSocket: terminal bytes in binary messages both
// ways, the page's window size in a text message "size COLUMNS ROWS".
class WebSocketConnection : public StreamConnection {
 public:
  WebSocketConnection(asio::ip::tcp::socket socket, std::string handshake, std::string address)
      : StreamConnection(std::move(socket)),
        handshake_(std::move(handshake)),
        address_(std::move(address)) {}

  const std::string &peer_address() const override { return address_; }
  WayIn way_in() const override { return WayIn::web; }
  // The host ends the call with a close frame, so the page can tell that
  // from a connection that was lost.
  void close() override { end(ws::kNormalClose); }

 protected:
  void opening() override { wire() += handshake_; }

  void decode(std::string_view bytes) override {
    while (events()) {
      ws::Message m;
      ws::Decoder::Result r = decoder_.next(bytes, m);
      if (r == ws::Decoder::Result::need_more) return;
      if (r == ws::Decoder::Result::error) {
        end(decoder_.error_code());
        return;
      }
      switch (m.opcode) {
        case ws::Opcode::binary: {
          std::string chars = line_ends_.decode(m.payload);
          if (!chars.empty()) events()->received(chars);
          break;
        }
        case ws::Opcode::text:
          control(m.payload);
          break;
        case ws::Opcode::ping:
          wire() += ws::frame(ws::Opcode::pong, m.payload);
          break;
        case ws::Opcode::close:
          end(ws::kNormalClose);
          return;
        default:
          break;
      }
    }
  }

  void encode(std::string_view bytes) override { wire() += ws::frame(ws::Opcode::binary, bytes); }

 private:
  void end(uint16_t code) {
    if (!close_sent_) wire() += ws::close_frame(code);
    close_sent_ = true;
    StreamConnection::close();
  }

  // "size 80 24"; anything else (the page's keepalive) is no input.
  void control(std::string_view text) {
    if (!text.starts_with("size ")) return;
    text.remove_prefix(5);
    int cols = 0, rows = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), cols);
    if (ec != std::errc() || end == text.data() + text.size() || *end != ' ') return;
    auto [end2, ec2] = std::from_chars(end + 1, text.data() + text.size(), rows);
    if (ec2 != std::errc() || end2 != text.data() + text.size()) return;
    if (!told_type_) {
      told_type_ = true;
      events()->terminal_type("xterm-256color");
      if (!events()) return;
    }
    events()->window_changed(cols, rows);
  }

  std::string handshake_;
  std::string address_;
  ws::Decoder decoder_;
  LineEnds line_ends_;
  bool told_type_ = false;
  bool close_sent_ = false;
};

bool loopback(const std::string &address) {
  std::error_code ec;
  asio::ip::address a = asio::ip::make_address(address, ec);
  return !ec && a.is_loopback();
}

class HttpExchange;

}  // namespace

struct WebFrontEnd::Shared {
  Shared(MainConsole &main_console, ConnectionManager &connections, WebSettings web_settings)
      : console(main_console), manager(connections), settings(std::move(web_settings)) {}

  MainConsole &console;
  ConnectionManager &manager;
  WebSettings settings;
  std::map<std::string, File> files;  // by request path
  bool stopped = false;
  std::vector<std::weak_ptr<HttpExchange>> open;
};

namespace {

class HttpExchange : public std::enable_shared_from_this<HttpExchange> {
 public:
  HttpExchange(std::shared_ptr<WebFrontEnd::Shared> shared, asio::ip::tcp::socket socket)
      : shared_(std::move(shared)), socket_(std::move(socket)), deadline_(socket_.get_executor()) {
    std::error_code ec;
    asio::ip::tcp::endpoint ep = socket_.remote_endpoint(ec);
    if (!ec) {
      asio::ip::address a = ep.address();
      if (a.is_v6() && a.to_v6().is_v4_mapped())
        a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
      peer_ = a.to_string();
    }
  }

  void begin() {
    deadline_.expires_after(kRequestDeadline);
    deadline_.async_wait([self = shared_from_this()](std::error_code ec) {
      if (!ec) self->end();
    });
    read();
  }

  bool silent() const { return !heard_ && !ended_; }
  const std::string &peer() const { return peer_; }

  void end() {
    if (ended_) return;
    ended_ = true;
    deadline_.cancel();
    std::error_code ignore;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignore);
    socket_.close(ignore);
  }

 private:
  void read() {
    socket_.async_read_some(
        asio::buffer(in_), [self = shared_from_this()](std::error_code ec, std::size_t n) {
          if (ec || self->ended_ || self->shared_->stopped) {
            self->end();
            return;
          }
          self->heard_ = true;
          std::size_t used = 0;
          switch (self->parser_.feed(std::string_view(self->in_.data(), n), used)) {
            case http::RequestParser::State::incomplete:
              self->read();
              return;
            case http::RequestParser::State::bad:
              self->answer(http::error_response(400, "Bad Request"));
              return;
            case http::RequestParser::State::too_large:
              self->answer(http::error_response(431, "Request Header Fields Too Large"));
              return;
            case http::RequestParser::State::done:
              self->respond(std::string_view(self->in_.data() + used, n - used));
              return;
          }
        });
  }

  void respond(std::string_view after_head) {
    const http::Request &r = parser_.request();
    std::string path = r.target.substr(0, r.target.find('?'));
    if (path == "/ws") {
      upgrade(r, after_head);
      return;
    }
    // The web port usually faces everyone; the figures are for a scraper
    // beside the host (a proxy in front counts by whom it speaks for).
    if (path == "/metrics" && shared_->settings.metrics &&
        loopback(http::client_address(r, peer_, shared_->settings.trusted_proxy))) {
      answer(metrics_response(r, *shared_->settings.metrics));
      return;
    }
    if (r.method != "GET" && r.method != "HEAD") {
      std::string body = "405 Method Not Allowed\n";
      answer(http::response_head(405, "Method Not Allowed",
                                 {{"Allow", "GET, HEAD"},
                                  {"Content-Type", "text/plain; charset=utf-8"},
                                  {"Connection", "close"}},
                                 body.size()) +
             body);
      return;
    }
    auto file = shared_->files.find(path);
    if (file == shared_->files.end()) {
      answer(http::error_response(404, "Not Found"));
      return;
    }
    std::vector<std::pair<std::string, std::string>> fields = {
        {"Content-Type", file->second.type},
        {"Cache-Control", "no-cache"},
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "no-referrer"},
        {"Connection", "close"}};
    if (path == "/" || path == "/index.html") {
      fields.emplace_back("Content-Security-Policy", kPagePolicy);
      fields.emplace_back("X-Frame-Options", "DENY");
    }
    std::string out = http::response_head(200, "OK", fields, file->second.body.size());
    if (r.method == "GET") out += file->second.body;
    answer(std::move(out));
  }

  void upgrade(const http::Request &r, std::string_view after_head) {
    // A browser sends nothing before it has the server's answer.
    if (!after_head.empty()) {
      answer(http::error_response(400, "Bad Request"));
      return;
    }
    if (!http::same_origin(r)) {
      shared_->manager.log_limited(peer_, "web other site",
                                   "web " + peer_ + ": WebSocket from another site refused");
      answer(http::error_response(403, "Forbidden"));
      return;
    }
    if (!http::check_upgrade(r).empty()) {
      answer(http::error_response(400, "Bad Request"));
      return;
    }
    std::string head = http::response_head(
        101, "Switching Protocols",
        {{"Upgrade", "websocket"},
         {"Connection", "Upgrade"},
         {"Sec-WebSocket-Accept", *http::websocket_accept(*r.header("sec-websocket-key"))}},
        0);
    std::string address = http::client_address(r, peer_, shared_->settings.trusted_proxy);
    shared_->console.log("web " + address + ": terminal opened");
    ended_ = true;
    deadline_.cancel();
    auto line = std::make_shared<WebSocketConnection>(std::move(socket_), std::move(head),
                                                      std::move(address));
    shared_->manager.admit(line);
  }

  void answer(std::string text) {
    out_ = std::move(text);
    asio::async_write(socket_, asio::buffer(out_),
                      [self = shared_from_this()](std::error_code, std::size_t) { self->end(); });
  }

  std::shared_ptr<WebFrontEnd::Shared> shared_;
  asio::ip::tcp::socket socket_;
  asio::steady_timer deadline_;
  std::string peer_ = "unknown";
  std::array<char, 2048> in_{};
  http::RequestParser parser_;
  std::string out_;
  bool heard_ = false;  // bytes of the request have come
  bool ended_ = false;
};

}  // namespace

WebFrontEnd::WebFrontEnd(asio::io_context &io, MainConsole &console, ConnectionManager &manager,
                         WebSettings settings)
    : shared_(std::make_shared<Shared>(console, manager, std::move(settings))),
      listener_(io, console, manager.output_bytes(), [this](asio::ip::tcp::socket s) {
        auto &open = shared_->open;
        open.erase(std::remove_if(open.begin(), open.end(), [](auto &w) { return w.expired(); }),
                   open.end());
        if (shared_->stopped) return;
        // Full: the oldest request that has sent nothing yet makes room, as
        // nginx reuses its idle connections; with none such, the newcomer goes.
        if (open.size() >= shared_->settings.waiting) {
          std::string address = numeric_address(s);
          auto silent = std::find_if(open.begin(), open.end(), [](auto &w) {
            auto x = w.lock();
            return x && x->silent();
          });
          shared_->manager.refused(Refusal::admission);
          if (silent == open.end()) {
            shared_->manager.log_limited(address, "web full",
                                         "refused " + address + ": too many web requests at once");
            std::error_code ignore;
            s.close(ignore);
            return;
          }
          auto x = silent->lock();
          shared_->manager.log_limited(
              x->peer(), "web silent",
              "web " + x->peer() + " gave way: a request with nothing sent");
          x->end();
          open.erase(silent);
        }
        auto x = std::make_shared<HttpExchange>(shared_, std::move(s));
        open.push_back(x);
        x->begin();
      }) {
  listener_.on_turned_away([&manager](const std::string &a) { manager.turned_away_busy(a); });
  const std::filesystem::path &dir = shared_->settings.page_dir;
  std::string page = read_file(dir / "index.html");
  page = replace_all(std::move(page), "{{TITLE}}", http::html_escape(shared_->settings.title));
  auto &files = shared_->files;
  files["/"] = {"text/html; charset=utf-8", std::move(page)};
  files["/index.html"] = files["/"];
  files["/terminal.js"] = {"text/javascript; charset=utf-8", read_file(dir / "terminal.js")};
  files["/xterm.js"] = {"text/javascript; charset=utf-8", read_file(dir / "xterm.js")};
  files["/addon-fit.js"] = {"text/javascript; charset=utf-8", read_file(dir / "addon-fit.js")};
  files["/xterm.css"] = {"text/css; charset=utf-8", read_file(dir / "xterm.css")};
}

WebFrontEnd::~WebFrontEnd() {
  stop();
}

void WebFrontEnd::stop() {
  listener_.stop();
  shared_->stopped = true;
  auto open = std::move(shared_->open);
  for (auto &w : open)
    if (auto x = w.lock()) x->end();
}

}  // namespace torvanex::server
