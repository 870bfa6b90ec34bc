// Each scrape is one short HTTP exchange, read as the web front end reads
// its requests: the page made and written, the connection closed. A handful
// may be open at once; more are turned away.
#include "torvanex/server/operations/metrics_listener.h"

namespace torvanex::server {
namespace {

constexpr std::size_t kMostOpen = 16;
// The page is small; the kernel's send buffer need not be large.
constexpr std::size_t kSendBuffer = 64 * 1024;

}  // namespace

struct MetricsListener::Shared {
  explicit Shared(const Metrics &m) : metrics(m) {}
  const Metrics &metrics;
  bool stopped = false;
  http::OpenExchanges open;
};

std::string metrics_response(const http::Request &r, const Metrics &metrics) {
  if (r.method != "GET" && r.method != "HEAD") return http::method_not_allowed();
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
        if (shared_->stopped || shared_->open.size() >= kMostOpen) {
          std::error_code ignore;
          s.close(ignore);
          return;
        }
        shared_->open.begin(
            std::make_shared<http::Exchange>(std::move(s), [shared = shared_](http::Exchange &x) {
              const http::Request &r = x.request();
              if (r.target.substr(0, r.target.find('?')) != "/metrics")
                x.answer(http::error_response(404, "Not Found"));
              else
                x.answer(metrics_response(r, shared->metrics));
            }));
      }) {}

MetricsListener::~MetricsListener() {
  stop();
}

void MetricsListener::stop() {
  listener_.stop();
  shared_->stopped = true;
  shared_->open.end_all();
}

}  // namespace torvanex::server
