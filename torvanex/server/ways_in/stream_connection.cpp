// Reading and writing a stream connection on the loop: one read and one
// write in flight at most; what the host sends meanwhile waits in one buffer.
#include "torvanex/server/ways_in/stream_connection.h"

#include <utility>

#include "torvanex/core/limits.h"
#include "torvanex/server/ways_in/tcp_listener.h"

namespace torvanex::server {

StreamConnection::StreamConnection(asio::ip::tcp::socket socket)
    : socket_(std::move(socket)), peer_(numeric_address(socket_)) {}

StreamConnection::~StreamConnection() = default;

// Events are set before the first read, since read() does nothing without them. Bytes sent before
// this call go out here if no write is in flight already.
void StreamConnection::start(ConnectionEvents &events) {
  if (ended_ || closing_) return;
  events_ = &events;
  opening();
  write_wire();
  read();
}

void StreamConnection::send(std::string_view bytes) {
  if (ended_ || bytes.empty()) return;
  encode(bytes);
  write_wire();
}

// With nothing waiting, the caller's buffer becomes the next write: one
// copy less of everything the host says.
void StreamConnection::send_buffer(std::string &bytes) {
  // The swap needs an empty pending_: otherwise the older unsent bytes would land in the caller's
  // string and be cleared with it.
  if (ended_ || !encodes_as_is() || !pending_.empty()) {
    send(bytes);
    bytes.clear();
    return;
  }
  pending_.swap(bytes);
  bytes.clear();
  write_wire();
}

void StreamConnection::release_buffers() {
  // A write in flight still reads from writing_, so its memory must stay until wrote() runs.
  if (write_busy_ || !pending_.empty()) return;
  std::string().swap(writing_);
  std::string().swap(pending_);
}

void StreamConnection::set_reading(bool on) {
  // Turning reading off doesn't cancel a read in flight; its bytes are still decoded, and only the
  // next read is held back.
  reading_ = on;
  if (on) read();
}

void StreamConnection::read() {
  if (read_busy_ || !reading_ || closing_ || ended_ || !events_) return;
  read_busy_ = true;
  socket_.async_read_some(
      asio::buffer(in_),
      [self = shared_from_this()](std::error_code ec, std::size_t n) { self->got(ec, n); });
}

void StreamConnection::got(const std::error_code &ec, std::size_t n) {
  read_busy_ = false;
  if (ended_ || closing_) return;
  if (ec) {
    lost();
    return;
  }
  std::size_t before = pending_.size();
  decode(std::string_view(in_.data(), n));
  // Replies count against the caller's output like everything else.
  if (!ended_ && events_ && pending_.size() > before) events_->unsent_changed();
  // Ending may happen during decode() or the event call, so the state is checked again before more
  // I/O.
  if (ended_) return;
  write_wire();
  read();
}

void StreamConnection::write_wire() {
  if (write_busy_ || ended_ || pending_.empty()) return;
  // writing_ is empty here, so the swap leaves pending_ free to collect new output while the write
  // holds its buffer unchanged.
  writing_.swap(pending_);
  write_busy_ = true;
  asio::async_write(
      socket_, asio::buffer(writing_),
      [self = shared_from_this()](std::error_code ec, std::size_t) { self->wrote(ec); });
}

void StreamConnection::wrote(const std::error_code &ec) {
  write_busy_ = false;
  const std::size_t carried = writing_.size();
  writing_.clear();
  if (!keep_output_buffer(writing_.capacity(), carried)) std::string().swap(writing_);
  if (ended_) return;
  if (ec) {
    lost();
    return;
  }
  // After close(), each finished write leads to another until pending_ is empty; only then does
  // the socket end.
  if (closing_ && pending_.empty()) {
    end_socket();
    if (auto *e = std::exchange(events_, nullptr)) e->closed();
    return;
  }
  if (events_ && !closing_) events_->unsent_changed();
  write_wire();
}

// Queued output goes out first: with 10 bytes in flight and 5 pending, two writes finish before
// closed() is called.
void StreamConnection::close() {
  if (ended_ || closing_) return;
  closing_ = true;
  if (write_busy_ || !pending_.empty()) {
    write_wire();
    return;
  }
  // Reported from the loop, not from inside the caller's call.
  end_socket();
  if (events_)
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
      // The exchange happens when the handler runs, so an abort() in between suppresses the
      // report, and closed() comes at most once.
      if (auto *e = std::exchange(self->events_, nullptr)) e->closed();
    });
}

// Drops unsent output and never calls closed().
void StreamConnection::abort() {
  events_ = nullptr;
  end_socket();
}

void StreamConnection::lost() {
  end_socket();
  if (auto *e = std::exchange(events_, nullptr)) e->closed();
}

void StreamConnection::end_socket() {
  if (ended_) return;
  ended_ = true;
  // writing_ is left alone, as an unfinished write may still refer to it; wrote() clears it.
  pending_.clear();
  std::error_code ignore;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignore);
  socket_.close(ignore);
}

}  // namespace torvanex::server
