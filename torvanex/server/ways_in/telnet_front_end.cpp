// A telnet connection is a stream connection with the telnet codec on it.
#include "torvanex/server/ways_in/telnet_front_end.h"

#include "torvanex/server/ways_in/stream_connection.h"
#include "torvanex/server/ways_in/telnet_codec.h"

namespace torvanex::server {

namespace {

// Makes each accepted socket a telnet line. Peer bytes go through the codec into one reused Input,
// whose contents are then reported as events; host bytes and negotiation gather in the wire
// buffer. The codec only appends there, so the echo and character mode setters start the write
// themselves.
class TelnetConnection final : public StreamConnection {
 public:
  // The codec keeps a reference to the base class's buffer, which is built before codec_ and
  // destroyed after it.
  explicit TelnetConnection(asio::ip::tcp::socket socket)
      : StreamConnection(std::move(socket)), codec_(wire()) {}

  WayIn way_in() const override { return WayIn::telnet; }
  bool host_doubles_iac() const override { return true; }
  bool finds_charset() const override { return true; }
  void set_echo(bool host_echoes) override {
    codec_.set_echo(host_echoes);
    write_wire();
  }
  void set_char_mode(bool on) override {
    codec_.set_char_mode(on);
    write_wire();
  }

 private:
  void opening() override { codec_.open(); }
  void encode(std::string_view bytes) override { codec_.send(bytes); }
  bool encodes_as_is() const override { return true; }  // the host doubles 0xFF
  void decode(std::string_view bytes) override {
    codec_.receive(bytes, in_);
    // Characters decoded ahead of the error in the same batch are dropped too.
    if (in_.error) {
      fail();
      return;
    }
    // Size and type are reported before typed characters, whatever their order in the batch; of
    // several sizes only the last counts.
    if (in_.window_changed && events()) events()->window_changed(in_.width, in_.height);
    if (in_.terminal_known && events()) events()->terminal_type(in_.terminal_type);
    if (!in_.chars.empty() && events()) events()->received(in_.chars);
  }

  TelnetCodec codec_;
  TelnetCodec::Input in_;
};

}  // namespace

// Both callbacks hold the manager by reference, so it must outlive their use.
TelnetFrontEnd::TelnetFrontEnd(asio::io_context &io, MainConsole &console,
                               ConnectionManager &manager)
    : listener_(io, console, manager.output_bytes(), [&manager](asio::ip::tcp::socket socket) {
        manager.admit(std::make_shared<TelnetConnection>(std::move(socket)));
      }) {
  listener_.on_turned_away([&manager](const std::string &a) { manager.turned_away_busy(a); });
}

}  // namespace torvanex::server
