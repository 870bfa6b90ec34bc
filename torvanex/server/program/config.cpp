// Reads and checks the TOML configuration: every key known, every value of
// the right type and range, or one error line that names the key.
#include "torvanex/server/program/config.h"

#include <arpa/inet.h>
#include <toml++/toml.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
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

bool yes_no(const toml::node &node, const std::string &key) {
  const auto *b = node.as_boolean();
  if (!b) fail(key, "expected true or false");
  return b->get();
}

// The configuration's keys, one row each: its name ("section.key", or a
// section read whole such as "forums") and how its value is read into the
// setting it fills. Unknown keys are refused before any value is read.
class Rows {
 public:
  using Read = std::function<void(const toml::node &, const std::string &key)>;

  void add(std::string key, Read read) { rows_.push_back({std::move(key), std::move(read)}); }

  template <class Integer>
  void whole(std::string key, Integer &into, int64_t lo, int64_t hi) {
    add(std::move(key), [&into, lo, hi](const toml::node &n, const std::string &k) {
      into = static_cast<Integer>(integer(n, k, lo, hi));
    });
  }
  // Whole units of the duration's own (seconds, milliseconds).
  template <class Duration>
  void span(std::string key, Duration &into, int64_t lo, int64_t hi) {
    add(std::move(key), [&into, lo, hi](const toml::node &n, const std::string &k) {
      into = Duration(integer(n, k, lo, hi));
    });
  }
  void real(std::string key, double &into, double lo, double hi) {
    add(std::move(key), [&into, lo, hi](const toml::node &n, const std::string &k) {
      into = number(n, k, lo, hi);
    });
  }
  void flag(std::string key, bool &into) {
    add(std::move(key),
        [&into](const toml::node &n, const std::string &k) { into = yes_no(n, k); });
  }
  void word(std::string key, std::string &into) {
    add(std::move(key), [&into](const toml::node &n, const std::string &k) { into = text(n, k); });
  }
  void words(std::string key, std::vector<std::string> &into) {
    add(std::move(key), [&into](const toml::node &n, const std::string &k) { into = texts(n, k); });
  }
  // A path taken from the configuration file's folder when relative.
  void path(std::string key, std::filesystem::path &into, const std::filesystem::path &base) {
    add(std::move(key), [&into, base](const toml::node &n, const std::string &k) {
      std::string p = text(n, k);
      if (p.empty()) fail(k, "must not be empty");
      into = resolve(p, base);
    });
  }

  void read(const toml::table &root) const {
    std::vector<std::string> sections;
    for (const Row &r : rows_) {
      std::string section = r.key.substr(0, r.key.find('.'));
      if (std::find(sections.begin(), sections.end(), section) == sections.end())
        sections.push_back(section);
    }
    refuse_unknown(root, "", sections);
    for (const std::string &section : sections) {
      const toml::node *n = root.get(section);
      if (!n || whole_section(section)) continue;
      std::vector<std::string> keys;
      for (const Row &r : rows_)
        if (r.key.starts_with(section + ".")) keys.push_back(r.key.substr(section.size() + 1));
      refuse_unknown(as_table(*n, section), section + ".", keys);
    }
    for (const Row &r : rows_) {
      std::size_t dot = r.key.find('.');
      const toml::node *n = root.get(r.key.substr(0, dot));
      if (n && dot != std::string::npos) n = n->as_table()->get(r.key.substr(dot + 1));
      if (n) r.read(*n, r.key);
    }
  }

 private:
  struct Row {
    std::string key;
    Read read;
  };

  bool whole_section(const std::string &section) const {
    return std::any_of(rows_.begin(), rows_.end(), [&](const Row &r) { return r.key == section; });
  }

  static void refuse_unknown(const toml::table &table, const std::string &prefix,
                             const std::vector<std::string> &known) {
    for (auto &&[k, v] : table) {
      if (std::find(known.begin(), known.end(), k.str()) != known.end()) continue;
      // A slip of a letter or two names the key meant; anything further off
      // would only mislead.
      std::string_view nearest;
      std::size_t best = std::max<std::size_t>(2, k.str().size() / 3) + 1;
      for (const std::string &name : known) {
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

  std::vector<Row> rows_;
};

std::vector<ForumSpec> forums(const toml::node &node) {
  const toml::array *a = node.as_array();
  if (!a) fail("forums", "expected an array of tables ([[forums]])");
  std::vector<ForumSpec> out;
  for (std::size_t i = 0; i < a->size(); ++i) {
    std::string key = "forums[" + std::to_string(i) + "]";
    Rows rows;
    ForumSpec f;
    rows.word(key + ".name", f.name);
    rows.whole(key + ".key", f.key, 0, 31);
    rows.words(key + ".users", f.users);
    toml::table holder;
    holder.insert(key, as_table((*a)[i], key));
    rows.read(holder);
    if (!holder.get_as<toml::table>(key)->get("name")) fail(key + ".name", "missing");
    if (f.name.empty()) fail(key + ".name", "must not be empty");
    out.push_back(std::move(f));
  }
  return out;
}

// Every key of the file. A new setting is one row here, beside its
// neighbours, and the field it fills.
void declare(Rows &rows, ServerConfig &c, const toml::table &root,
             const std::filesystem::path &base) {
  // [server]; listen and port are telnet's older names, still read.
  for (const char *key : {"listen", "port"}) {
    rows.add(std::string("server.") + key, [&root, key](const toml::node &, const std::string &k) {
      const toml::table *telnet = root.get("telnet") ? root.get("telnet")->as_table() : nullptr;
      if (telnet && telnet->get(key))
        fail(k, std::string("telnet's ") + key + " is set in [telnet]; remove it from [server]");
    });
  }
  rows.word("server.listen", c.telnet.listen);
  rows.whole("server.port", c.telnet.port, 0, 65535);
  rows.whole("server.lines", c.host.line_count, 1, HOST_MAX_LINES);
  rows.path("server.data_dir", c.data_dir, base);
  rows.real("server.clock_speed", c.clock_speed, 0.001, 10000);
  rows.word("server.user", c.user);

  // The ways in.
  for (auto [name, f] : {std::pair<const char *, FrontEndConfig *>{"telnet", &c.telnet},
                         {"ssh", &c.ssh},
                         {"web", &c.web},
                         {"metrics", &c.metrics}}) {
    rows.flag(std::string(name) + ".enabled", f->enabled);
    rows.word(std::string(name) + ".listen", f->listen);
    rows.whole(std::string(name) + ".port", f->port, 0, 65535);
  }
  rows.path("ssh.host_key", c.ssh.host_key, base);
  rows.add("web.trusted_proxy", [&c](const toml::node &n, const std::string &k) {
    c.web.trusted_proxy = text(n, k);
    unsigned char bytes[16];
    const char *a = c.web.trusted_proxy.c_str();
    if (!c.web.trusted_proxy.empty() && inet_pton(AF_INET, a, bytes) != 1 &&
        inet_pton(AF_INET6, a, bytes) != 1)
      fail(k, "must be an IPv4 or IPv6 address (or empty)");
  });

  rows.words("messages.sources", c.message_sources);
  rows.words("modules.load", c.modules);
  rows.add("forums", [&c](const toml::node &n, const std::string &) { c.host.forums = forums(n); });
  rows.whole("profanity.level", c.host.profanity_level, 0, 32767);
  rows.words("profanity.words", c.host.profanity_words);
  rows.real("console.page_interval", c.page_interval, 0, 86400);

  // [limits]: the output policy (docs/sysop.md explains each), the logon,
  // what one address may hold, the password checks, flood control.
  rows.whole("limits.output_bytes", c.host.output_limit, 1024, int64_t{1} << 30);
  rows.add("limits.output_hard_bytes", [&c](const toml::node &n, const std::string &k) {
    c.host.output_hard_limit = static_cast<std::size_t>(integer(n, k, 1024, int64_t{1} << 30));
    if (c.host.output_hard_limit < c.host.output_limit)
      fail(k, "must be at least limits.output_bytes");
  });
  rows.whole("limits.output_seconds", c.host.output_seconds, 1, 3600);
  rows.span("limits.logon_timeout", c.logon.prompt_timeout, 1, 86400);
  rows.whole("limits.logon_attempts", c.logon.attempts, 1, 100);
  rows.whole("limits.idle_timeout", c.calls.idle_timeout, 0, 86400 * 7);
  rows.whole("limits.connections_per_address", c.addresses.connections_per_address, 0,
             HOST_MAX_LINES);
  rows.whole("limits.lines_per_address", c.addresses.lines_per_address, 0, HOST_MAX_LINES);
  rows.add("limits.allow_addresses", [&c](const toml::node &n, const std::string &k) {
    std::vector<std::string> given = texts(n, k);
    c.addresses.allow.clear();
    for (std::size_t i = 0; i < given.size(); ++i) {
      std::optional<AddressPattern> p = AddressPattern::parse(given[i]);
      if (!p)
        fail(k + "[" + std::to_string(i) + "]",
             "expected an address or a prefix such as 192.0.2.0/24");
      c.addresses.allow.push_back(*p);
    }
  });
  rows.span("limits.logon_delay", c.addresses.logon_delay, 0, 3600);
  rows.span("limits.logon_delay_max", c.addresses.logon_delay_max, 0, 86400);
  rows.whole("limits.signups_per_hour", c.addresses.signups_per_hour, 0, 100000);
  rows.whole("limits.password_workers", c.password_workers, 0, 256);
  rows.whole("limits.password_queue", c.password_queue, 1, 100000);
  rows.whole("limits.flood_lines", c.host.flood_lines, 0, 1000);
  rows.real("limits.flood_per_second", c.host.flood_per_second, 0.01, 1000);
  rows.real("limits.flood_hangup_per_second", c.host.flood_hangup_per_second, 0.01, 100000);
  rows.whole("limits.flood_exempt_key", c.host.flood_exempt_key, 0, 31);

  rows.flag("screen.wrap", c.host.wrap);
  rows.flag("screen.bells", c.host.bells);

  rows.add("callers.system_name", [&c](const toml::node &n, const std::string &k) {
    c.logon.system_name = text(n, k);
    if (c.logon.system_name.empty() || c.logon.system_name.size() > 60)
      fail(k, "must have 1 to 60 characters");
    for (unsigned char ch : c.logon.system_name)
      if (ch < 32 || ch == 127) fail(k, "must not hold control characters");
  });
  rows.whole("callers.min_password", c.logon.min_password, 1, static_cast<int64_t>(kPasswordMax));

  rows.span("performance.output_interval_ms", c.calls.output_interval, 0, 50);
}

void read_file(const toml::table &root, ServerConfig &c, const std::filesystem::path &base) {
  Rows rows;
  declare(rows, c, root, base);
  rows.read(root);
  // A soft bound raised above the default hard one raises the hard one
  // with it, unless the hard one is set.
  const toml::table *limits = root.get("limits") ? root.get("limits")->as_table() : nullptr;
  if (!limits || !limits->get("output_hard_bytes"))
    c.host.output_hard_limit = std::max(c.host.output_hard_limit, c.host.output_limit);
  if (metrics_on_web_port(c) && c.metrics.listen != c.web.listen)
    fail("metrics.listen",
         "shares the web front end's port, so must be web.listen (\"" + c.web.listen + "\")");
}

ServerConfig defaults(const std::filesystem::path &program_dir) {
  ServerConfig c;
  Layout layout = layout_for(program_dir);
  c.data_dir = layout.data_dir;
  c.module_dir = layout.module_dir;
  c.shipped_dir = layout.shipped_dir;
  c.host.message_dir = c.data_dir;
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
  c.host.message_dir = c.data_dir;
  return c;
}

bool metrics_on_web_port(const ServerConfig &c) {
  return c.metrics.enabled && c.web.enabled && c.web.port != 0 && c.metrics.port == c.web.port;
}

void apply(const ServeOverrides &o, ServerConfig &c) {
  if (o.listen) c.telnet.listen = c.ssh.listen = c.web.listen = *o.listen;
  if (o.port) {
    c.telnet.enabled = true;
    c.telnet.port = *o.port;
  }
  if (o.ssh_port) {
    c.ssh.enabled = true;
    c.ssh.port = *o.ssh_port;
  }
  if (o.web_port) {
    c.web.enabled = true;
    c.web.port = *o.web_port;
  }
}

}  // namespace torvanex::server
