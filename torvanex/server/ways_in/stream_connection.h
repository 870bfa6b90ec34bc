// A Connection over a TCP socket, for transports that are a byte stream
// with a codec on it (telnet; a WebSocket after its handshake). The
// transport says how bytes are decoded and encoded; reading, writing one
// buffer at a time, closing and the unsent count are done here.
#pragma once

#include <array>
#include <asio.hpp>
#include <memory>
#include <string>
#include <string_view>

#include "torvanex/server/ways_in/front_end.h"

namespace torvanex::server {

class StreamConnection : public Connection, public std::enable_shared_from_this<StreamConnection> {
 public:
  explicit StreamConnection(asio::ip::tcp::socket socket);
  ~StreamConnection() override;

  void start(ConnectionEvents &events) override;
  const std::string &peer_address() const override { return peer_; }
  void send(std::string_view bytes) override;
  void send_buffer(std::string &bytes) override;
  std::size_t unsent() const override { return pending_.size() + writing_.size(); }
  void set_reading(bool on) override;
  void release_buffers() override;
  void close() override;
  void abort() override;

 protected:
  // The transport's first words, once the connection is started.
  virtual void opening() {}
  // Bytes from the peer: report what they carry through events() (which may
  // be null by then: check after each call) and put replies into wire().
  virtual void decode(std::string_view bytes) = 0;
  // The host's bytes, appended to wire() in the transport's form.
  virtual void encode(std::string_view bytes) = 0;
  // encode() appends the bytes as they are.
  virtual bool encodes_as_is() const { return false; }

  std::string &wire() { return pending_; }  // bytes for the next write
  ConnectionEvents *events() const { return events_; }
  void write_wire();  // starts a write of wire() unless one is in flight
  // The peer broke the protocol: the connection ends as if he had gone.
  void fail() { lost(); }

 private:
  void read();
  void got(const std::error_code &ec, std::size_t n);
  void wrote(const std::error_code &ec);
  void lost();
  void end_socket();

  asio::ip::tcp::socket socket_;
  std::string peer_;
  ConnectionEvents *events_ = nullptr;
  std::array<char, 512> in_{};
  std::string pending_;  // wire bytes waiting for the next write
  std::string writing_;  // wire bytes of the write in flight
  bool reading_ = true;
  bool read_busy_ = false;
  bool write_busy_ = false;
  bool closing_ = false;  // no more input; end once everything is written
  bool ended_ = false;
};

}  // namespace torvanex::server
