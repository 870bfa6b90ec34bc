// The configuration and accounts of one test's server.
#include "tests/support/test_server.h"

#include <cctype>
#include <fstream>
#include <sstream>
#include <vector>

namespace torvanex::e2e {

// A 'd' in `shape` stands for any digit; other characters must match exactly. "2026-01-31 12:00:00
// ready" loses its first 20 characters and becomes "ready", while a line without a stamp is kept
// whole.
std::vector<std::string> log_lines(const std::string &log) {
  const std::string shape = "dddd-dd-dd dd:dd:dd ";
  auto stamped = [&](const std::string &line) {
    if (line.size() < shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i)
      if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(line[i]))
                          : line[i] != shape[i])
        return false;
    return true;
  };
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);)
    lines.push_back(stamped(line) ? line.substr(shape.size()) : line);
  return lines;
}

namespace {

torvanex::testing::ProcessOptions process_options(const ServerOptions &o,
                                                  const std::filesystem::path &dir) {
  torvanex::testing::ProcessOptions p;
  p.program = TORVANEX_BIN;
  p.dir = dir;
  p.config = dir / "torvanex.toml";
  p.serve_args = o.serve_args;
  p.log_pipe_size = o.log_pipe_size;
  p.descriptor_soft = o.descriptor_soft;
  // A soft limit alone sets the hard one too: 64 and 0 become 64 and 64, so the inherited hard
  // limit does not stay in force.
  p.descriptor_hard = o.descriptor_hard > 0 ? o.descriptor_hard : o.descriptor_soft;
  return p;
}

}  // namespace

// dir_ is declared before config_ and process_, so the folder exists when their paths are built.
// The server is not started here.
TestServer::TestServer(ServerOptions o)
    : config_(dir_.path() / "torvanex.toml"), process_(process_options(o, dir_.path())) {
  if (!o.config.empty()) {
    // The other configuration fields are ignored in this case; serve_args and the pipe and
    // descriptor settings still apply.
    std::ofstream(config_) << o.config;
    return;
  }
  // Port 0 lets the system pick a free port, which start() learns from the log. more_limits must
  // come before [[forums]], because a TOML key belongs to the table opened last.
  std::ofstream(config_)
      << "[server]\n"
      << "listen = \"127.0.0.1\"\n"
      << "port = 0\n"
      << "lines = " << o.lines << "\n"
      << "data_dir = \"data\"\n"
      << "clock_speed = " << o.clock_speed << "\n"
      << "[limits]\n"
      << "output_bytes = " << o.output_bytes << "\n"
      << "logon_attempts = " << o.logon_attempts << "\n"
      << "logon_timeout = " << o.logon_timeout << "\n"
      << "idle_timeout = " << o.idle_timeout << "\n"
      << (o.output_hard_bytes > 0
              ? "output_hard_bytes = " + std::to_string(o.output_hard_bytes) + "\n"
              : "")
      << (o.output_seconds > 0 ? "output_seconds = " + std::to_string(o.output_seconds) + "\n" : "")
      << o.more_limits << "[[forums]]\n"
      << "name = \"Writers\"\n"
      << o.more_tables;
}

// The process goes before the folder it runs in.
TestServer::~TestServer() = default;

void TestServer::add_user(const std::string &name, const std::string &password,
                          const std::string &extra) {
  std::vector<std::string> options;
  std::istringstream words(extra);
  // Splits at blanks and knows no quoting, so an option's value cannot contain one.
  for (std::string w; words >> w;) options.push_back(w);
  torvanex::testing::add_user(TORVANEX_BIN, config_, name, password, options);
}

void TestServer::add_users(std::initializer_list<const char *> names, const std::string &extra) {
  // "anna" gets the password "anna-secret". The first failure throws, and the names after it are
  // not added.
  for (const char *name : names) add_user(name, std::string(name) + "-secret", extra);
}

}  // namespace torvanex::e2e
