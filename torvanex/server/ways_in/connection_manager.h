// Connections of every front end on the host's lines: a line for each new
// caller (or the busy notice), the host's output pumped to its connection
// once per loop pass, idle time, hang-ups in both directions and the
// closing of everything at shut-down. Transport-neutral: each front end
// hands its connections in through admit().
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
#include "torvanex/server/ways_in/address_limits.h"
#include "torvanex/server/ways_in/front_end.h"
#include "torvanex/server/ways_in/line_control.h"

namespace torvanex::server {

class ConnectionManager : public LineEvents, public LineControl {
 public:
  struct Limits {
    // The output policy's soft bound, which sizes each connection's kernel send buffer.
    std::size_t output_bytes = kDefaultOutputLimit;
    int idle_timeout = 0;  // seconds without input once logged on; 0: none
    // While the loop is busy, output for other lines goes out at most this
    // often, so that lines spoken close together share one write to each
    // listener; after a quiet spell it goes at once. 0: every pass.
    std::chrono::microseconds output_interval{0};
  };
  // `addresses` counts the callers of each address and may turn one away.
  ConnectionManager(asio::io_context &io, MainConsole &console, Limits limits,
                    AddressLimits &addresses);
  ~ConnectionManager() override;
  ConnectionManager(const ConnectionManager &) = delete;
  ConnectionManager &operator=(const ConnectionManager &) = delete;

  const Limits &limits() const { return limits_; }
  // The host exists only after its events object; new callers go to
  // `logon_state`. `sync_clock` brings the host's clock to the present and
  // re-arms its timers: it runs before and after every batch of input.
  void attach(Host &host, int16_t logon_state, std::function<void()> sync_clock);
  // A new caller from any front end: he gets a free line, or hears that
  // all are busy, or that his address has too many callers, and is let go.
  void admit(std::shared_ptr<Connection> connection);
  // No more callers; every connected one gets its queued output and
  // `farewell`, then the connection closes. `done` runs once all are closed
  // or `grace` has passed, whichever comes first. The front ends stop
  // accepting on their own.
  void close_all(std::string_view farewell, std::chrono::milliseconds grace,
                 std::function<void()> done);

  // LineEvents
  void output_ready(int16_t line) override;
  void close_line(int16_t line, bool last_words) override;
  std::size_t unsent(int16_t line) const override;
  void set_reading(int16_t line, bool on) override;
  // LineControl
  uint64_t connection_id(int16_t line) const override;
  std::string peer_address(int16_t line) const override;
  Arrival arrival(int16_t line) const override;
  void drop(int16_t line, std::string_view notice) override;

 private:
  struct Call;

  void received(Call &c, std::string_view chars);
  void unsent_changed(Call &c);
  void closed(Call &c);
  void idle_expired(Call &c);
  void flush();
  void sweep();
  void pump(Call &c);
  void arm_idle(Call &c);
  void idle_warning(Call &c);
  std::string who(const Call &c) const;  // "line 4 (192.0.2.7)", for the log
  void detach(Call &c);
  Call *call_of(int16_t line) const;  // null: no connection there
  // The line's queued output, then `extra`, to the connection.
  void send_queued(Call &c, int16_t line, std::string_view extra = {});
  void report_all_closed();   // once, when stopping and the last connection is gone
  void gone(Call &c);         // the caller went away
  void begin_close(Call &c);  // write what is left, then close
  void finish(Call &c);

  asio::io_context &io_;
  MainConsole &console_;
  Limits limits_;
  AddressLimits &addresses_;
  Host *host_ = nullptr;
  int16_t logon_state_ = 0;
  std::function<void()> sync_clock_;
  std::vector<std::shared_ptr<Call>> lines_;  // by line number
  std::vector<std::shared_ptr<Call>> open_;   // every connection not yet closed
  std::vector<int16_t> dirty_;
  std::vector<int16_t> flushing_;  // the lines of the pass under way; its buffer kept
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
};

}  // namespace torvanex::server
