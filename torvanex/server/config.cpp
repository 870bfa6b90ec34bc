// Reads and checks the TOML configuration: every key known, every value of
// the right type and range, or one error line that names the key.
#include "torvanex/server/config.h"

#include <toml++/toml.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string_view>

namespace torvanex::server {
namespace {

// Being noreturn, it lets the helpers below use a pointer right after testing it. A bad port reads
// "configuration: server.port: expected an integer".
[[noreturn]] void fail(const std::string &key, const std::string &what) {
  throw ConfigError("configuration: " + key + ": " + what);
}

// The reference points into the parsed tree, so it must not outlive the root table in
// parse_config.
const toml::table &as_table(const toml::node &node, const std::string &key) {
  const toml::table *t = node.as_table();
  if (!t) fail(key, "expected a table");
  return *t;
}

// Stops at the first key not in the list, compared exactly. The prefix brings its own trailing dot
// and is empty for the root, so a misspelt port is named as "server.prot". Each reader calls this
// before it takes values, and a new setting has to be added to its list as well as read.
void only_keys(const toml::table &table, const std::string &prefix,
               std::initializer_list<std::string_view> known) {
  for (auto &&[k, v] : table) {
    bool found = false;
    for (std::string_view name : known) found = found || k.str() == name;
    if (!found) fail(prefix + std::string(k.str()), "unknown key");
  }
}

// Both bounds are inclusive and are tested on the 64-bit value, so the casts to int at the callers
// lose nothing as long as hi fits an int. A float such as 80.0 is refused.
int64_t integer(const toml::node &node, const std::string &key, int64_t lo, int64_t hi) {
  const auto *v = node.as_integer();
  if (!v) fail(key, "expected an integer");
  int64_t n = v->get();
  if (n < lo || n > hi)
    fail(key, "must be from " + std::to_string(lo) + " to " + std::to_string(hi));
  return n;
}

// Whole numbers are accepted too, so clock_speed = 2 need not be written 2.0.
double number(const toml::node &node, const std::string &key, double lo, double hi) {
  double d = 0;
  if (const auto *i = node.as_integer())
    d = static_cast<double>(i->get());
  else if (const auto *f = node.as_floating_point())
    d = f->get();
  else
    fail(key, "expected a number");
  // Written as a negated "inside" test because TOML allows nan: each comparison with it is false,
  // so it is refused, while n < lo || n > hi would let it through.
  if (!(d >= lo && d <= hi))
    fail(key, "must be from " + std::to_string(lo) + " to " + std::to_string(hi));
  return d;
}

std::string text(const toml::node &node, const std::string &key) {
  const auto *s = node.as_string();
  if (!s) fail(key, "expected a string");
  return s->get();
}

// An element of the wrong type is named by its zero-based index, as in "messages.sources[2]". An
// empty array gives an empty list.
std::vector<std::string> texts(const toml::node &node, const std::string &key) {
  const toml::array *a = node.as_array();
  if (!a) fail(key, "expected an array of strings");
  std::vector<std::string> out;
  for (std::size_t i = 0; i < a->size(); ++i)
    out.push_back(text((*a)[i], key + "[" + std::to_string(i) + "]"));
  return out;
}

// Works on the path's text only and never touches the disk: "../data" with base /etc/host gives
// /etc/data whether or not it exists.
std::filesystem::path resolve(const std::filesystem::path &p, const std::filesystem::path &base) {
  return (p.is_absolute() ? p : base / p).lexically_normal();
}

// A key that is absent leaves the value already in c, which is how the defaults survive; the other
// section readers work the same way.
void read_server(const toml::table &t, ServerConfig &c, const std::filesystem::path &base) {
  only_keys(t, "server.", {"listen", "port", "lines", "data_dir", "clock_speed"});
  if (auto n = t.get("listen")) c.listen = text(*n, "server.listen");
  if (auto n = t.get("port")) c.port = static_cast<int>(integer(*n, "server.port", 0, 65535));
  if (auto n = t.get("lines"))
    c.lines = static_cast<int>(integer(*n, "server.lines", 1, HOST_MAX_LINES));
  if (auto n = t.get("data_dir")) {
    std::string dir = text(*n, "server.data_dir");
    // Joined to base, an empty string would quietly mean the configuration file's own directory.
    if (dir.empty()) fail("server.data_dir", "must not be empty");
    c.data_dir = resolve(dir, base);
  }
  if (auto n = t.get("clock_speed")) c.clock_speed = number(*n, "server.clock_speed", 0.001, 10000);
}

void read_forums(const toml::node &node, ServerConfig &c) {
  const toml::array *a = node.as_array();
  if (!a) fail("forums", "expected an array of tables ([[forums]])");
  for (std::size_t i = 0; i < a->size(); ++i) {
    std::string key = "forums[" + std::to_string(i) + "]";
    const toml::table &t = as_table((*a)[i], key);
    only_keys(t, key + ".", {"name", "key", "users"});
    ForumSpec f;
    // The name is the one key a forum must have; key and users keep the initial values of
    // ForumSpec when absent.
    auto name = t.get("name");
    if (!name) fail(key + ".name", "missing");
    f.name = text(*name, key + ".name");
    if (f.name.empty()) fail(key + ".name", "must not be empty");
    if (auto n = t.get("key")) f.key = static_cast<int>(integer(*n, key + ".key", 0, 31));
    if (auto n = t.get("users")) f.users = texts(*n, key + ".users");
    // Reached only when the whole table has passed, so forums keep the order of the file.
    c.forums.push_back(std::move(f));
  }
}

// Strictly a TOML boolean: 1 or "true" in quotes is refused.
bool yes_no(const toml::node &node, const std::string &key) {
  const auto *b = node.as_boolean();
  if (!b) fail(key, "expected true or false");
  return b->get();
}

void read_screen(const toml::table &t, ServerConfig &c) {
  only_keys(t, "screen.", {"wrap"});
  if (auto n = t.get("wrap")) c.wrap = yes_no(*n, "screen.wrap");
}

void read_callers(const toml::table &t, ServerConfig &c) {
  only_keys(t, "callers.", {"system_name", "min_password"});
  if (auto n = t.get("system_name")) {
    c.system_name = text(*n, "callers.system_name");
    if (c.system_name.empty() || c.system_name.size() > 60)
      fail("callers.system_name", "must have 1 to 60 characters");
    // The unsigned type matters: where char is signed, the bytes of non-ASCII UTF-8 letters would
    // be negative and fail the test against 32.
    for (unsigned char ch : c.system_name)
      if (ch < 32 || ch == 127) fail("callers.system_name", "must not hold control characters");
  }
  if (auto n = t.get("min_password"))
    c.min_password = static_cast<int>(integer(*n, "callers.min_password", 1, 128));
}

// Unknown top-level keys are refused first, then the sections are read in this fixed order,
// whatever their order in the file. The first problem throws, so one error is reported per run.
// Each section is optional.
void read_file(const toml::table &root, ServerConfig &c, const std::filesystem::path &base) {
  only_keys(
      root, "",
      {"server", "messages", "modules", "forums", "profanity", "limits", "screen", "callers"});
  if (auto n = root.get("server")) read_server(as_table(*n, "server"), c, base);
  if (auto n = root.get("messages")) {
    const toml::table &t = as_table(*n, "messages");
    only_keys(t, "messages.", {"sources"});
    // Stored as written; data_dir is the one setting resolved against base here.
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
  if (auto n = root.get("limits")) {
    const toml::table &t = as_table(*n, "limits");
    only_keys(t, "limits.", {"output_bytes", "logon_timeout", "logon_attempts", "idle_timeout"});
    if (auto s = t.get("output_bytes"))
      c.output_bytes =
          static_cast<std::size_t>(integer(*s, "limits.output_bytes", 1024, int64_t{1} << 30));
    if (auto s = t.get("logon_timeout"))
      c.logon_timeout = static_cast<int>(integer(*s, "limits.logon_timeout", 1, 86400));
    if (auto s = t.get("logon_attempts"))
      c.logon_attempts = static_cast<int>(integer(*s, "limits.logon_attempts", 1, 100));
    // 0 is accepted here, while the two logon limits start at 1; the upper end is 604800.
    if (auto s = t.get("idle_timeout"))
      c.idle_timeout = static_cast<int>(integer(*s, "limits.idle_timeout", 0, 86400 * 7));
  }
  if (auto n = root.get("screen")) read_screen(as_table(*n, "screen"), c);
  if (auto n = root.get("callers")) read_callers(as_table(*n, "callers"), c);
}

// With the program in /opt/host/bin, data_dir becomes /opt/host/data. The other fields keep the
// initial values of ServerConfig.
ServerConfig defaults(const std::filesystem::path &program_dir) {
  ServerConfig c;
  c.data_dir = (program_dir / ".." / "data").lexically_normal();
  return c;
}

}  // namespace

std::filesystem::path program_dir() {
  std::array<char, 4096> buf{};
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return std::filesystem::current_path();
  // readlink writes no terminating zero, so the string is built from the length it returned.
  return std::filesystem::path(std::string(buf.data(), static_cast<std::size_t>(n))).parent_path();
}

ServerConfig load_config(const std::optional<std::filesystem::path> &file,
                         const std::filesystem::path &program_dir) {
  // Giving no file is fine and yields the defaults; a file that was named but cannot be read is an
  // error.
  if (!file) return defaults(program_dir);
  // Made absolute because parse_config takes the parent directory as the base for data_dir:
  // "host.toml" started from /srv gives /srv instead of an empty path.
  std::filesystem::path path = std::filesystem::absolute(*file);
  std::ifstream in(path, std::ios::binary);
  // The type is tested as well because opening a directory as a stream can succeed on Linux.
  if (!std::filesystem::is_regular_file(path) || !in)
    throw ConfigError("configuration: cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw ConfigError("configuration: cannot read " + path.string());
  return parse_config(text.str(), path, program_dir);
}

// Does not open path, which only names the source in syntax errors and supplies the base
// directory. Empty text is valid TOML and returns the defaults.
ServerConfig parse_config(std::string_view text, const std::filesystem::path &path,
                          const std::filesystem::path &program_dir) {
  ServerConfig c = defaults(program_dir);
  toml::table root;
  try {
    root = toml::parse(text, path.string());
  } catch (const toml::parse_error &e) {
    // Turned into a ConfigError so that callers handle syntax errors and rejected values alike;
    // this one carries file and line, the others the key.
    throw ConfigError("configuration: " + path.string() + ":" +
                      std::to_string(e.source().begin.line) + ": " + std::string(e.description()));
  }
  read_file(root, c, path.parent_path());
  return c;
}

}  // namespace torvanex::server
