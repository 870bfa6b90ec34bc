// The one interface between the connection manager and the ways in to the
// host (telnet, and any other transport). Each way in implements Connection
// for its callers; the manager implements ConnectionEvents for each of them,
// maps connections to lines, and applies the same rules to all of them: the
// output policy, idle time, closing, the busy notice.
//
// A connection gives the host typed characters, its window size and
// terminal type once it learns them, the peer's address and its end; it
// takes the host's bytes to carry, and echo and character mode where the
// transport has such a thing. Everything runs on the event loop's thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace torvanex::server {

// What a caller beyond the last line hears before the connection closes.
constexpr std::string_view kBusyNotice = "All lines are busy. Please call again later.\r\n";

// The ways in, for the sysop's view of his lines.
enum class WayIn { telnet, ssh, web };
constexpr int kWaysIn = 3;
constexpr const char *way_in_name(WayIn w) {
  return w == WayIn::telnet ? "telnet" : w == WayIn::ssh ? "ssh" : "web";
}

// What a transport settled with the caller before he had a line; the logon
// starts from it.
struct Arrival {
  enum class Kind { prompt, account, sign_up };
  Kind kind = Kind::prompt;  // prompt: the logon asks for a name and a password
  std::string name;          // account: the one the transport authenticated him as
};

// Implemented by the connection manager, one object per connection. A
// connection calls these from its own completion handlers only, never from
// inside one of its member functions that the manager called, so the
// manager may act on a connection at once (close it, abort it) in any of
// them.
class ConnectionEvents {
 public:
  virtual ~ConnectionEvents() = default;
  // Characters as typed, decoded from the transport: CR ends a line (the
  // transport turns its own line ends into one CR). Never empty: protocol
  // traffic alone (a keepalive) is no sign of life.
  virtual void received(std::string_view chars) = 0;
  virtual void window_changed(int columns, int rows) = 0;
  // Empty: the caller's client will not say.
  virtual void terminal_type(std::string_view type) = 0;
  // unsent() changed by the connection's own doing: bytes went out, or it
  // queued protocol replies of its own.
  virtual void unsent_changed() = 0;
  // The connection has ended: the peer went away, the transport failed, or
  // a close() finished. Nothing follows it.
  virtual void closed() = 0;
};

class Connection {
 public:
  virtual ~Connection() = default;

  // Events go to `events` from now until closed() or abort(). Before it,
  // send() and close() already work: that is how a caller beyond the last
  // line hears that all are busy, with no event ever reported.
  virtual void start(ConnectionEvents &events) = 0;
  // The peer's numeric address (no port), for limits and the log.
  virtual const std::string &peer_address() const = 0;
  virtual WayIn way_in() const = 0;
  virtual Arrival arrival() const { return {}; }

  // The host's bytes, in the order given: CR LF line ends, anything else as
  // it is. The transport encodes them and writes as soon as it can.
  virtual void send(std::string_view bytes) = 0;
  // The same from a buffer the caller is done with, which comes back empty:
  // a transport that writes the host's bytes as they are may take the
  // buffer itself instead of copying it.
  virtual void send_buffer(std::string &bytes) {
    send(bytes);
    bytes.clear();
  }
  // True for a transport that reads the byte 0xFF as a command (telnet's
  // IAC): the host then doubles every 0xFF of its bytes before send(), once
  // for each text whoever its listeners are, and the transport writes them
  // as they come.
  virtual bool host_doubles_iac() const { return false; }
  // True for a transport whose callers' terminals may show CP437 (telnet):
  // the logon waits until the character set is found from the terminal
  // type or the terminal's answer to a probe. Others are UTF-8.
  virtual bool finds_charset() const { return false; }
  // Nothing is unsent and nothing has come for a while: buffers kept for the
  // next write go back to the heap.
  virtual void release_buffers() {}
  // Every byte the connection still holds for the peer: encoded output,
  // its own protocol replies, and the write in flight. The output policy
  // counts these together with the host's queue for the line.
  virtual std::size_t unsent() const = 0;
  // Off: no more received() until it is on again (the caller is not
  // reading his output). A read already under way may still report.
  virtual void set_reading(bool on) = 0;

  // Whether the host echoes what the caller types, and whether characters
  // travel one by one; transports without such a setting ignore them.
  virtual void set_echo(bool /*host_echoes*/) {}
  virtual void set_char_mode(bool /*on*/) {}

  // No more input; what is unsent goes out, then the connection ends and
  // reports closed().
  virtual void close() = 0;
  // Ends the connection at once, dropping what is unsent; no event follows.
  virtual void abort() = 0;
};

}  // namespace torvanex::server
