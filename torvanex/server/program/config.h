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

// A way in besides telnet: where it listens, when it is on at all.
struct FrontEndConfig {
  bool enabled = false;
  std::string listen = "127.0.0.1";
  int port = 0;  // 0: any free port
};

struct SshConfig : FrontEndConfig {
  SshConfig() { port = 2222; }
  std::filesystem::path host_key;  // absolute once loaded; empty: ssh_host_ed25519_key in data_dir
};

struct WebConfig : FrontEndConfig {
  WebConfig() { port = 8080; }
  std::string trusted_proxy;  // its X-Forwarded-For names the caller; empty: none
};

// The metrics page: off unless enabled, on loopback when on. The web front
// end's port (both on, the same port and address) serves it there instead
// of a listener of its own.
struct MetricsConfig : FrontEndConfig {
  MetricsConfig() { port = 9789; }
};

struct ServerConfig {
  bool telnet = true;                // [telnet] enabled
  std::string listen = "127.0.0.1";  // telnet's
  int port = 2323;                   // telnet's; 0: any free port
  SshConfig ssh;
  WebConfig web;
  MetricsConfig metrics;
  int lines = 16;
  std::filesystem::path data_dir;  // absolute once loaded
  double clock_speed = 1;          // host timers run this many times faster
  std::string user;                // started as root: runs as this user once bound; empty: stays
  std::vector<std::string> message_sources{"ZEMTOK.MDF"};
  std::vector<std::string> modules{"telecon.so"};
  std::vector<ForumSpec> forums;
  int profanity_level = 0;
  std::vector<std::string> profanity_words;
  // The output policy (see HostConfig): the soft bound, the hard bound, and
  // how long the soft bound may be exceeded without a break.
  std::size_t output_bytes = kDefaultOutputLimit;
  std::size_t output_hard_bytes = kDefaultOutputHardLimit;
  int output_seconds = static_cast<int>(kDefaultOutputSeconds);
  int logon_timeout = 120;  // seconds at one logon prompt
  int logon_attempts = 3;
  int idle_timeout = 900;             // seconds without input once logged on; 0: none
  double page_interval = 60;          // seconds: one bell and notice per caller paging the Sysop
  std::filesystem::path module_dir;   // from the layout, not configurable
  std::filesystem::path shipped_dir;  // from the layout, not configurable
  std::optional<std::filesystem::path> file;  // the configuration read, if any

  // Abuse limits ([limits]); docs/sysop.md explains each.
  int connections_per_address = 3;  // not yet logged on; 0: no limit
  int lines_per_address = 8;        // logged on; 0: no limit
  std::vector<std::string> allow_addresses{"127.0.0.1", "::1"};
  int logon_delay = 2;  // seconds after a failed logon, doubling
  int logon_delay_max = 60;
  int signups_per_hour = 3;  // per address; 0: no limit
  int password_workers = 0;  // 0: one per hardware thread, at most 16
  int password_queue = 32;
  int flood_lines = 5;  // 0: no flood control
  double flood_per_second = 2;
  double flood_hangup_per_second = 20;
  int flood_exempt_key = 5;  // 0: nobody
  // [screen]
  bool wrap = true;   // text broken between words to fit each caller's window
  bool bells = true;  // the bells of the message file's texts (a page, a chat request)
  // [performance]
  int output_interval_ms = 1;  // least time between writes of output for other lines while busy
  // [callers]
  std::string system_name = "Torvanex";  // in the welcome after logon
  int min_password = 8;                  // bytes of a password chosen at sign-up
};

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
