// Each scrape is one short exchange: the request head read with a deadline
// and the bounds of the web front end's, the page made and written, the
// connection closed. A handful may be open at once; more are turned away.
#include "torvanex/server/operations/metrics_listener.h"

#include <algorithm>
#include <array>
#include <vector>

namespace torvanex::server {
namespace {

constexpr std::chrono::seconds kRequestDeadline{10};
constexpr std::size_t kMostOpen = 16;
// The page is small; the kernel's send buffer need not be large.
constexpr std::size_t kSendBuffer = 64 * 1024;

class Scrape;

}  // namespace

struct MetricsListener::Shared {
  explicit Shared(const Metrics &m) : metrics(m) {}
  const Metrics &metrics;
  bool stopped = false;
  std::vector<std::weak_ptr<Scrape>> open;
};

namespace {

class Scrape : public std::enable_shared_from_this<Scrape> {
 public:
  Scrape(std::shared_ptr<MetricsListener::Shared> shared, asio::ip::tcp::socket socket)
      : shared_(std::move(shared)), socket_(std::move(socket)), deadline_(socket_.get_executor()) {}

  void begin() {
    deadline_.expires_after(kRequestDeadline);
    deadline_.async_wait([self = shared_from_this()](std::error_code ec) {
      if (!ec) self->end();
    });
    read();
  }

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
              self->respond();
              return;
          }
        });
  }

  void respond() {
    const http::Request &r = parser_.request();
    if (r.target.substr(0, r.target.find('?')) != "/metrics") {
      answer(http::error_response(404, "Not Found"));
      return;
    }
    answer(metrics_response(r, shared_->metrics));
  }

  void answer(std::string text) {
    out_ = std::move(text);
    asio::async_write(socket_, asio::buffer(out_),
                      [self = shared_from_this()](std::error_code, std::size_t) { self->end(); });
  }

  std::shared_ptr<MetricsListener::Shared> shared_;
  asio::ip::tcp::socket socket_;
  asio::steady_timer deadline_;
  std::array<char, 2048> in_{};
  http::RequestParser parser_;
  std::string out_;
  bool ended_ = false;
};

}  // namespace

std::string metrics_response(const http::Request &r, const Metrics &metrics) {
  if (r.method != "GET" && r.method != "HEAD") {
    std::string body = "405 Method Not Allowed\n";
    return http::response_head(405, "Method Not Allowed",
                               {{"Allow", "GET, HEAD"},
                                {"Content-Type", "text/plain; charset=utf-8"},
                                {"Connection", "close"}},
                               body.size()) +
           body;
  }
  std::string body = metrics.text();
  std::string out = http::response_head(200, "OK",
                                        {{"Content-Type", kMetricsContentType},
                                         {"Cache-Control", "no-store"},
                                         {"Connection", "close"}},
                                        body.size());
  if (r.method == "GET") out += body;
  return out;
}

MetricsListener::MetricsListener(asio::io_context &io, MainConsole &console, const Metrics &metrics)
    : shared_(std::make_shared<Shared>(metrics)),
      listener_(io, console, kSendBuffer, [this](asio::ip::tcp::socket s) {
        auto &open = shared_->open;
        open.erase(std::remove_if(open.begin(), open.end(), [](auto &w) { return w.expired(); }),
                   open.end());
        if (shared_->stopped || open.size() >= kMostOpen) {
          std::error_code ignore;
          s.close(ignore);
          return;
        }
        auto x = std::make_shared<Scrape>(shared_, std::move(s));
        open.push_back(x);
        x->begin();
      }) {}

MetricsListener::~MetricsListener() {
  stop();
}

void MetricsListener::stop() {
  listener_.stop();
  shared_->stopped = true;
  auto open = std::move(shared_->open);
  for (auto &w : open)
    if (auto x = w.lock()) x->end();
}

}  // namespace torvanex::server
