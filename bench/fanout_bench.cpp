// The host core and the teleconference through the test harness, no sockets:
// a line spoken to a channel of N, a scan of N users, a private-chat keystroke.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "telecon/module/telecon.h"
#include "tests/harness/harness.h"

namespace {

using torvanex::AccountInfo;
using torvanex::testing::Harness;
using torvanex::testing::HarnessOptions;

constexpr uint32_t KEY_5 = 1u << 5;  // frees the speaker from the line limit

// N users in the main channel, line 0 first; every queue empty.
struct Channel {
  std::unique_ptr<Harness> h;
  std::vector<int16_t> users;

  // `lines`: the host's configured lines; 0: one more than the users.
  explicit Channel(int n, int lines = 0) {
    HarnessOptions o;
    o.line_count = lines > 0 ? lines : std::min(n + 1, HOST_MAX_LINES);
    // The spoken line, its reply and the prompt as the shipped texts have
    // them: each listener's row ends, and his prompt comes back after it.
    o.messages = {{6, "32767"}, {17, ": "}, {76, "\rFrom %s: %s\r"}, {77, "Message sent.\r"}};
    o.output_limit = 1 << 20;
    h = std::make_unique<Harness>(o);
    for (int i = 0; i < n; ++i) {
      AccountInfo a;
      a.name = "User" + std::to_string(i);
      if (i == 0) a.keys = KEY_5;
      users.push_back(h->join(a));
      // Arrival notices pile up on everybody already present.
      if (i % 64 == 0) h->clear_all();
    }
    h->clear_all();
  }

  // As the server's front end does: each line's queue is swapped with the
  // buffer it went out in last time.
  std::vector<std::string> spares = std::vector<std::string>(HOST_MAX_LINES);
  void drain() {
    for (int16_t line : users) {
      std::string &spare = spares[static_cast<size_t>(line)];
      h->host().take_output(line, spare);
      benchmark::DoNotOptimize(spare.data());
    }
  }
};

// Arguments: users in the channel, and the configured lines (0: one more).
void BM_ChannelFanout(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  Channel c(n, static_cast<int>(state.range(1)));
  Harness &h = *c.h;
  const int16_t speaker = c.users[0];
  torvanex::Host &host = h.host();

  h.type(speaker, "hello everybody in here");
  if (host.take_output(speaker) != "Message sent.\r\n: " ||
      host.take_output(c.users[n - 1]).find("From User0: hello everybody in here\r\n: ") ==
          std::string::npos) {
    state.SkipWithError("the spoken line did not reach the channel");
    return;
  }
  c.drain();

  for (auto _ : state) {
    h.type(speaker, "hello everybody in here");
    c.drain();
  }
  state.SetItemsProcessed(state.iterations() * (n - 1));
  state.counters["lines/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["s/delivery"] = benchmark::Counter(
      n - 1, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
// A few callers on a host of many lines cost what they cost on a small host.
BENCHMARK(BM_ChannelFanout)
    ->Args({10, 0})
    ->Args({100, 0})
    ->Args({1000, 0})
    ->Args({50, 66})
    ->Args({50, HOST_MAX_LINES})
    ->Unit(benchmark::kMicrosecond);

void BM_Scan(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  Channel c(n);
  Harness &h = *c.h;
  const int16_t viewer = c.users[0];
  torvanex::Host &host = h.host();

  h.type(viewer, "scan");
  if (host.take_output(viewer).find("User" + std::to_string(n - 1)) == std::string::npos) {
    state.SkipWithError("the scan did not list every user");
    return;
  }

  std::size_t bytes = 0;
  for (auto _ : state) {
    h.type(viewer, "scan");
    std::string listing = host.take_output(viewer);
    bytes += listing.size();
    benchmark::DoNotOptimize(listing);
  }
  state.SetItemsProcessed(state.iterations() * n);  // users listed
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_Scan)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

// One character each way between two users in a private chat, through the
// line discipline and the character routine; N-2 others sit in the channel.
void BM_ChatRoundTrip(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  Channel c(n);
  Harness &h = *c.h;
  torvanex::Host &host = h.host();
  const int16_t alice = c.users[0], bob = c.users[1];
  h.type(alice, "chat User1");
  h.type(bob, "chat User0");
  c.drain();
  h.keys(alice, "a");
  h.keys(bob, "b");
  if (h.status(alice).substate != 2 || host.take_output(bob).find('a') == std::string::npos ||
      host.take_output(alice).find('b') == std::string::npos) {
    state.SkipWithError("the private chat did not start");
    return;
  }

  int64_t round = 0;
  for (auto _ : state) {
    // Now and then a line end, as a caller would type, so the typed line
    // never reaches its limit and stops collecting characters.
    const char *a = ++round % 64 ? "a" : "a\r";
    const char *b = round % 64 ? "b" : "b\r";
    h.keys(alice, a);
    benchmark::DoNotOptimize(host.take_output(bob));
    benchmark::DoNotOptimize(host.take_output(alice));
    h.keys(bob, b);
    benchmark::DoNotOptimize(host.take_output(alice));
    benchmark::DoNotOptimize(host.take_output(bob));
  }
  if (h.status(alice).substate != 2) state.SkipWithError("the private chat ended");
  state.SetItemsProcessed(state.iterations() * 2);  // characters carried
}
BENCHMARK(BM_ChatRoundTrip)->Arg(2)->Arg(1000)->Unit(benchmark::kNanosecond);

}  // namespace
