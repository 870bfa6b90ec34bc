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

struct ServerConfig {
  std::string listen = "127.0.0.1";
  int port = 2323;  // 0: any free port
  int lines = 16;
  std::filesystem::path data_dir;  // absolute once loaded
  double clock_speed = 1;          // host timers run this many times faster
  std::vector<std::string> message_sources{"ZEMTOK.MDF"};
  std::vector<std::string> modules{"telecon.so"};
  std::vector<ForumSpec> forums;
  int profanity_level = 0;
  std::vector<std::string> profanity_words;
  std::size_t output_bytes =
      kDefaultOutputLimit;  // unsent bytes above which new output hangs a line up
  int logon_timeout = 120;  // seconds at one logon prompt
  int logon_attempts = 3;
  int idle_timeout = 0;  // seconds without input once logged on; 0: none
  // [screen]
  bool wrap = true;  // text broken between words to fit each caller's window
  // [callers]
  std::string system_name = "Torvanex";  // in the welcome after logon
  int min_password = 8;                  // bytes of a password chosen at sign-up
};

// The folder the running program lies in.
std::filesystem::path program_dir();

// Reads `file`, or returns the defaults when there is no file. Relative
// paths in a file are taken from the file's folder; the default data folder
// is ../data beside the program. Throws ConfigError.
ServerConfig load_config(const std::optional<std::filesystem::path> &file,
                         const std::filesystem::path &program_dir);
// The same checks over text already read; `path` names it in errors and
// gives the folder that relative paths are taken from.
ServerConfig parse_config(std::string_view text, const std::filesystem::path &path,
                          const std::filesystem::path &program_dir);

}  // namespace torvanex::server
