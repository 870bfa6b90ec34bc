// Connections of every front end on the host's lines: who may log on while
// lines are scarce, a line for each caller admitted (or the busy notice),
// the host's output pumped to its connection once per loop pass, idle time,
// the end of a call whichever side ends it, and the closing of everything
// at shut-down. Transport-neutral: each front end hands its connections in
// through admit().
//
// Lines are for callers who have logged on. Connections still logging on
// (at a logon prompt on a line, or in a transport's own handshake before
// it has one, as SSH's) hold at most a share of the lines between them.
// When that share or every line is taken, a newcomer takes the place of
// the one that has waited longest without a word, once it has had a few
// seconds to speak; with none such, he hears that the lines are busy.
#pragma once

#include <asio.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "torvanex/core/host.h"
#include "torvanex/server/operations/console.h"
#include "torvanex/server/operations/metrics.h"
#include "torvanex/server/ways_in/address_limits.h"
#include "torvanex/server/ways_in/call_limits.h"
#include "torvanex/server/ways_in/front_end.h"
#include "torvanex/server/ways_in/line_control.h"

namespace torvanex::server {

// Why a call was turned away or cut off by the rules of admission and idle
// time (the core counts its own: flood, output bound). admission: it gave
// way to a newcomer, silent while logging on.
enum class Refusal { busy, per_address, admission, idle, timeout };
constexpr int kRefusals = 5;

// A connection logging on before it has a line (SSH's key exchange and
// authentication), as the admission rule sees it.
class WaitingConnection {
 public:
  virtual ~WaitingConnection() = default;
  // Another caller takes its place: it ends at once, telling the peer `why`,
  // and calls nothing of the manager from here.
  virtual void give_way(std::string_view why) = 0;
};

class ConnectionManager : public LineEvents, public LineControl {
 public:
  // `output_bytes` is the output policy's soft bound, which sizes each
  // connection's kernel send buffer. `addresses` counts the callers of each
  // address and may turn one away.
  ConnectionManager(asio::io_context &io, MainConsole &console, CallLimits limits,
                    std::size_t output_bytes, AddressLimits &addresses);
  ~ConnectionManager() override;
  ConnectionManager(const ConnectionManager &) = delete;
  ConnectionManager &operator=(const ConnectionManager &) = delete;

  std::size_t output_bytes() const { return output_bytes_; }
  // The host exists only after its events object; new callers go to
  // `logon_state`. `sync_clock` brings the host's clock to the present and
  // re-arms its timers: it runs before and after every batch of input.
  void attach(Host &host, int16_t logon_state, std::function<void()> sync_clock);
  // Connections logging on may hold this many lines at once: three in four.
  int logon_lines() const;

  // A connection that logs on before it has a line asks for its place
  // among those logging on: its ticket, or 0 when it may not have one, and
  // then `refusal` is what its peer is told before he is let go.
  uint64_t arrive(WaitingConnection &connection, const std::string &address, std::string &refusal);
  void heard(uint64_t ticket);  // a sign of life: it moved on in its handshake
  void left(uint64_t ticket);   // it ended without being admitted
  // A front end told a caller that all lines are busy itself (out of
  // descriptors): counted and logged as the manager's own refusals.
  void turned_away_busy(const std::string &address) {
    turned_away(Refusal::busy, address, "all lines are busy");
  }
  // `text` to the log, unless a line of this kind about the address went
  // there within the minute (the count of those held back is added later).
  void log_limited(const std::string &address, std::string_view kind, const std::string &text);
  // A caller from any front end: he gets a free line, or hears that all are
  // busy, or that his address has too many callers, and is let go.
  // `ticket`: his place among those logging on, from arrive().
  void admit(std::shared_ptr<Connection> connection, uint64_t ticket = 0);
  // No more callers; every connected one gets its queued output and
  // `farewell`, then the connection closes. `done` runs once all are closed
  // or `grace` has passed, whichever comes first. The front ends stop
  // accepting on their own.
  void close_all(std::string_view farewell, std::chrono::milliseconds grace,
                 std::function<void()> done);

  // --- for monitoring -------------------------------------------------------
  // Counted here or by a front end that turns a caller away itself.
  void refused(Refusal why) { ++refusals_[static_cast<int>(why)]; }
  uint64_t refusals(Refusal why) const { return refusals_[static_cast<int>(why)]; }
  // The callers' bytes, as the host gives and takes them (before and after
  // each transport's own framing).
  uint64_t bytes_sent(WayIn w) const { return sent_[static_cast<int>(w)]; }
  uint64_t bytes_received(WayIn w) const { return received_[static_cast<int>(w)]; }
  struct LineView {
    int16_t line = -1;
    WayIn way_in = WayIn::telnet;
    double idle_seconds = 0;       // since the caller last typed (or arrived)
    std::size_t unsent_bytes = 0;  // the host's queue and what the connection still holds
  };
  std::vector<LineView> lines_in_use() const;  // in line order
  // From a line's arrival to the end of the pass that wrote its last
  // delivery to every listener's connection.
  const Histogram &delivery_time() const { return delivery_time_; }

  // LineEvents
  void output_ready(int16_t line) override;
  void close_line(int16_t line, Farewell farewell) override;
  std::size_t unsent(int16_t line) const override;
  void set_reading(int16_t line, bool on) override;
  // LineControl
  uint64_t connection_id(int16_t line) const override;
  std::string peer_address(int16_t line) const override;
  Arrival arrival(int16_t line) const override;
  void drop(int16_t line, std::string_view notice) override;

 private:
  struct Call;
  struct Waiting;
  // When a connection came and when it last gave a sign of life, for the
  // choice of who gives way.
  struct Presence {
    Clock::time_point arrived;
    Clock::time_point heard_at;
    bool heard = false;
    bool exempt = false;  // from the allow list
  };
  // The one that gives way to a newcomer: a call on a line or a connection
  // still waiting for one; neither when nobody may.
  struct Place {
    Call *call = nullptr;
    std::size_t waiting = SIZE_MAX;
  };
  enum class Need { place, line };  // what the newcomer needs to be taken in
  // How a call ends. Whatever line it still has is hung up first.
  enum class Ending {
    gone,      // the connection has ended: nothing more can be written
    cut,       // what is unsent is dropped and the connection ends now
    farewell,  // the line's queued output and the last words go out first
  };

  void received(Call &c, std::string_view chars);
  void find_charset(Call &c);
  void await_charset(Call &c, std::chrono::steady_clock::duration wait);
  void type_known(Call &c, std::string_view type);
  void charset_found(Call &c, Charset charset);
  void unsent_changed(Call &c);
  void schedule_flush();
  void flush();
  void sweep();
  void pump(Call &c);
  void count_down(Call &c, int seconds, void (ConnectionManager::*then)(Call &));
  void arm_idle(Call &c);
  void idle_warning(Call &c);
  void idle_expired(Call &c);
  std::string who(const Call &c) const;  // "line 4 (192.0.2.7)", for the log
  Call *call_of(int16_t line) const;     // null: no connection there
  // The line's queued output, then `extra`, to the connection.
  void send_queued(Call &c, int16_t line, std::string_view extra = {});

  // Admission.
  int logging_on() const;  // connections still logging on, lined or not
  bool logging_on(const Call &c) const;
  Place longest_silent(Need need, Clock::time_point now) const;
  // Takes a place for a newcomer from `address`, if one may give way.
  bool make_room(Need need, const std::string &address);
  // Counted, and to the log once a minute per address and reason.
  void turned_away(Refusal why, const std::string &address, std::string_view reason);

  // The one way a call ends, and its last step.
  void end(Call &c, Ending how, std::string_view last_words = {});
  void start_closing(Call &c);
  void finish(Call &c);

  asio::io_context &io_;
  MainConsole &console_;
  CallLimits limits_;
  std::size_t output_bytes_;
  AddressLimits &addresses_;
  Host *host_ = nullptr;
  int16_t logon_state_ = 0;
  std::function<void()> sync_clock_;
  std::vector<std::shared_ptr<Call>> lines_;  // by line number
  std::vector<std::shared_ptr<Call>> open_;   // every connection not yet closed
  std::vector<Waiting> waiting_;              // logging on without a line
  std::vector<int16_t> dirty_;
  std::vector<int16_t> flushing_;  // the lines of the round under way; its buffer kept
  std::size_t next_flushing_ = 0;  // the first of them not yet written
  std::vector<char> is_dirty_;
  bool flush_posted_ = false;
  asio::steady_timer flush_timer_;
  asio::steady_timer sweep_timer_;
  std::chrono::steady_clock::time_point last_flush_{};  // when the last pass ended
  std::chrono::steady_clock::duration last_pass_{};     // and how long it took
  uint64_t next_id_ = 1;
  bool stopping_ = false;
  std::function<void()> all_closed_;
  std::unique_ptr<asio::steady_timer> grace_timer_;
  uint64_t refusals_[kRefusals] = {};
  uint64_t sent_[kWaysIn] = {};
  uint64_t received_[kWaysIn] = {};
  Histogram delivery_time_{latency_buckets()};
  // When each line spoken since the last pass arrived; the pass observes them.
  std::vector<std::chrono::steady_clock::time_point> spoken_;
};

}  // namespace torvanex::server
