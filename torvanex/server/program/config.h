// The server's configuration: the TOML file a sysop edits, or the built-in
// defaults when there is none, checked in full before anything starts.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "torvanex/core/host.h"
#include "torvanex/server/screens/logon_settings.h"
#include "torvanex/server/ways_in/address_limits.h"
#include "torvanex/server/ways_in/call_limits.h"

namespace torvanex::server {

// One line saying what is wrong, naming the key where there is one.
class ConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where the program finds what it ships with and keeps what it makes. From
// a build tree the data folder is data/ at the project root, so a clean
// rebuild keeps every account; an installed program (bin/ beside
// lib/torvanex/ and share/torvanex/) keeps it in the system's state folder.
struct Layout {
  bool installed = false;
  std::filesystem::path data_dir;
  std::filesystem::path module_dir;   // loadable modules
  std::filesystem::path shipped_dir;  // the message sources that come with the host
  // Read when no --config is given and it exists (installed hosts only).
  std::optional<std::filesystem::path> default_config;
};

Layout layout_for(const std::filesystem::path &program_dir);

// A way in: whether it is on, where it listens.
struct FrontEndConfig {
  bool enabled = false;
  std::string listen = "127.0.0.1";
  int port = 0;  // 0: any free port
  bool operator==(const FrontEndConfig &) const = default;
};

struct SshConfig : FrontEndConfig {
  SshConfig() { port = 2222; }
  std::filesystem::path host_key;  // absolute once loaded; empty: ssh_host_ed25519_key in data_dir
  bool operator==(const SshConfig &) const = default;
};

struct WebConfig : FrontEndConfig {
  WebConfig() { port = 8080; }
  std::string trusted_proxy;  // its X-Forwarded-For names the caller; empty: none
  bool operator==(const WebConfig &) const = default;
};

// The metrics page: off unless enabled, on loopback when on. Given the web
// front end's port (both on), it is served there instead of on a listener
// of its own.
struct MetricsConfig : FrontEndConfig {
  MetricsConfig() { port = 9789; }
  bool operator==(const MetricsConfig &) const = default;
};

// The host's settings as the server starts it: the core's own defaults but
// with flood control on and the Sysop's key (5) exempt from it.
inline HostConfig served_host_defaults() {
  HostConfig h;
  h.flood_lines = 5;
  h.flood_exempt_key = 5;
  return h;
}

// The per-address limits as the server starts them: the machine's own
// loopback addresses are on the allow list.
inline AddressLimitSettings served_address_defaults() {
  AddressLimitSettings a;
  for (const char *own : {"127.0.0.1", "::1"}) a.allow.push_back(*AddressPattern::parse(own));
  return a;
}

// Every setting lives once, in the part of the server that uses it: the
// host's own in `host`, the logon's in `logon`, the per-address limits in
// `addresses`, the connection manager's in `calls`; config.cpp has one row
// per key that says where its value goes.
struct ServerConfig {
  FrontEndConfig telnet{true, "127.0.0.1", 2323};
  SshConfig ssh;
  WebConfig web;
  MetricsConfig metrics;
  // Lines, forums, profanity, the output policy, flood control, the screen.
  // Its message_dir is the data folder.
  HostConfig host = served_host_defaults();
  // The logon's timeout and attempts ([limits]), the new password's least
  // length and the system's name ([callers]).
  LogonSettings logon;
  AddressLimitSettings addresses = served_address_defaults();  // [limits] per address
  CallLimits calls;  // the idle timeout ([limits]), the output interval ([performance])
  std::filesystem::path data_dir;  // absolute once loaded
  double clock_speed = 1;          // host timers run this many times faster
  std::string user;                // started as root: runs as this user once bound; empty: stays
  std::vector<std::string> message_sources{"ZEMTOK.MDF"};
  std::vector<std::string> modules{"telecon.so"};
  double page_interval = 60;          // seconds: one bell and notice per caller paging the Sysop
  std::filesystem::path module_dir;   // from the layout, not configurable
  std::filesystem::path shipped_dir;  // from the layout, not configurable
  std::optional<std::filesystem::path> file;  // the configuration read, if any

  int password_workers = 0;  // 0: one per hardware thread, at most 16
  int password_queue = 32;
  // Whole, so a test can hold the documented defaults against these.
  bool operator==(const ServerConfig &) const = default;
};

// What `serve --listen/--port/--ssh-port/--web-port` change for one start.
// A port given for SSH or the web turns that way in on.
struct ServeOverrides {
  std::optional<std::string> listen;  // every way in
  std::optional<int> port;            // telnet's
  std::optional<int> ssh_port;
  std::optional<int> web_port;
};
void apply(const ServeOverrides &overrides, ServerConfig &config);

// The web front end's listener serves the metrics page too.
bool metrics_on_web_port(const ServerConfig &c);

// The folder the running program lies in.
std::filesystem::path program_dir();

// Reads `file`, or the layout's default configuration when there is one,
// or returns the defaults. Relative paths in a file are taken from the
// file's folder; the default data folder is the layout's. Throws ConfigError.
ServerConfig load_config(const std::optional<std::filesystem::path> &file,
                         const std::filesystem::path &program_dir);
// The same checks over text already read; `path` names it in errors and
// gives the folder that relative paths are taken from.
ServerConfig parse_config(std::string_view text, const std::filesystem::path &path,
                          const std::filesystem::path &program_dir);

}  // namespace torvanex::server
