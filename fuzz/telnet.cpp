// The telnet input path from a caller's bytes to input lines: the real
// libtelnet behind the codec, its end-of-line decoding and protocol guards,
// the host core's line discipline (echo, editing, control characters) and
// the logon's prompts (name, password, sign-up), with the host's answers
// sent back through the codec. An input is the caller's bytes, fed in
// batches of changing size, as reads from a socket would split them.
//
// The password checks are stopped before the call, so none ever runs (the
// logon answers as when the checks are all busy): every prompt before one
// is reached, and a run stays fast and repeatable.
//
// Promises: once the codec ends the call nothing more is decoded, and what
// the host sends never holds a lone IAC that would read as a command.
#include <stdlib.h>

#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "torvanex/accounts/accounts.h"
#include "torvanex/core/host.h"
#include "torvanex/server/operations/account_work.h"
#include "torvanex/server/operations/console.h"
#include "torvanex/server/operations/password_checks.h"
#include "torvanex/server/screens/logon.h"
#include "torvanex/server/ways_in/address_limits.h"
#include "torvanex/server/ways_in/line_control.h"
#include "torvanex/server/ways_in/telnet_codec.h"

namespace fs = std::filesystem;
using namespace torvanex;
using namespace torvanex::server;

namespace {

struct Lines : LineEvents, LineControl {
  Host *host = nullptr;
  bool closed = false;
  void output_ready(int16_t) override {}
  void close_line(int16_t, Farewell) override { closed = true; }
  uint64_t connection_id(int16_t line) const override {
    return host && host->line_in_use(line) ? 1 : 0;
  }
  std::string peer_address(int16_t) const override { return "192.0.2.1"; }
  void drop(int16_t line, std::string_view) override {
    host->hangup(line);
    closed = true;
  }
};

// One folder and accounts database for the whole run, with one account,
// so that a known name and an unknown one both take their way.
struct Shared {
  Shared() {
    std::string t = (fs::temp_directory_path() / "torvanex-fuzz-XXXXXX").string();
    if (!mkdtemp(t.data())) std::abort();
    dir = t;
    std::string error;
    store = AccountStore::open(dir / "accounts.db", error);
    FUZZ_CHECK(store != nullptr);
    AccountRow alice;
    alice.name = "Alice";
    FUZZ_CHECK(store->add(alice, "Alice-secret", error));
    log = std::fopen("/dev/null", "w");
    checks.stop();
  }
  ~Shared() {
    store.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
    std::fclose(log);
  }
  fs::path dir;
  std::unique_ptr<AccountStore> store;
  std::FILE *log = nullptr;
  PasswordChecks checks{1, 1};  // stopped at once: no check ever runs
};

// No lone IAC: every 255 is doubled.
bool escaped(std::string_view wire_text) {
  for (std::size_t i = 0; i < wire_text.size(); ++i) {
    if (static_cast<unsigned char>(wire_text[i]) != 0xFF) continue;
    if (i + 1 == wire_text.size() || static_cast<unsigned char>(wire_text[i + 1]) != 0xFF)
      return false;
    ++i;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Shared shared;
  asio::io_context io;
  // Made after the loop and so gone before it: its threads are joined
  // before anything they posted could reach a loop that no longer exists.
  AccountWorkSettings work;
  work.database = shared.dir / "accounts.db";
  AccountWork accounts(work);
  AddressLimitSettings no_delays;
  no_delays.logon_delay = std::chrono::seconds(0);
  AddressLimits limits(no_delays);
  Lines lines;
  MainConsole console(shared.log, false);
  HostConfig config;
  config.line_count = 2;
  config.message_dir = shared.dir;
  Host host(config, lines, console);
  lines.host = &host;
  LogonSettings settings;
  Logon logon(host, accounts, lines, console, io, shared.checks, limits, settings);
  int16_t state = host.add_host_module(logon);
  logon.set_destination(state);

  std::string wire;
  TelnetCodec codec(wire);
  codec.open();
  int16_t line = host.open_line();
  FUZZ_CHECK(line >= 0);
  host.enter(line, state);

  static const std::size_t kBatches[] = {1, 3, 64, 7, 4096, 2, 512};
  std::string_view input(reinterpret_cast<const char *>(data), size);
  TelnetCodec::Input in;
  bool ended = false;
  std::size_t at = 0;
  for (std::size_t n = 0; at < input.size() && !lines.closed; ++n) {
    std::string_view batch = input.substr(at, kBatches[n % std::size(kBatches)]);
    at += batch.size();
    codec.receive(batch, in);
    if (ended) FUZZ_CHECK(in.error && in.chars.empty());
    if (in.error) {
      ended = true;
      continue;
    }
    if (!in.chars.empty()) host.receive(line, in.chars);
    io.poll();
    if (!host.line_in_use(line)) break;
    std::string out = host.take_output(line);
    wire.clear();
    codec.send(out);
    FUZZ_CHECK(escaped(wire));
  }
  if (host.line_in_use(line)) host.hangup(line);
  host.shutdown();
  return 0;
}
