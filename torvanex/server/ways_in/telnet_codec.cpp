// libtelnet behind the codec: the options the server offers and accepts,
// the line ends (through the decoder every way in shares), and the window
// size and terminal type reports.
#include "torvanex/server/ways_in/telnet_codec.h"

#include <libtelnet.h>

namespace torvanex::server {

namespace {

const telnet_telopt_t kTelopts[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_NAWS, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_TTYPE, TELNET_WONT, TELNET_DO},
    {-1, 0, 0},
};

constexpr std::size_t kTerminalTypeMax = 40;

// The two ways a peer starts compressing what it sends (MCCP versions 1 and 2).
constexpr unsigned char kCompress1 = 85;
constexpr unsigned char kCompress2 = TELNET_TELOPT_COMPRESS2;

}  // namespace

void TelnetCodec::Free::operator()(telnet_t *t) const {
  telnet_free(t);
}

TelnetCodec::TelnetCodec(std::string &wire)
    : wire_(wire), telnet_(telnet_init(kTelopts, &TelnetCodec::on_event, 0, this)) {}

TelnetCodec::~TelnetCodec() = default;

void TelnetCodec::open() {
  telnet_negotiate(telnet_.get(), TELNET_WILL, TELNET_TELOPT_ECHO);
  telnet_negotiate(telnet_.get(), TELNET_WILL, TELNET_TELOPT_SGA);
  telnet_negotiate(telnet_.get(), TELNET_DO, TELNET_TELOPT_SGA);
  telnet_negotiate(telnet_.get(), TELNET_DO, TELNET_TELOPT_NAWS);
  telnet_negotiate(telnet_.get(), TELNET_DO, TELNET_TELOPT_TTYPE);
}

void TelnetCodec::receive(std::string_view bytes, Input &in) {
  in = Input{};
  if (refused_) {
    in.error = true;
    return;
  }
  std::size_t usable = acceptable(bytes);
  in_ = &in;
  telnet_recv(telnet_.get(), bytes.data(), usable);
  in_ = nullptr;
  if (usable < bytes.size()) refuse(in);
}

// How much of `bytes` libtelnet may see. It would inflate whatever follows a
// peer's IAC SB COMPRESS2, negotiated or not (one small batch could make
// gigabytes of input), and it takes the rest of a subnegotiation longer than
// its buffer as typed data. So the bytes are followed through the commands
// of RFC 854 (IAC IAC is a data byte, a negotiation's option byte may be any
// value, IAC SE ends a subnegotiation), and decoding stops before the IAC SB
// that starts compression or at the byte that makes a subnegotiation too long.
std::size_t TelnetCodec::acceptable(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    auto b = static_cast<unsigned char>(bytes[i]);
    switch (scan_) {
      case Scan::DATA:
        if (b == TELNET_IAC) scan_ = Scan::IAC;
        break;
      case Scan::SUB:
        if (b == TELNET_IAC)
          scan_ = Scan::SUB_IAC;
        else if (++sub_bytes_ > kSubnegotiationMax)
          return i;
        break;
      case Scan::SUB_IAC:
        if (b == TELNET_IAC) {
          scan_ = Scan::SUB;
          if (++sub_bytes_ > kSubnegotiationMax) return i;
          break;
        }
        [[fallthrough]];  // any other command ends the subnegotiation
      case Scan::IAC:
        if (b >= TELNET_WILL && b <= TELNET_DONT)
          scan_ = Scan::OPTION;
        else if (b == TELNET_SB)
          scan_ = Scan::SUB_OPTION;
        else
          scan_ = Scan::DATA;
        break;
      case Scan::OPTION:
        scan_ = Scan::DATA;
        break;
      case Scan::SUB_OPTION:
        // The IAC SB before the option byte stays out too.
        if (b == kCompress1 || b == kCompress2) return i < 2 ? 0 : i - 2;
        scan_ = Scan::SUB;
        sub_bytes_ = 0;
        break;
    }
  }
  return bytes.size();
}

void TelnetCodec::refuse(Input &in) {
  refused_ = true;
  in.error = true;
}

void TelnetCodec::send(std::string_view bytes) {
  wire_.append(bytes);
}

void TelnetCodec::set_echo(bool host_echoes) {
  telnet_negotiate(telnet_.get(), host_echoes ? TELNET_WILL : TELNET_WONT, TELNET_TELOPT_ECHO);
}

void TelnetCodec::set_char_mode(bool on) {
  telnet_negotiate(telnet_.get(), on ? TELNET_WILL : TELNET_WONT, TELNET_TELOPT_SGA);
}

void TelnetCodec::on_event(telnet_t *, telnet_event_t *ev, void *user) {
  static_cast<TelnetCodec *>(user)->event(*ev);
}

void TelnetCodec::event(telnet_event_t &ev) {
  switch (ev.type) {
    case TELNET_EV_SEND:
      wire_.append(ev.data.buffer, ev.data.size);
      return;
    default:
      break;
  }
  // Everything else arrives only inside receive(), and nothing counts once
  // the call is refused.
  if (!in_ || refused_) return;
  Input &in = *in_;
  switch (ev.type) {
    case TELNET_EV_DATA:
      line_ends_.append(std::string_view(ev.data.buffer, ev.data.size), in.chars);
      break;
    case TELNET_EV_WILL:
      if (ev.neg.telopt == TELNET_TELOPT_TTYPE) telnet_ttype_send(telnet_.get());
      break;
    case TELNET_EV_WONT:
      // The client will not say: known to have no type.
      if (ev.neg.telopt == TELNET_TELOPT_TTYPE) {
        in.terminal_known = true;
        in.terminal_type.clear();
      }
      break;
    case TELNET_EV_TTYPE:
      if (ev.ttype.cmd == TELNET_TTYPE_IS && ev.ttype.name) {
        in.terminal_known = true;
        in.terminal_type = std::string(ev.ttype.name).substr(0, kTerminalTypeMax);
      }
      break;
    case TELNET_EV_SUBNEGOTIATION:
      if (ev.sub.telopt == TELNET_TELOPT_NAWS && ev.sub.size == 4) {
        auto b = reinterpret_cast<const unsigned char *>(ev.sub.buffer);
        in.window_changed = true;
        in.width = b[0] << 8 | b[1];
        in.height = b[2] << 8 | b[3];
      }
      break;
    case TELNET_EV_ERROR:
      in.error = true;
      break;
    case TELNET_EV_COMPRESS:
      refuse(in);  // acceptable() keeps it from happening; this is the backstop
      break;
    default:
      break;
  }
}

}  // namespace torvanex::server
