// Each HTTP connection carries one request: a file of the page, answered and
// closed, or the WebSocket upgrade, after which the socket belongs to a
// WebSocketConnection on a line. Requests are read with a deadline and a
// bounded head; no path from a request ever reaches the file system (the
// page's files are read once at start).
#include "torvanex/server/ways_in/web_front_end.h"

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

}  // namespace

struct WebFrontEnd::Shared {
  Shared(MainConsole &main_console, ConnectionManager &connections, WebSettings web_settings)
      : console(main_console), manager(connections), settings(std::move(web_settings)) {}

  MainConsole &console;
  ConnectionManager &manager;
  WebSettings settings;
  std::map<std::string, File> files;  // by request path
  bool stopped = false;
  http::OpenExchanges open;
};

namespace {

void upgrade(WebFrontEnd::Shared &shared, http::Exchange &x) {
  const http::Request &r = x.request();
  // A browser sends nothing before it has the server's answer.
  if (!x.after_head().empty()) {
    x.answer(http::error_response(400, "Bad Request"));
    return;
  }
  if (!http::same_origin(r)) {
    shared.manager.log_limited(x.peer(), "web other site",
                               "web " + x.peer() + ": WebSocket from another site refused");
    x.answer(http::error_response(403, "Forbidden"));
    return;
  }
  if (!http::check_upgrade(r).empty()) {
    x.answer(http::error_response(400, "Bad Request"));
    return;
  }
  std::string head = http::response_head(
      101, "Switching Protocols",
      {{"Upgrade", "websocket"},
       {"Connection", "Upgrade"},
       {"Sec-WebSocket-Accept", *http::websocket_accept(*r.header("sec-websocket-key"))}},
      0);
  std::string address = http::client_address(r, x.peer(), shared.settings.trusted_proxy);
  shared.console.log("web " + address + ": terminal opened");
  auto line =
      std::make_shared<WebSocketConnection>(x.hand_over(), std::move(head), std::move(address));
  shared.manager.admit(line);
}

void respond(WebFrontEnd::Shared &shared, http::Exchange &x) {
  const http::Request &r = x.request();
  std::string path = r.target.substr(0, r.target.find('?'));
  if (path == "/ws") {
    upgrade(shared, x);
    return;
  }
  // The web port usually faces everyone; the figures are for a scraper
  // beside the host (a proxy in front counts by whom it speaks for).
  if (path == "/metrics" && shared.settings.metrics &&
      loopback(http::client_address(r, x.peer(), shared.settings.trusted_proxy))) {
    x.answer(metrics_response(r, *shared.settings.metrics));
    return;
  }
  if (r.method != "GET" && r.method != "HEAD") {
    x.answer(http::method_not_allowed());
    return;
  }
  auto file = shared.files.find(path);
  if (file == shared.files.end()) {
    x.answer(http::error_response(404, "Not Found"));
    return;
  }
  std::vector<std::pair<std::string, std::string>> fields = {{"Content-Type", file->second.type},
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
  x.answer(std::move(out));
}

}  // namespace

WebFrontEnd::WebFrontEnd(asio::io_context &io, MainConsole &console, ConnectionManager &manager,
                         WebSettings settings)
    : shared_(std::make_shared<Shared>(console, manager, std::move(settings))),
      listener_(io, console, manager.output_bytes(), [this](asio::ip::tcp::socket s) {
        auto &open = shared_->open;
        if (shared_->stopped) return;
        // Full: the oldest request that has sent nothing yet makes room, as
        // nginx reuses its idle connections; with none such, the newcomer goes.
        if (open.size() >= shared_->settings.waiting) {
          std::string address = numeric_address(s);
          std::shared_ptr<http::Exchange> silent = open.oldest_silent();
          shared_->manager.refused(Refusal::admission);
          if (!silent) {
            shared_->manager.log_limited(address, "web full",
                                         "refused " + address + ": too many web requests at once");
            std::error_code ignore;
            s.close(ignore);
            return;
          }
          shared_->manager.log_limited(
              silent->peer(), "web silent",
              "web " + silent->peer() + " gave way: a request with nothing sent");
          silent->end();
        }
        open.begin(std::make_shared<http::Exchange>(
            std::move(s), [shared = shared_](http::Exchange &x) { respond(*shared, x); }));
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
  shared_->open.end_all();
}

}  // namespace torvanex::server
