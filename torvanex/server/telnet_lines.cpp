// Telnet connections on one io_context: negotiation and IAC escaping by
// libtelnet, end-of-line decoding, one write per line per loop pass.
#include "torvanex/server/telnet_lines.h"

#include <libtelnet.h>

#include <algorithm>
#include <array>

namespace torvanex::server {

namespace {

const telnet_telopt_t kTelopts[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_NAWS, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_TTYPE, TELNET_WONT, TELNET_DO},
    {-1, 0, 0},
};

constexpr std::string_view kBusy = "All lines are busy. Please call again later.\r\n";
constexpr std::string_view kIdle = "\r\nYou have been idle too long. Goodbye.\r\n";
// How long a closing connection may take to read its last words.
constexpr std::chrono::seconds kCloseGrace{10};

struct TelnetFree {
  void operator()(telnet_t *t) const { telnet_free(t); }
};

}  // namespace

struct Connection : std::enable_shared_from_this<Connection> {
  explicit Connection(asio::ip::tcp::socket s)
      : socket(std::move(s)), idle(socket.get_executor()) {}

  asio::ip::tcp::socket socket;
  asio::steady_timer idle;
  std::unique_ptr<telnet_t, TelnetFree> telnet;
  TelnetLines *owner = nullptr;
  uint64_t id = 0;
  int16_t line = -1;  // -1 once the line is no longer this connection's
  std::array<char, 512> in{};
  std::string decoded;  // characters of the current read, for the host
  std::string pending;  // wire bytes waiting for the next write
  std::string writing;  // wire bytes of the write in flight
  bool write_busy = false;
  bool closing = false;  // no more input; close once everything is written
  bool closed = false;
  bool pending_cr = false;  // the last data byte was CR: a following LF or NUL belongs to it
  bool protocol_error = false;
  int width = 0, height = 0;
  std::string terminal_type;
  bool terminal_news = false;  // the window or the terminal type changed: tell the host
};

namespace {

void on_telnet_event(telnet_t *t, telnet_event_t *ev, void *user) {
  auto *c = static_cast<Connection *>(user);
  switch (ev->type) {
    case TELNET_EV_SEND:
      c->pending.append(ev->data.buffer, ev->data.size);
      break;
    case TELNET_EV_DATA:
      // CR LF, CR NUL and a lone LF each end one line, as one CR.
      for (std::size_t i = 0; i < ev->data.size; ++i) {
        char b = ev->data.buffer[i];
        if (c->pending_cr) {
          c->pending_cr = false;
          if (b == '\n' || b == '\0') continue;
        }
        if (b == '\r') {
          c->decoded += '\r';
          c->pending_cr = true;
        } else if (b == '\n') {
          c->decoded += '\r';
        } else {
          c->decoded += b;
        }
      }
      break;
    case TELNET_EV_WILL:
      if (ev->neg.telopt == TELNET_TELOPT_TTYPE) telnet_ttype_send(t);
      break;
    case TELNET_EV_TTYPE:
      if (ev->ttype.cmd == TELNET_TTYPE_IS && ev->ttype.name)
        c->terminal_type = std::string(ev->ttype.name).substr(0, 40);
      c->terminal_news = true;
      break;
    case TELNET_EV_SUBNEGOTIATION:
      if (ev->sub.telopt == TELNET_TELOPT_NAWS && ev->sub.size == 4) {
        auto b = reinterpret_cast<const unsigned char *>(ev->sub.buffer);
        c->width = b[0] << 8 | b[1];
        c->height = b[2] << 8 | b[3];
        c->terminal_news = true;
      }
      break;
    case TELNET_EV_ERROR:
      c->protocol_error = true;
      break;
    default:
      break;
  }
}

}  // namespace

TelnetLines::TelnetLines(asio::io_context &io, MainConsole &console, Limits limits)
    : io_(io), console_(console), limits_(limits), acceptor_(io) {}

TelnetLines::~TelnetLines() {
  for (auto &c : open_) {
    std::error_code ec;
    c->socket.close(ec);
    c->idle.cancel();
  }
}

void TelnetLines::attach(Host &host, int16_t logon_state, std::function<void()> after_input) {
  host_ = &host;
  logon_state_ = logon_state;
  after_input_ = std::move(after_input);
  lines_.assign(static_cast<std::size_t>(line_count > 0 ? line_count : 0), nullptr);
  is_dirty_.assign(lines_.size(), 0);
}

asio::ip::tcp::endpoint TelnetLines::listen(const std::string &address, int port) {
  asio::ip::tcp::resolver resolver(io_);
  auto results =
      resolver.resolve(address, std::to_string(port),
                       asio::ip::resolver_base::passive | asio::ip::resolver_base::numeric_service);
  asio::ip::tcp::endpoint ep = results.begin()->endpoint();
  acceptor_.open(ep.protocol());
  acceptor_.set_option(asio::ip::tcp::acceptor::reuse_address(true));
  acceptor_.bind(ep);
  acceptor_.listen();
  return acceptor_.local_endpoint();
}

void TelnetLines::start_accepting() {
  accept_next();
}

void TelnetLines::accept_next() {
  acceptor_.async_accept([this](std::error_code ec, asio::ip::tcp::socket socket) {
    if (stopping_ || ec == asio::error::operation_aborted) return;
    if (!ec) {
      std::error_code ignore;
      socket.set_option(asio::ip::tcp::no_delay(true), ignore);
      // A fixed send buffer in the order of the output bound: otherwise the
      // kernel grows it to megabytes for a caller who never reads.
      int buffer = static_cast<int>(std::clamp<std::size_t>(limits_.output_bytes, 8192, 262144));
      socket.set_option(asio::socket_base::send_buffer_size(buffer), ignore);
      admit(std::move(socket));
    }
    accept_next();
  });
}

void TelnetLines::turn_away(asio::ip::tcp::socket socket) {
  auto s = std::make_shared<asio::ip::tcp::socket>(std::move(socket));
  asio::async_write(*s, asio::buffer(kBusy), [s](std::error_code, std::size_t) {
    std::error_code ignore;
    s->shutdown(asio::ip::tcp::socket::shutdown_both, ignore);
    s->close(ignore);
  });
}

void TelnetLines::admit(asio::ip::tcp::socket socket) {
  int16_t line = host_->open_line();
  if (line < 0 || static_cast<std::size_t>(line) >= lines_.size()) {
    if (line >= 0) host_->hangup(line);
    turn_away(std::move(socket));
    return;
  }
  auto c = std::make_shared<Connection>(std::move(socket));
  c->owner = this;
  c->id = next_id_++;
  c->line = line;
  c->telnet.reset(telnet_init(kTelopts, on_telnet_event, 0, c.get()));
  lines_[static_cast<std::size_t>(line)] = c;
  open_.push_back(c);
  telnet_negotiate(c->telnet.get(), TELNET_WILL, TELNET_TELOPT_ECHO);
  telnet_negotiate(c->telnet.get(), TELNET_WILL, TELNET_TELOPT_SGA);
  telnet_negotiate(c->telnet.get(), TELNET_DO, TELNET_TELOPT_SGA);
  telnet_negotiate(c->telnet.get(), TELNET_DO, TELNET_TELOPT_NAWS);
  telnet_negotiate(c->telnet.get(), TELNET_DO, TELNET_TELOPT_TTYPE);
  host_->enter(line, logon_state_);
  start_read(c);
  arm_idle(c);
  pump(c);
  if (after_input_) after_input_();
}

void TelnetLines::start_read(const std::shared_ptr<Connection> &c) {
  c->socket.async_read_some(asio::buffer(c->in), [c](std::error_code ec, std::size_t n) {
    if (c->closed || c->closing) return;
    if (ec) {
      c->owner->gone(c);
      return;
    }
    c->owner->received(c, n);
  });
}

void TelnetLines::received(const std::shared_ptr<Connection> &c, std::size_t n) {
  c->decoded.clear();
  telnet_recv(c->telnet.get(), c->in.data(), n);
  if (c->protocol_error) {
    gone(c);
    return;
  }
  if (c->terminal_news && c->line >= 0) {
    c->terminal_news = false;
    host_->set_window(c->line, c->width, c->height);
    host_->set_terminal_type(c->line, c->terminal_type);
  }
  // Telnet commands alone (a client's keepalive) are no sign of life.
  bool typed = !c->decoded.empty();
  // Hand the characters over one line at a time: an input line may end the
  // call (a logoff), and what follows it then belongs to nobody.
  std::string_view rest = c->decoded;
  while (!rest.empty() && c->line >= 0) {
    std::size_t cr = rest.find('\r');
    std::size_t take = cr == std::string_view::npos ? rest.size() : cr + 1;
    host_->receive(c->line, rest.substr(0, take));
    rest.remove_prefix(take);
  }
  c->decoded.clear();
  if (after_input_) after_input_();
  if (c->closed) return;
  if (c->line >= 0 && typed) arm_idle(c);
  pump(c);
  if (!c->closing) start_read(c);
}

void TelnetLines::arm_idle(const std::shared_ptr<Connection> &c) {
  if (limits_.idle_timeout <= 0) return;
  c->idle.expires_after(std::chrono::seconds(limits_.idle_timeout));
  c->idle.async_wait([c](std::error_code ec) {
    if (!ec && !c->closed) c->owner->idle_expired(c);
  });
}

void TelnetLines::idle_expired(const std::shared_ptr<Connection> &c) {
  if (c->line < 0) return;
  // The logon prompts have a limit of their own.
  if (line_status[c->line].line_class < 4) {
    arm_idle(c);
    return;
  }
  int16_t line = c->line;
  console_.log("line " + std::to_string(line) + " hung up: idle");
  host_->call([&] { drop(line, kIdle); });
}

std::shared_ptr<Connection> TelnetLines::connection_of(int16_t line) const {
  if (line < 0 || static_cast<std::size_t>(line) >= lines_.size()) return nullptr;
  return lines_[static_cast<std::size_t>(line)];
}

void TelnetLines::send_queued(Connection &c, int16_t line, std::string_view extra) {
  std::string out = host_->take_output(line);
  out += extra;
  if (!out.empty()) telnet_send(c.telnet.get(), out.data(), out.size());
}

void TelnetLines::report_all_closed() {
  if (!all_closed_) return;
  auto done = std::move(all_closed_);
  all_closed_ = nullptr;
  if (grace_timer_) grace_timer_->cancel();
  done();
}

void TelnetLines::output_ready(int16_t line) {
  if (line < 0 || static_cast<std::size_t>(line) >= lines_.size()) return;
  if (!is_dirty_[static_cast<std::size_t>(line)]) {
    is_dirty_[static_cast<std::size_t>(line)] = 1;
    dirty_.push_back(line);
  }
  if (!flush_posted_) {
    flush_posted_ = true;
    asio::post(io_, [this] { flush(); });
  }
}

void TelnetLines::flush() {
  flush_posted_ = false;
  std::vector<int16_t> lines;
  lines.swap(dirty_);
  for (int16_t l : lines) {
    is_dirty_[static_cast<std::size_t>(l)] = 0;
    if (auto c = lines_[static_cast<std::size_t>(l)]) pump(c);
  }
}

std::size_t TelnetLines::unsent(const Connection &c) const {
  std::size_t n = c.writing.size() + c.pending.size();
  if (c.line >= 0) n += host_->queued_bytes(c.line);
  return n;
}

void TelnetLines::pump(const std::shared_ptr<Connection> &c) {
  if (c->closed) return;
  // The core's rule: new output while more than the bound from before is
  // still unsent. One long reply to a reader passes; a caller who does not
  // read is let go, and nobody else waits for him.
  if (c->line >= 0 && c->writing.size() + c->pending.size() > limits_.output_bytes &&
      host_->queued_bytes(c->line) > 0) {
    int16_t l = c->line;
    console_.log("line " + std::to_string(l) + " hung up: output not read");
    host_->request_hangup(l);  // the close it posts finds the line over the bound
    if (c->line >= 0) gone(c);
    return;
  }
  if (c->write_busy) return;
  if (c->line >= 0) send_queued(*c, c->line);
  if (c->pending.empty()) {
    if (c->closing) finish(c);
    return;
  }
  c->writing.swap(c->pending);
  c->write_busy = true;
  asio::async_write(c->socket, asio::buffer(c->writing),
                    [c](std::error_code ec, std::size_t) { c->owner->write_done(c, ec); });
}

void TelnetLines::write_done(const std::shared_ptr<Connection> &c, const std::error_code &ec) {
  c->write_busy = false;
  c->writing.clear();
  if (c->writing.capacity() > 16384) std::string().swap(c->writing);
  if (c->closed) return;
  if (ec) {
    gone(c);
    return;
  }
  pump(c);
}

void TelnetLines::detach(Connection &c) {
  if (c.line < 0) return;
  lines_[static_cast<std::size_t>(c.line)] = nullptr;
  c.line = -1;
}

void TelnetLines::gone(const std::shared_ptr<Connection> &c) {
  if (c->line >= 0) {
    int16_t l = c->line;
    detach(*c);
    host_->hangup(l);
  }
  finish(c);
}

void TelnetLines::finish(const std::shared_ptr<Connection> &c) {
  if (c->closed) return;
  c->closed = true;
  detach(*c);
  std::error_code ignore;
  c->idle.cancel();
  c->socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignore);
  c->socket.close(ignore);
  open_.erase(std::remove(open_.begin(), open_.end(), c), open_.end());
  if (stopping_ && open_.empty()) report_all_closed();
}

void TelnetLines::close_line(int16_t line) {
  auto c = connection_of(line);
  if (!c) return;
  send_queued(*c, line);
  detach(*c);
  c->closing = true;
  // Written from the loop, not from inside the core's call.
  asio::post(io_, [this, c] { begin_close(c); });
}

void TelnetLines::begin_close(const std::shared_ptr<Connection> &c) {
  if (c->closed) return;
  c->closing = true;
  if (unsent(*c) > limits_.output_bytes) {
    finish(c);  // it would never be read
    return;
  }
  c->idle.expires_after(kCloseGrace);
  c->idle.async_wait([c](std::error_code ec) {
    if (!ec) c->owner->finish(c);
  });
  pump(c);
}

uint64_t TelnetLines::connection_id(int16_t line) const {
  auto c = connection_of(line);
  return c ? c->id : 0;
}

void TelnetLines::drop(int16_t line, std::string_view notice) {
  auto c = connection_of(line);
  if (!c) return;
  send_queued(*c, line, notice);
  detach(*c);
  host_->hangup(line);
  begin_close(c);
}

void TelnetLines::close_all(std::string_view farewell, std::chrono::milliseconds grace,
                            std::function<void()> done) {
  stopping_ = true;
  std::error_code ignore;
  acceptor_.close(ignore);
  all_closed_ = std::move(done);
  auto open = open_;
  for (auto &c : open) {
    if (c->line >= 0) send_queued(*c, c->line, farewell);
    begin_close(c);
  }
  if (open_.empty()) {
    report_all_closed();
    return;
  }
  grace_timer_ = std::make_unique<asio::steady_timer>(io_, grace);
  grace_timer_->async_wait([this](std::error_code ec) {
    if (ec) return;
    auto open = open_;
    for (auto &c : open) finish(c);
  });
}

}  // namespace torvanex::server
