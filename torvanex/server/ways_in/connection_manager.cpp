// Lines and their connections: admission, the output pump, idle time and
// the one way a call ends, whoever ends it (the caller goes, the host hangs
// up, a timer drops him, a newcomer takes his place, the server stops).
#include "torvanex/server/ways_in/connection_manager.h"

#include <malloc.h>

#include <algorithm>

#include "torvanex/server/ways_in/terminal_types.h"

namespace torvanex::server {

namespace {

constexpr std::string_view kIdle = "\r\nYou have been idle too long. Goodbye.\r\n";
constexpr std::string_view kIdleWarning =
    "\r*** You will be disconnected in %s unless you type something.\r";

// How long before the idle hang-up a caller is warned: a minute, or half the
// idle time when that is shorter.
int warning_lead(int idle_timeout) {
  return idle_timeout >= 120 ? 60 : idle_timeout / 2;
}

std::string seconds_text(int s) {
  if (s == 60) return "a minute";
  return std::to_string(s) + (s == 1 ? " second" : " seconds");
}
// How long a closing connection may take to read its last words.
constexpr std::chrono::seconds kCloseGrace{10};
// The longest rest after a long pass: one stalled pass must not delay the next.
constexpr std::chrono::milliseconds kMostHeld{20};
// Sends between looks at the clock in a pass.
constexpr std::size_t kSendsPerLook = 8;
// How often idle lines give their output buffers back.
constexpr std::chrono::seconds kSweepInterval{2};

// A connection logging on that has said nothing may keep its place this
// long whoever comes; one that has spoken, while it is silent no longer.
constexpr std::chrono::seconds kFirstWord{2};
constexpr std::chrono::seconds kLongSilence{30};
constexpr std::string_view kGaveWay = "\r\nAnother caller needs this line. Goodbye.\r\n";
constexpr std::string_view kGaveWayHandshake = "Another caller needs the place.";
// What a caller may type while his character set is being found.
constexpr std::size_t kMostEarlyInput = 1024;

}  // namespace

// One connection as the manager sees it; it is the connection's events
// object and lives until the connection has ended.
struct ConnectionManager::Call final : ConnectionEvents, std::enable_shared_from_this<Call> {
  Call(ConnectionManager &m, std::shared_ptr<Connection> c, asio::io_context &io)
      : manager(m), conn(std::move(c)), grace(io), finding(io) {}

  void received(std::string_view chars) override { manager.received(*this, chars); }
  void window_changed(int columns, int rows) override {
    if (line >= 0) manager.host_->set_window(line, columns, rows);
  }
  void terminal_type(std::string_view type) override {
    if (line >= 0) manager.host_->set_terminal_type(line, type);
    if (charset == Finding::type) manager.type_known(*this, type);
  }
  void unsent_changed() override { manager.unsent_changed(*this); }
  void closed() override {
    auto keep = shared_from_this();
    manager.end(*this, Ending::gone);
  }

  // on_line: the caller is on `line` (a logon prompt or logged on); closing:
  // no more input, its last words are going out; ended: nothing follows.
  enum class State { on_line, closing, ended };

  ConnectionManager &manager;
  std::shared_ptr<Connection> conn;
  std::optional<Host::Countdown> idle;  // on the host's clock, while on a line
  asio::steady_timer grace;             // for the last words, once closing
  uint64_t id = 0;
  State state = State::on_line;
  Presence presence;
  std::chrono::steady_clock::time_point last_input = std::chrono::steady_clock::now();
  // The buffer the line's queue last went out in: handed back to the host
  // to fill again, so a busy line reuses two buffers instead of growing a
  // fresh one each round; given up once everything is written.
  std::string out;
  bool sent_since_sweep = false;
  bool holding = false;         // has sent since its buffers were last given back
  int16_t line = -1;            // -1 once the line is no longer this connection's
  int16_t first_line = -1;      // the line it was given, for the log
  bool warned = false;          // told that the idle hang-up is near
  std::size_t last_unsent = 0;  // the connection's unsent bytes when last looked at
  // Finding the character set before the logon begins: waiting for the
  // terminal type, then for the terminal's answer to the probe.
  enum class Finding { done, type, probe } charset = Finding::done;
  asio::steady_timer finding;
  std::string early;  // what the caller sent meanwhile, for the logon
};

struct ConnectionManager::Waiting {
  uint64_t id = 0;
  std::string address;
  WaitingConnection *connection = nullptr;
  Presence presence;
};

ConnectionManager::ConnectionManager(asio::io_context &io, MainConsole &console, CallLimits limits,
                                     std::size_t output_bytes, AddressLimits &addresses)
    : io_(io),
      console_(console),
      limits_(limits),
      output_bytes_(output_bytes),
      addresses_(addresses),
      flush_timer_(io),
      sweep_timer_(io) {}

ConnectionManager::~ConnectionManager() {
  for (auto &c : open_) {
    c->conn->abort();
    c->grace.cancel();
    c->finding.cancel();
  }
}

void ConnectionManager::attach(Host &host, int16_t logon_state, std::function<void()> sync_clock) {
  host_ = &host;
  logon_state_ = logon_state;
  sync_clock_ = std::move(sync_clock);
  lines_.assign(static_cast<std::size_t>(line_count > 0 ? line_count : 0), nullptr);
  is_dirty_.assign(lines_.size(), 0);
  sweep();
}

int ConnectionManager::logon_lines() const {
  int lines = static_cast<int>(lines_.size());
  return std::max(1, lines - lines / 4);
}

// --- admission ---------------------------------------------------------------

// Callers from the allow list neither count nor give way.
bool ConnectionManager::logging_on(const Call &c) const {
  return c.state == Call::State::on_line && c.line >= 0 && !c.presence.exempt &&
         !host_->logged_on(c.line);
}

int ConnectionManager::logging_on() const {
  int n = 0;
  for (const Waiting &w : waiting_) n += !w.presence.exempt;
  for (const auto &c : open_) n += logging_on(*c);
  return n;
}

// One that never spoke goes before one that has, and the longer silent
// first; nobody goes before he has had his time.
ConnectionManager::Place ConnectionManager::longest_silent(Need need, Clock::time_point now) const {
  Place best;
  bool best_heard = true;
  Clock::time_point best_since = Clock::time_point::max();
  auto consider = [&](const Presence &p, Place place) {
    if (p.exempt) return;
    Clock::time_point since = p.heard ? p.heard_at : p.arrived;
    if (now - since < (p.heard ? Clock::duration(kLongSilence) : Clock::duration(kFirstWord)))
      return;
    if (std::make_pair(p.heard, since) < std::make_pair(best_heard, best_since)) {
      best = place;
      best_heard = p.heard;
      best_since = since;
    }
  };
  for (const auto &c : open_)
    if (logging_on(*c)) consider(c->presence, Place{c.get(), SIZE_MAX});
  if (need == Need::place)
    for (std::size_t i = 0; i < waiting_.size(); ++i)
      consider(waiting_[i].presence, Place{nullptr, i});
  return best;
}

bool ConnectionManager::make_room(Need need, const std::string &address) {
  Clock::time_point now = Clock::now();
  if (!addresses_.may_take_place(address, now)) return false;
  Place p = longest_silent(need, now);
  if (p.call) {
    std::string a = p.call->conn->peer_address();
    refused(Refusal::admission);
    log_limited(a, "gave way", who(*p.call) + " gave way: silent at the logon, its line needed");
    int16_t line = p.call->line;
    host_->call([&] { drop(line, kGaveWay); });
    return true;
  }
  if (p.waiting < waiting_.size()) {
    Waiting w = std::move(waiting_[p.waiting]);
    waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(p.waiting));
    addresses_.release(w.id);
    addresses_.held_back(w.address, now);
    refused(Refusal::admission);
    log_limited(w.address, "gave way",
                w.address + " gave way: silent while logging on, its place needed");
    w.connection->give_way(kGaveWayHandshake);
    return true;
  }
  return false;
}

void ConnectionManager::log_limited(const std::string &address, std::string_view kind,
                                    const std::string &text) {
  if (int more = addresses_.refusal_to_log(address, Clock::now(), kind); more >= 0)
    console_.log(text + (more > 0 ? " (" + std::to_string(more) + " more before)" : ""));
}

void ConnectionManager::turned_away(Refusal why, const std::string &address,
                                    std::string_view reason) {
  refused(why);
  log_limited(address, reason, "refused " + address + ": " + std::string(reason));
}

uint64_t ConnectionManager::arrive(WaitingConnection &connection, const std::string &address,
                                   std::string &refusal) {
  refusal.clear();
  if (stopping_ || !host_) return 0;
  uint64_t id = next_id_++;
  if (std::optional<std::string> why = addresses_.admit(id, address)) {
    turned_away(Refusal::per_address, address, "too many connections logging on from the address");
    refusal = *why;
    return 0;
  }
  Clock::time_point now = Clock::now();
  Presence presence{.arrived = now, .heard_at = now, .exempt = addresses_.allowed(address)};
  if (!presence.exempt && logging_on() >= logon_lines() && !make_room(Need::place, address)) {
    addresses_.release(id);
    addresses_.held_back(address, Clock::now());
    turned_away(Refusal::busy, address, "all lines are busy");
    refusal = std::string(kBusyNotice.substr(0, kBusyNotice.size() - 2));
    return 0;
  }
  waiting_.push_back(Waiting{id, address, &connection, presence});
  return id;
}

void ConnectionManager::heard(uint64_t ticket) {
  for (Waiting &w : waiting_)
    if (w.id == ticket) {
      w.presence.heard = true;
      w.presence.heard_at = Clock::now();
    }
}

void ConnectionManager::left(uint64_t ticket) {
  auto it = std::find_if(waiting_.begin(), waiting_.end(),
                         [ticket](const Waiting &w) { return w.id == ticket; });
  if (it == waiting_.end()) return;
  addresses_.release(it->id);
  if (!it->presence.heard) addresses_.held_back(it->address, Clock::now());
  waiting_.erase(it);
}

void ConnectionManager::admit(std::shared_ptr<Connection> connection, uint64_t ticket) {
  if (stopping_ || !host_) {
    left(ticket);
    connection->abort();
    return;
  }
  const std::string peer = connection->peer_address();
  Presence presence{
      .arrived = Clock::now(), .heard_at = Clock::now(), .exempt = addresses_.allowed(peer)};
  uint64_t id = ticket;
  auto waiting = std::find_if(waiting_.begin(), waiting_.end(),
                              [ticket](const Waiting &w) { return w.id == ticket; });
  if (ticket != 0 && waiting != waiting_.end()) {
    presence = waiting->presence;
    waiting_.erase(waiting);
  } else {
    id = next_id_++;
    if (std::optional<std::string> why = addresses_.admit(id, peer)) {
      turned_away(Refusal::per_address, peer, "too many connections logging on from the address");
      connection->send(*why + "\r\n");
      connection->close();
      return;
    }
    // Any place will do (a silent SSH handshake's too); a line is found next.
    if (!presence.exempt && logging_on() >= logon_lines()) make_room(Need::place, peer);
  }
  // Lines beyond those the core has (none, as configured) are no lines.
  auto open_line = [&] {
    int16_t l = host_->open_line();
    if (l >= 0 && static_cast<std::size_t>(l) >= lines_.size()) {
      host_->hangup(l);
      return int16_t{-1};
    }
    return l;
  };
  int16_t line = -1;
  if (ticket != 0 || presence.exempt || logging_on() < logon_lines()) {
    line = open_line();
    if (line < 0 && make_room(Need::line, peer)) line = open_line();
  }
  if (line < 0) {
    addresses_.release(id);
    addresses_.held_back(peer, Clock::now());
    turned_away(Refusal::busy, peer, "all lines are busy");
    connection->send(kBusyNotice);
    connection->close();
    return;
  }
  auto c = std::make_shared<Call>(*this, std::move(connection), io_);
  c->id = id;
  c->presence = presence;
  c->line = line;
  c->first_line = line;
  lines_[static_cast<std::size_t>(line)] = c;
  open_.push_back(c);
  host_->set_double_iac(line, c->conn->host_doubles_iac());
  c->conn->start(*c);
  if (c->conn->finds_charset())
    find_charset(*c);
  else
    host_->enter(line, logon_state_);
  arm_idle(*c);
  pump(*c);
  if (sync_clock_) sync_clock_();
}

// --- the character set, before the logon ----------------------------------

// A client that negotiates says its terminal type at once; one that does not
// (a program on a raw socket) is given this long, then taken as UTF-8
// without a probe, whose answer it would only show.
constexpr std::chrono::seconds kTypeWait{1};
// A terminal answers the probe at once; one that does not stays UTF-8.
constexpr std::chrono::seconds kProbeWait{1};

void ConnectionManager::find_charset(Call &c) {
  c.charset = Call::Finding::type;
  await_charset(c, kTypeWait);
}

void ConnectionManager::await_charset(Call &c, std::chrono::steady_clock::duration wait) {
  c.finding.expires_after(wait);
  c.finding.async_wait([keep = c.shared_from_this()](std::error_code ec) {
    if (ec || keep->charset == Call::Finding::done || keep->state != Call::State::on_line) return;
    if (keep->charset == Call::Finding::probe) keep->conn->send(CharsetProbe::kErase);
    keep->manager.charset_found(*keep, Charset::utf8);
  });
}

// A BBS terminal's name settles it; a terminal without cursor control
// ("dumb") is not asked.
void ConnectionManager::type_known(Call &c, std::string_view type) {
  if (c.line < 0) return;
  if (std::optional<Charset> named = charset_of(type)) {
    charset_found(c, *named);
    return;
  }
  if (!type.empty() && !host_->takes_ansi(c.line)) {
    charset_found(c, Charset::utf8);
    return;
  }
  c.charset = Call::Finding::probe;
  c.conn->send(CharsetProbe::kAsk);
  await_charset(c, kProbeWait);
}

// The logon begins in the caller's character set, and what he typed
// meanwhile goes to it.
void ConnectionManager::charset_found(Call &c, Charset charset) {
  auto keep = c.shared_from_this();
  c.charset = Call::Finding::done;
  c.finding.cancel();
  if (c.line < 0 || c.state != Call::State::on_line) return;
  if (sync_clock_) sync_clock_();
  host_->set_charset(c.line, charset);
  host_->enter(c.line, logon_state_);
  std::string early = std::move(c.early);
  if (!early.empty())
    received(c, early);
  else
    pump(c);
  if (sync_clock_) sync_clock_();
}

// --- a call on its line ----------------------------------------------------

void ConnectionManager::received(Call &c, std::string_view chars) {
  auto keep = c.shared_from_this();
  if (c.state != Call::State::on_line) return;
  if (sync_clock_) sync_clock_();
  auto arrived = std::chrono::steady_clock::now();
  c.last_input = arrived;
  received_[static_cast<int>(c.conn->way_in())] += chars.size();
  if (c.charset != Call::Finding::done) {
    if (c.early.size() + chars.size() <= kMostEarlyInput) c.early.append(chars);
    if (c.charset == Call::Finding::probe)
      if (std::optional<Charset> found = CharsetProbe::answer(c.early)) {
        c.conn->send(CharsetProbe::kErase);
        charset_found(c, *found);
      }
    return;
  }
  // A keystroke, not a terminal's own answer to the probe.
  c.presence.heard = true;
  c.presence.heard_at = arrived;
  uint64_t delivered = host_->figures().deliveries;
  // Hand the characters over one line at a time: an input line may end the
  // call (a logoff), and what follows it then belongs to nobody.
  std::string_view rest = chars;
  while (!rest.empty() && c.line >= 0) {
    std::size_t cr = rest.find('\r');
    std::size_t take = cr == std::string_view::npos ? rest.size() : cr + 1;
    host_->receive(c.line, rest.substr(0, take));
    rest.remove_prefix(take);
  }
  if (c.line >= 0) arm_idle(c);
  if (sync_clock_) sync_clock_();
  // Its deliveries are written by the next pass.
  if (host_->figures().deliveries != delivered && flush_posted_) spoken_.push_back(arrived);
  if (c.state == Call::State::ended) return;
  pump(c);
}

void ConnectionManager::unsent_changed(Call &c) {
  auto keep = c.shared_from_this();
  if (c.state == Call::State::ended || c.line < 0) return;
  // Only more unsent bytes (the transport's replies) can start the soft
  // bound's time, which must then be the present; a finished write only
  // lowers them.
  std::size_t now = c.conn->unsent();
  if (now > c.last_unsent && sync_clock_) sync_clock_();
  c.last_unsent = now;
  // What the host queued meanwhile waits for the next pass: sending it as
  // soon as a write completes would undo the coalescing.
  host_->output_changed(c.line);
}

// Buffers are kept while output keeps coming, so a busy line does not
// allocate (and fault in) fresh ones every round; a line that has sent
// nothing for a whole sweep and has nothing left gives them all back.
void ConnectionManager::sweep() {
  if (stopping_) return;
  bool released = false;
  for (auto &c : open_) {
    if (c->holding && !c->sent_since_sweep && c->line >= 0 && c->conn->unsent() == 0 &&
        host_->queued_bytes(c->line) == 0) {
      std::string().swap(c->out);
      host_->release_output(c->line);
      c->conn->release_buffers();
      c->holding = false;
      released = true;
    }
    c->sent_since_sweep = false;
  }
  // Freed buffers lie between live ones; without this the heap keeps their
  // pages, and a host whose callers have gone quiet stays at its peak.
  if (released) malloc_trim(0);
  sweep_timer_.expires_after(kSweepInterval);
  sweep_timer_.async_wait([this](std::error_code ec) {
    if (!ec) sweep();
  });
}

// On the host's clock, as every other countdown of a line.
void ConnectionManager::count_down(Call &c, int seconds, void (ConnectionManager::*then)(Call &)) {
  if (c.idle) host_->cancel(*c.idle);
  c.idle = host_->after(seconds, [this, weak = c.weak_from_this(), then] {
    auto keep = weak.lock();
    if (!keep || keep->state != Call::State::on_line) return;
    keep->idle.reset();
    (this->*then)(*keep);
  });
}

// Two steps: the warning, then the hang-up. Input in between starts again.
void ConnectionManager::arm_idle(Call &c) {
  if (limits_.idle_timeout <= 0 || c.state != Call::State::on_line) return;
  int lead = warning_lead(limits_.idle_timeout);
  c.warned = lead <= 0;
  count_down(c, limits_.idle_timeout - (c.warned ? 0 : lead),
             c.warned ? &ConnectionManager::idle_expired : &ConnectionManager::idle_warning);
}

void ConnectionManager::idle_warning(Call &c) {
  if (c.line < 0) return;
  if (!host_->logged_on(c.line)) {
    arm_idle(c);
    return;
  }
  int lead = warning_lead(limits_.idle_timeout);
  std::string text(kIdleWarning);
  text.replace(text.find("%s"), 2, seconds_text(lead));
  host_->tell(c.line, text);
  c.warned = true;
  count_down(c, lead, &ConnectionManager::idle_expired);
}

std::string ConnectionManager::who(const Call &c) const {
  const std::string &a = c.conn->peer_address();
  return "line " + std::to_string(c.first_line) + (a.empty() ? "" : " (" + a + ")");
}

void ConnectionManager::idle_expired(Call &c) {
  if (c.line < 0) return;
  // The logon prompts have a limit of their own.
  if (!host_->logged_on(c.line)) {
    arm_idle(c);
    return;
  }
  int16_t line = c.line;
  console_.log(who(c) + " hung up: idle");
  refused(Refusal::idle);
  drop(line, kIdle);
}

ConnectionManager::Call *ConnectionManager::call_of(int16_t line) const {
  if (line < 0 || static_cast<std::size_t>(line) >= lines_.size()) return nullptr;
  return lines_[static_cast<std::size_t>(line)].get();
}

void ConnectionManager::send_queued(Call &c, int16_t line, std::string_view extra) {
  if (!extra.empty()) host_->end_attributes(line);
  host_->take_output(line, c.out);
  // The manager's own words reach the connection in the host's form too.
  bool doubled = c.conn->host_doubles_iac();
  for (char ch : extra) {
    c.out.push_back(ch);
    if (doubled && ch == '\xff') c.out.push_back(ch);
  }
  if (!c.out.empty()) {
    sent_[static_cast<int>(c.conn->way_in())] += c.out.size();
    c.conn->send_buffer(c.out);
    c.sent_since_sweep = true;
    c.holding = true;
  }
  c.last_unsent = c.conn->unsent();
}

void ConnectionManager::output_ready(int16_t line) {
  if (line < 0 || static_cast<std::size_t>(line) >= lines_.size()) return;
  if (!is_dirty_[static_cast<std::size_t>(line)]) {
    is_dirty_[static_cast<std::size_t>(line)] = 1;
    dirty_.push_back(line);
  }
  if (flush_posted_) return;
  schedule_flush();
}

// A send costs about the same for one line as for several: a pass that
// comes soon after the last one waits for the rest of the interval, and
// after a long one (many listeners, all of them written to) for half as
// long again.
void ConnectionManager::schedule_flush() {
  flush_posted_ = true;
  std::chrono::steady_clock::duration gap = limits_.output_interval;
  if (last_pass_ > limits_.long_pass)
    gap = std::max(gap, std::min<std::chrono::steady_clock::duration>(last_pass_ / 2, kMostHeld));
  auto due = last_flush_ + gap;
  if (std::chrono::steady_clock::now() >= due) {
    asio::post(io_, [this] { flush(); });
    return;
  }
  flush_timer_.expires_at(due);
  flush_timer_.async_wait([this](std::error_code ec) {
    if (!ec) flush();
  });
}

// A round writes every line that had output when it began, in one pass or,
// when that runs long, in several; a line given more meanwhile is written
// with the rest of the round if it is still to come, else in the next.
void ConnectionManager::flush() {
  flush_posted_ = false;
  auto start = std::chrono::steady_clock::now();
  if (next_flushing_ >= flushing_.size()) {
    flushing_.clear();
    flushing_.swap(dirty_);
    next_flushing_ = 0;
  }
  auto now = start;
  while (next_flushing_ < flushing_.size()) {
    int16_t l = flushing_[next_flushing_++];
    is_dirty_[static_cast<std::size_t>(l)] = 0;
    if (auto c = lines_[static_cast<std::size_t>(l)]) pump(*c);
    if (next_flushing_ % kSendsPerLook == 0) {
      now = std::chrono::steady_clock::now();
      if (now - start > limits_.long_pass) break;
    }
  }
  if (next_flushing_ % kSendsPerLook != 0) now = std::chrono::steady_clock::now();
  last_flush_ = now;
  last_pass_ = last_flush_ - start;
  // Lines given output while the round went on have waited for its end.
  if (!flush_posted_ && (next_flushing_ < flushing_.size() || !dirty_.empty())) schedule_flush();
  if (next_flushing_ < flushing_.size()) return;
  for (auto arrived : spoken_)
    delivery_time_.observe(std::chrono::duration<double>(last_flush_ - arrived).count());
  spoken_.clear();
}

std::size_t ConnectionManager::unsent(int16_t line) const {
  Call *c = call_of(line);
  return c ? c->conn->unsent() : 0;
}

void ConnectionManager::set_reading(int16_t line, bool on) {
  if (Call *c = call_of(line)) c->conn->set_reading(on);
}

// Moving the host's queue into the connection leaves the line's unsent
// bytes as they were: the output policy has nothing new to judge.
void ConnectionManager::pump(Call &c) {
  if (c.state == Call::State::ended || c.line < 0) return;
  send_queued(c, c.line);
}

// --- the end of a call -----------------------------------------------------

void ConnectionManager::end(Call &c, Ending how, std::string_view last_words) {
  if (c.state == Call::State::ended) return;
  auto keep = c.shared_from_this();
  if (c.line >= 0) {
    int16_t l = c.line;
    if (how == Ending::farewell) send_queued(c, l, last_words);
    lines_[static_cast<std::size_t>(l)] = nullptr;
    c.line = -1;
    host_->hangup(l);
  }
  if (how == Ending::farewell)
    start_closing(c);
  else
    finish(c);
}

void ConnectionManager::start_closing(Call &c) {
  if (c.state == Call::State::ended) return;
  c.state = Call::State::closing;
  if (c.idle) host_->cancel(*std::exchange(c.idle, std::nullopt));
  c.grace.expires_after(kCloseGrace);
  c.grace.async_wait([keep = c.shared_from_this()](std::error_code ec) {
    if (!ec) keep->manager.finish(*keep);
  });
  c.conn->close();
}

void ConnectionManager::finish(Call &c) {
  if (c.state == Call::State::ended) return;
  auto keep = c.shared_from_this();
  c.state = Call::State::ended;
  if (c.line >= 0) lines_[static_cast<std::size_t>(c.line)] = nullptr;
  c.line = -1;
  c.grace.cancel();
  c.finding.cancel();
  if (c.idle) host_->cancel(*std::exchange(c.idle, std::nullopt));
  c.conn->abort();
  addresses_.release(c.id);
  if (!c.presence.heard && !c.presence.exempt)
    addresses_.held_back(c.conn->peer_address(), Clock::now());
  console_.log(who(c) + " disconnected");
  open_.erase(std::remove(open_.begin(), open_.end(), keep), open_.end());
  if (stopping_ && open_.empty() && all_closed_) {
    auto done = std::move(all_closed_);
    all_closed_ = nullptr;
    if (grace_timer_) grace_timer_->cancel();
    done();
  }
}

// The core has freed the line already.
void ConnectionManager::close_line(int16_t line, Farewell farewell) {
  Call *found = call_of(line);
  if (!found) return;
  auto c = found->shared_from_this();
  if (farewell == Farewell::drop_unsent) {
    lines_[static_cast<std::size_t>(line)] = nullptr;
    c->line = -1;
    end(*c, Ending::cut);
    return;
  }
  send_queued(*c, line);
  lines_[static_cast<std::size_t>(line)] = nullptr;
  c->line = -1;
  c->state = Call::State::closing;
  // Closed from the loop, not from inside the core's call.
  asio::post(io_, [this, c] { start_closing(*c); });
}

std::vector<ConnectionManager::LineView> ConnectionManager::lines_in_use() const {
  std::vector<LineView> out;
  auto now = std::chrono::steady_clock::now();
  for (const auto &c : lines_) {
    if (!c || c->line < 0) continue;
    LineView v;
    v.line = c->line;
    v.way_in = c->conn->way_in();
    v.idle_seconds = std::chrono::duration<double>(now - c->last_input).count();
    v.unsent_bytes = host_->queued_bytes(c->line) + c->conn->unsent();
    out.push_back(v);
  }
  return out;
}

uint64_t ConnectionManager::connection_id(int16_t line) const {
  Call *c = call_of(line);
  return c ? c->id : 0;
}

std::string ConnectionManager::peer_address(int16_t line) const {
  Call *c = call_of(line);
  return c ? c->conn->peer_address() : std::string();
}

Arrival ConnectionManager::arrival(int16_t line) const {
  Call *c = call_of(line);
  return c ? c->conn->arrival() : Arrival{};
}

void ConnectionManager::drop(int16_t line, std::string_view notice) {
  if (Call *c = call_of(line)) end(*c, Ending::farewell, notice);
}

void ConnectionManager::close_all(std::string_view farewell, std::chrono::milliseconds grace,
                                  std::function<void()> done) {
  stopping_ = true;
  all_closed_ = std::move(done);
  auto waiting = std::move(waiting_);
  waiting_.clear();
  for (Waiting &w : waiting) addresses_.release(w.id);
  // The lines stay as they are: the host shuts down after this.
  auto open = open_;
  for (auto &c : open) {
    if (c->line >= 0) send_queued(*c, c->line, farewell);
    start_closing(*c);
  }
  if (open_.empty()) {
    if (auto d = std::move(all_closed_)) {
      all_closed_ = nullptr;
      d();
    }
    return;
  }
  grace_timer_ = std::make_unique<asio::steady_timer>(io_, grace);
  grace_timer_->async_wait([this](std::error_code ec) {
    if (ec) return;
    auto still_open = open_;
    for (auto &c : still_open) finish(*c);
  });
}

}  // namespace torvanex::server
