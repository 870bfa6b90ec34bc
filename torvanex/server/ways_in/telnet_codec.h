// The telnet protocol without a socket: bytes from the client become typed
// characters, the window size and the terminal type; the host's bytes
// become wire bytes. Negotiation is libtelnet's; every byte meant for the
// client, replies included, is appended to one wire buffer that the owner
// writes out and empties.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "torvanex/server/ways_in/line_ends.h"

struct telnet_t;
union telnet_event_t;

namespace torvanex::server {

class TelnetCodec {
 public:
  // Longest subnegotiation a client may send (a terminal type or a window
  // size takes a few bytes); far below what libtelnet can hold, which past
  // its buffer takes the rest of a subnegotiation as typed input.
  static constexpr std::size_t kSubnegotiationMax = 4096;

  // What one batch of client bytes carried.
  struct Input {
    std::string chars;  // typed characters; CR LF, CR NUL and a lone LF each as one CR
    bool window_changed = false;
    int width = 0, height = 0;
    bool terminal_known = false;
    std::string terminal_type;  // at most 40 bytes, as the client sent it; empty: it will not say
    // The client broke the protocol, started compression, or sent a
    // subnegotiation longer than kSubnegotiationMax: hang up. Nothing it
    // sent from that point on is decoded.
    bool error = false;
  };

  // `wire` receives every byte for the client; it must outlive the codec.
  explicit TelnetCodec(std::string &wire);
  ~TelnetCodec();
  TelnetCodec(const TelnetCodec &) = delete;
  TelnetCodec &operator=(const TelnetCodec &) = delete;

  // The server's opening offers: it echoes and suppresses go-ahead, and
  // asks for the window size and the terminal type.
  void open();
  // Decodes bytes from the client into `in` (emptied first); replies to
  // the client's negotiation go to the wire buffer.
  void receive(std::string_view bytes, Input &in);
  // The host's bytes, with every data IAC already doubled by the host (once
  // per text for all its telnet callers): they go to the wire as they are.
  void send(std::string_view bytes);
  void set_echo(bool host_echoes);
  void set_char_mode(bool on);

 private:
  struct Free {
    void operator()(telnet_t *t) const;
  };
  static void on_event(telnet_t *t, telnet_event_t *ev, void *user);
  void event(telnet_event_t &ev);

  std::size_t acceptable(std::string_view bytes);
  void refuse(Input &in);

  std::string &wire_;
  std::unique_ptr<telnet_t, Free> telnet_;
  Input *in_ = nullptr;  // during receive()
  LineEnds line_ends_;   // a CR that ends one batch takes the LF or NUL that starts the next
  // Where the command structure of the client's bytes stands, carried from
  // one batch to the next: enough to find the start of compression and to
  // measure a subnegotiation before libtelnet sees it.
  enum class Scan { DATA, IAC, OPTION, SUB_OPTION, SUB, SUB_IAC } scan_ = Scan::DATA;
  std::size_t sub_bytes_ = 0;  // of the subnegotiation under way
  bool refused_ = false;       // the call is over: nothing more is decoded
};

}  // namespace torvanex::server
