// The configuration loader on any text: toml++ and every check behind it
// either refuse with one line naming what is wrong, or give settings within
// their ranges.
#include "torvanex/server/program/config.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"

using torvanex::server::ConfigError;
using torvanex::server::ServerConfig;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view text(reinterpret_cast<const char *>(data), size);
  ServerConfig c;
  try {
    c = torvanex::server::parse_config(text, "/srv/torvanex/torvanex.toml", "/srv/torvanex/bin");
  } catch (const ConfigError &e) {
    std::string_view why = e.what();
    FUZZ_CHECK(why.substr(0, 15) == "configuration: ");
    return 0;
  }
  FUZZ_CHECK(c.telnet.port >= 0 && c.telnet.port <= 65535);
  FUZZ_CHECK(c.host.line_count >= 1 && c.host.line_count <= HOST_MAX_LINES);
  FUZZ_CHECK(c.data_dir.is_absolute());
  FUZZ_CHECK(c.clock_speed >= 0.001 && c.clock_speed <= 10000);
  FUZZ_CHECK(c.host.output_limit >= 1024 && c.host.output_hard_limit >= c.host.output_limit);
  FUZZ_CHECK(c.logon.prompt_timeout.count() >= 1 && c.logon.attempts >= 1 &&
             c.calls.idle_timeout >= 0);
  for (const auto &f : c.host.forums) FUZZ_CHECK(!f.name.empty() && f.key >= 0 && f.key <= 31);
  return 0;
}
