// Reads and checks the TOML configuration: every key known, every value of
// the right type and range, or one error line that names the key.
#include "torvanex/server/program/config.h"

#include <arpa/inet.h>
#include <toml++/toml.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string_view>

#include "torvanex/core/limits.h"
#include "torvanex/server/ways_in/address_limits.h"

namespace torvanex::server {
namespace {

[[noreturn]] void fail(const std::string &key, const std::string &what) {
  throw ConfigError("configuration: " + key + ": " + what);
}

const toml::table &as_table(const toml::node &node, const std::string &key) {
  const toml::table *t = node.as_table();
  if (!t) fail(key, "expected a table");
  return *t;
}

// Edits (insert, delete, change, swap two neighbours) from a to b, letter
// case ignored.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  auto low = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t change = low(a[i - 1]) == low(b[j - 1]) ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
      if (i > 1 && j > 1 && low(a[i - 1]) == low(b[j - 2]) && low(a[i - 2]) == low(b[j - 1]))
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

void only_keys(const toml::table &table, const std::string &prefix,
               std::initializer_list<std::string_view> known) {
  for (auto &&[k, v] : table) {
    bool found = false;
    for (std::string_view name : known) found = found || k.str() == name;
    if (found) continue;
    // A slip of a letter or two names the key meant; anything further off
    // would only mislead.
    std::string_view nearest;
    std::size_t best = std::max<std::size_t>(2, k.str().size() / 3) + 1;
    for (std::string_view name : known) {
      std::size_t d = edit_distance(k.str(), name);
      if (d < best) {
        best = d;
        nearest = name;
      }
    }
    std::string hint =
        nearest.empty() ? "" : " (did you mean \"" + prefix + std::string(nearest) + "\"?)";
    fail(prefix + std::string(k.str()), "unknown key" + hint);
  }
}

int64_t integer(const toml::node &node, const std::string &key, int64_t lo, int64_t hi) {
  const auto *v = node.as_integer();
  if (!v) fail(key, "expected an integer");
  int64_t n = v->get();
  if (n < lo || n > hi)
    fail(key, "must be from " + std::to_string(lo) + " to " + std::to_string(hi));
  return n;
}

double number(const toml::node &node, const std::string &key, double lo, double hi) {
  double d = 0;
  if (const auto *i = node.as_integer())
    d = static_cast<double>(i->get());
  else if (const auto *f = node.as_floating_point())
    d = f->get();
  else
    fail(key, "expected a number");
  if (!(d >= lo && d <= hi))
    fail(key, "must be from " + std::to_string(lo) + " to " + std::to_string(hi));
  return d;
}

std::string text(const toml::node &node, const std::string &key) {
  const auto *s = node.as_string();
  if (!s) fail(key, "expected a string");
  return s->get();
}

std::vector<std::string> texts(const toml::node &node, const std::string &key) {
  const toml::array *a = node.as_array();
  if (!a) fail(key, "expected an array of strings");
  std::vector<std::string> out;
  for (std::size_t i = 0; i < a->size(); ++i)
    out.push_back(text((*a)[i], key + "[" + std::to_string(i) + "]"));
  return out;
}

std::filesystem::path resolve(const std::filesystem::path &p, const std::filesystem::path &base) {
  return (p.is_absolute() ? p : base / p).lexically_normal();
}

void read_server(const toml::table &t, ServerConfig &c, const std::filesystem::path &base) {
  only_keys(t, "server.", {"listen", "port", "lines", "data_dir", "clock_speed", "user"});
  if (auto n = t.get("listen")) c.listen = text(*n, "server.listen");
  if (auto n = t.get("port")) c.port = static_cast<int>(integer(*n, "server.port", 0, 65535));
  if (auto n = t.get("lines"))
    c.lines = static_cast<int>(integer(*n, "server.lines", 1, HOST_MAX_LINES));
  if (auto n = t.get("data_dir")) {
    std::string dir = text(*n, "server.data_dir");
    if (dir.empty()) fail("server.data_dir", "must not be empty");
    c.data_dir = resolve(dir, base);
  }
  if (auto n = t.get("clock_speed")) c.clock_speed = number(*n, "server.clock_speed", 0.001, 10000);
  if (auto n = t.get("user")) c.user = text(*n, "server.user");
}

// The ways in. [server] listen and port are telnet's older names, still read.
void read_front_end(const toml::table &t, const std::string &name, FrontEndConfig &f) {
  if (auto n = t.get("enabled")) {
    const auto *b = n->as_boolean();
    if (!b) fail(name + ".enabled", "expected true or false");
    f.enabled = b->get();
  }
  if (auto n = t.get("listen")) f.listen = text(*n, name + ".listen");
  if (auto n = t.get("port")) f.port = static_cast<int>(integer(*n, name + ".port", 0, 65535));
}

void read_front_ends(const toml::table &root, ServerConfig &c, const std::filesystem::path &base) {
  if (auto n = root.get("telnet")) {
    const toml::table &t = as_table(*n, "telnet");
    const toml::table *server = root.get("server") ? root.get("server")->as_table() : nullptr;
    for (const char *key : {"listen", "port"})
      if (server && server->get(key) && t.get(key))
        fail(std::string("server.") + key,
             std::string("telnet's ") + key + " is set in [telnet]; remove it from [server]");
    only_keys(t, "telnet.", {"enabled", "listen", "port"});
    FrontEndConfig f{c.telnet, c.listen, c.port};
    read_front_end(t, "telnet", f);
    c.telnet = f.enabled;
    c.listen = f.listen;
    c.port = f.port;
  }
  if (auto n = root.get("ssh")) {
    const toml::table &t = as_table(*n, "ssh");
    only_keys(t, "ssh.", {"enabled", "listen", "port", "host_key"});
    read_front_end(t, "ssh", c.ssh);
    if (auto k = t.get("host_key")) {
      std::string key = text(*k, "ssh.host_key");
      if (key.empty()) fail("ssh.host_key", "must not be empty");
      c.ssh.host_key = resolve(key, base);
    }
  }
  if (auto n = root.get("web")) {
    const toml::table &t = as_table(*n, "web");
    only_keys(t, "web.", {"enabled", "listen", "port", "trusted_proxy"});
    read_front_end(t, "web", c.web);
    if (auto k = t.get("trusted_proxy")) {
      c.web.trusted_proxy = text(*k, "web.trusted_proxy");
      unsigned char bytes[16];
      const char *a = c.web.trusted_proxy.c_str();
      if (!c.web.trusted_proxy.empty() && inet_pton(AF_INET, a, bytes) != 1 &&
          inet_pton(AF_INET6, a, bytes) != 1)
        fail("web.trusted_proxy", "must be an IPv4 or IPv6 address (or empty)");
    }
  }
}

void read_forums(const toml::node &node, ServerConfig &c) {
  const toml::array *a = node.as_array();
  if (!a) fail("forums", "expected an array of tables ([[forums]])");
  for (std::size_t i = 0; i < a->size(); ++i) {
    std::string key = "forums[" + std::to_string(i) + "]";
    const toml::table &t = as_table((*a)[i], key);
    only_keys(t, key + ".", {"name", "key", "users"});
    ForumSpec f;
    auto name = t.get("name");
    if (!name) fail(key + ".name", "missing");
    f.name = text(*name, key + ".name");
    if (f.name.empty()) fail(key + ".name", "must not be empty");
    if (auto n = t.get("key")) f.key = static_cast<int>(integer(*n, key + ".key", 0, 31));
    if (auto n = t.get("users")) f.users = texts(*n, key + ".users");
    c.forums.push_back(std::move(f));
  }
}

void read_abuse_limits(const toml::table &t, ServerConfig &c) {
  auto whole = [&](const char *key, int &into, int64_t lo, int64_t hi) {
    if (auto n = t.get(key))
      into = static_cast<int>(integer(*n, std::string("limits.") + key, lo, hi));
  };
  auto real = [&](const char *key, double &into, double lo, double hi) {
    if (auto n = t.get(key)) into = number(*n, std::string("limits.") + key, lo, hi);
  };
  whole("connections_per_address", c.connections_per_address, 0, HOST_MAX_LINES);
  whole("lines_per_address", c.lines_per_address, 0, HOST_MAX_LINES);
  if (auto n = t.get("allow_addresses")) {
    c.allow_addresses = texts(*n, "limits.allow_addresses");
    for (std::size_t i = 0; i < c.allow_addresses.size(); ++i)
      if (!AddressPattern::parse(c.allow_addresses[i]))
        fail("limits.allow_addresses[" + std::to_string(i) + "]",
             "expected an address or a prefix such as 192.0.2.0/24");
  }
  whole("logon_delay", c.logon_delay, 0, 3600);
  whole("logon_delay_max", c.logon_delay_max, 0, 86400);
  whole("signups_per_hour", c.signups_per_hour, 0, 100000);
  whole("password_workers", c.password_workers, 0, 256);
  whole("password_queue", c.password_queue, 1, 100000);
  whole("flood_lines", c.flood_lines, 0, 1000);
  real("flood_per_second", c.flood_per_second, 0.01, 1000);
  real("flood_hangup_per_second", c.flood_hangup_per_second, 0.01, 100000);
  whole("flood_exempt_key", c.flood_exempt_key, 0, 31);
}

bool yes_no(const toml::node &node, const std::string &key) {
  const auto *b = node.as_boolean();
  if (!b) fail(key, "expected true or false");
  return b->get();
}

void read_screen(const toml::table &t, ServerConfig &c) {
  only_keys(t, "screen.", {"wrap", "bells"});
  if (auto n = t.get("wrap")) c.wrap = yes_no(*n, "screen.wrap");
  if (auto n = t.get("bells")) c.bells = yes_no(*n, "screen.bells");
}

void read_callers(const toml::table &t, ServerConfig &c) {
  only_keys(t, "callers.", {"system_name", "min_password"});
  if (auto n = t.get("system_name")) {
    c.system_name = text(*n, "callers.system_name");
    if (c.system_name.empty() || c.system_name.size() > 60)
      fail("callers.system_name", "must have 1 to 60 characters");
    for (unsigned char ch : c.system_name)
      if (ch < 32 || ch == 127) fail("callers.system_name", "must not hold control characters");
  }
  if (auto n = t.get("min_password"))
    c.min_password = static_cast<int>(integer(*n, "callers.min_password", 1, static_cast<int64_t>(kPasswordMax)));
}

void read_file(const toml::table &root, ServerConfig &c, const std::filesystem::path &base) {
  only_keys(root, "",
            {"server", "telnet", "ssh", "web", "messages", "modules", "forums", "profanity",
             "limits", "screen", "callers", "console", "performance"});
  if (auto n = root.get("server")) read_server(as_table(*n, "server"), c, base);
  read_front_ends(root, c, base);
  if (auto n = root.get("messages")) {
    const toml::table &t = as_table(*n, "messages");
    only_keys(t, "messages.", {"sources"});
    if (auto s = t.get("sources")) c.message_sources = texts(*s, "messages.sources");
  }
  if (auto n = root.get("modules")) {
    const toml::table &t = as_table(*n, "modules");
    only_keys(t, "modules.", {"load"});
    if (auto s = t.get("load")) c.modules = texts(*s, "modules.load");
  }
  if (auto n = root.get("forums")) read_forums(*n, c);
  if (auto n = root.get("profanity")) {
    const toml::table &t = as_table(*n, "profanity");
    only_keys(t, "profanity.", {"level", "words"});
    if (auto s = t.get("level"))
      c.profanity_level = static_cast<int>(integer(*s, "profanity.level", 0, 32767));
    if (auto s = t.get("words")) c.profanity_words = texts(*s, "profanity.words");
  }
  if (auto n = root.get("console")) {
    const toml::table &t = as_table(*n, "console");
    only_keys(t, "console.", {"page_interval"});
    if (auto s = t.get("page_interval"))
      c.page_interval = number(*s, "console.page_interval", 0, 86400);
  }
  if (auto n = root.get("limits")) {
    const toml::table &t = as_table(*n, "limits");
    only_keys(
        t, "limits.",
        {"output_bytes", "output_hard_bytes", "output_seconds", "logon_timeout", "logon_attempts",
         "idle_timeout", "connections_per_address", "lines_per_address", "allow_addresses",
         "logon_delay", "logon_delay_max", "signups_per_hour", "password_workers", "password_queue",
         "flood_lines", "flood_per_second", "flood_hangup_per_second", "flood_exempt_key"});
    if (auto s = t.get("output_bytes"))
      c.output_bytes =
          static_cast<std::size_t>(integer(*s, "limits.output_bytes", 1024, int64_t{1} << 30));
    // The output policy's hard bound and the time its soft bound may be exceeded.
    if (auto s = t.get("output_hard_bytes")) {
      c.output_hard_bytes =
          static_cast<std::size_t>(integer(*s, "limits.output_hard_bytes", 1024, int64_t{1} << 30));
      if (c.output_hard_bytes < c.output_bytes)
        fail("limits.output_hard_bytes", "must be at least limits.output_bytes");
    } else {
      c.output_hard_bytes = std::max(c.output_hard_bytes, c.output_bytes);
    }
    if (auto s = t.get("output_seconds"))
      c.output_seconds = static_cast<int>(integer(*s, "limits.output_seconds", 1, 3600));
    if (auto s = t.get("logon_timeout"))
      c.logon_timeout = static_cast<int>(integer(*s, "limits.logon_timeout", 1, 86400));
    if (auto s = t.get("logon_attempts"))
      c.logon_attempts = static_cast<int>(integer(*s, "limits.logon_attempts", 1, 100));
    if (auto s = t.get("idle_timeout"))
      c.idle_timeout = static_cast<int>(integer(*s, "limits.idle_timeout", 0, 86400 * 7));
    read_abuse_limits(t, c);
  }
  if (auto n = root.get("screen")) read_screen(as_table(*n, "screen"), c);
  if (auto n = root.get("callers")) read_callers(as_table(*n, "callers"), c);
  if (auto n = root.get("performance")) {
    const toml::table &t = as_table(*n, "performance");
    only_keys(t, "performance.", {"output_interval_ms"});
    if (auto s = t.get("output_interval_ms"))
      c.output_interval_ms = static_cast<int>(integer(*s, "performance.output_interval_ms", 0, 50));
  }
}

ServerConfig defaults(const std::filesystem::path &program_dir) {
  ServerConfig c;
  Layout layout = layout_for(program_dir);
  c.data_dir = layout.data_dir;
  c.module_dir = layout.module_dir;
  c.shipped_dir = layout.shipped_dir;
  return c;
}

}  // namespace

std::filesystem::path program_dir() {
  std::array<char, 4096> buf{};
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return std::filesystem::current_path();
  return std::filesystem::path(std::string(buf.data(), static_cast<std::size_t>(n))).parent_path();
}

// Installed under /usr the configuration and state live in /etc and /var;
// under any other prefix (/usr/local, /opt/torvanex, a scratch folder) they
// live inside it, as CMake's GNUInstallDirs places them.
Layout layout_for(const std::filesystem::path &program_dir) {
  namespace fs = std::filesystem;
  Layout l;
  fs::path program = program_dir.lexically_normal();
  std::error_code ec;
#if defined(TORVANEX_BUILD_BIN_DIR) && defined(TORVANEX_SOURCE_DIR)
  if (fs::equivalent(program, TORVANEX_BUILD_BIN_DIR, ec)) {
    l.data_dir = fs::path(TORVANEX_SOURCE_DIR) / "data";
    l.module_dir = l.shipped_dir = program;
    return l;
  }
#endif
  fs::path prefix = program.parent_path();
  if (!fs::is_directory(prefix / "lib" / "torvanex", ec)) {
    // A program copied somewhere on its own keeps everything beside it.
    l.data_dir = prefix / "data";
    l.module_dir = l.shipped_dir = program;
    return l;
  }
  l.installed = true;
  l.module_dir = prefix / "lib" / "torvanex";
  l.shipped_dir = prefix / "share" / "torvanex";
  bool system = prefix == "/usr";
  l.data_dir = (system ? fs::path("/var") : prefix / "var") / "lib" / "torvanex";
  l.default_config = (system ? fs::path("/etc") : prefix / "etc") / "torvanex" / "torvanex.toml";
  return l;
}

ServerConfig load_config(const std::optional<std::filesystem::path> &given,
                         const std::filesystem::path &program_dir) {
  std::optional<std::filesystem::path> file = given;
  std::error_code ec;
  Layout layout = layout_for(program_dir);
  if (!file && layout.default_config && std::filesystem::exists(*layout.default_config, ec))
    file = layout.default_config;
  if (!file) return defaults(program_dir);
  std::filesystem::path path = std::filesystem::absolute(*file);
  std::ifstream in(path, std::ios::binary);
  if (!std::filesystem::is_regular_file(path) || !in)
    throw ConfigError("configuration: cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw ConfigError("configuration: cannot read " + path.string());
  return parse_config(text.str(), path, program_dir);
}

ServerConfig parse_config(std::string_view text, const std::filesystem::path &path,
                          const std::filesystem::path &program_dir) {
  ServerConfig c = defaults(program_dir);
  c.file = path;
  toml::table root;
  try {
    root = toml::parse(text, path.string());
  } catch (const toml::parse_error &e) {
    throw ConfigError("configuration: " + path.string() + ":" +
                      std::to_string(e.source().begin.line) + ": " + std::string(e.description()));
  }
  read_file(root, c, path.parent_path());
  return c;
}

}  // namespace torvanex::server
