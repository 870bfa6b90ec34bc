// The network front-end: accepts telnet connections, speaks the protocol
// with libtelnet, and moves bytes between the sockets and the host's lines.
#pragma once

#include <asio.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "torvanex/core/host.h"
#include "torvanex/server/console.h"
#include "torvanex/server/line_control.h"

namespace torvanex::server {

struct Connection;

class TelnetLines : public LineEvents, public LineControl {
 public:
  struct Limits {
    std::size_t output_bytes =
        kDefaultOutputLimit;  // unsent bytes above which new output hangs a line up
    int idle_timeout = 0;     // seconds without input once logged on; 0: none
  };
  TelnetLines(asio::io_context &io, MainConsole &console, Limits limits);
  ~TelnetLines() override;
  TelnetLines(const TelnetLines &) = delete;
  TelnetLines &operator=(const TelnetLines &) = delete;

  // The host exists only after its events object; new callers go to `logon_state`.
  // `after_input` runs after every batch of received characters.
  void attach(Host &host, int16_t logon_state, std::function<void()> after_input);
  // Binds and listens; throws std::system_error. Returns the real endpoint.
  asio::ip::tcp::endpoint listen(const std::string &address, int port);
  void start_accepting();
  // No more callers; every connected one gets its queued output and
  // `farewell`, then the connection closes. `done` runs once all are closed
  // or `grace` has passed, whichever comes first.
  void close_all(std::string_view farewell, std::chrono::milliseconds grace,
                 std::function<void()> done);

  // LineEvents
  void output_ready(int16_t line) override;
  void close_line(int16_t line) override;
  // LineControl
  uint64_t connection_id(int16_t line) const override;
  void drop(int16_t line, std::string_view notice) override;

  // Used by the connections themselves.
  void received(const std::shared_ptr<Connection> &c, std::size_t n);
  void write_done(const std::shared_ptr<Connection> &c, const std::error_code &ec);
  void idle_expired(const std::shared_ptr<Connection> &c);

 private:
  void accept_next();
  void admit(asio::ip::tcp::socket socket);
  void turn_away(asio::ip::tcp::socket socket);
  void flush();
  void pump(const std::shared_ptr<Connection> &c);
  void start_read(const std::shared_ptr<Connection> &c);
  void arm_idle(const std::shared_ptr<Connection> &c);
  void detach(Connection &c);
  std::shared_ptr<Connection> connection_of(int16_t line) const;  // null: none there
  // The line's queued output, then `extra`, through the telnet encoder.
  void send_queued(Connection &c, int16_t line, std::string_view extra = {});
  void report_all_closed();  // once, when stopping and the last connection is gone
  void gone(const std::shared_ptr<Connection> &c);         // the caller went away
  void begin_close(const std::shared_ptr<Connection> &c);  // write what is left, then close
  void finish(const std::shared_ptr<Connection> &c);
  std::size_t unsent(const Connection &c) const;

  asio::io_context &io_;
  MainConsole &console_;
  Limits limits_;
  asio::ip::tcp::acceptor acceptor_;
  Host *host_ = nullptr;
  int16_t logon_state_ = 0;
  std::function<void()> after_input_;
  std::vector<std::shared_ptr<Connection>> lines_;  // by line number
  std::vector<std::shared_ptr<Connection>> open_;   // every connection not yet closed
  std::vector<int16_t> dirty_;
  std::vector<char> is_dirty_;
  bool flush_posted_ = false;
  uint64_t next_id_ = 1;
  bool stopping_ = false;
  std::function<void()> all_closed_;
  std::unique_ptr<asio::steady_timer> grace_timer_;
};

}  // namespace torvanex::server
