// The server's start-up list (configuration, data folder, message files,
// accounts, host, modules, lines, listening) and its shut-down list.
#include "torvanex/server/program/serve.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <asio.hpp>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>

#include "torvanex/accounts/accounts.h"
#include "torvanex/core/host.h"
#include "torvanex/message_format/messages.h"
#include "torvanex/server/operations/console.h"
#include "torvanex/server/operations/control.h"
#include "torvanex/server/operations/password_checks.h"
#include "torvanex/server/operations/sysop_commands.h"
#include "torvanex/server/program/config.h"
#include "torvanex/server/program/privileges.h"
#include "torvanex/server/screens/forum_menu.h"
#include "torvanex/server/screens/logon.h"
#include "torvanex/server/screens/menu.h"
#include "torvanex/server/ways_in/address_limits.h"
#include "torvanex/server/ways_in/connection_manager.h"
#include "torvanex/server/ways_in/ssh_front_end.h"
#include "torvanex/server/ways_in/telnet_front_end.h"
#include "torvanex/server/ways_in/web_front_end.h"

namespace torvanex::server {

namespace {

namespace fs = std::filesystem;

class StartupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string upper(std::string s) {
  for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Compiles each source into data_dir unless its compiled file records this
// very source in this very version: a source edited, replaced by an older
// copy, or removed so that the shipped one applies again is compiled anew.
// A compiled file without any source is used as it is.
void prepare_messages(const ServerConfig &cfg, MainConsole &console) {
  const fs::path &shipped = cfg.shipped_dir;
  for (const std::string &name : cfg.message_sources) {
    fs::path source_name(name);
    fs::path compiled = cfg.data_dir / torvanex::msg::compiled_name(source_name);
    fs::path source = source_name.is_absolute() ? source_name : cfg.data_dir / source_name;
    std::error_code ec;
    if (!fs::exists(source, ec) && !source_name.is_absolute()) source = shipped / source_name;
    if (!fs::exists(source, ec)) {
      if (fs::exists(compiled, ec)) continue;
      throw StartupError("message file " + name + " not found in " + cfg.data_dir.string() +
                         " or " + shipped.string());
    }
    std::optional<std::string> origin = msg::source_origin(source);
    if (!origin) throw StartupError("cannot read message file " + source.string());
    msg::Catalog existing;
    std::string why;
    if (msg::load_compiled(compiled, existing, why) && existing.origin == *origin) continue;
    std::vector<msg::Diagnostic> errors;
    if (!msg::compile_file(source, compiled, errors)) {
      console.flush();
      for (const auto &d : errors) std::fprintf(stderr, "%s\n", d.str().c_str());
      throw StartupError("message file " + source.string() + " has errors");
    }
    for (const auto &d : errors) console.log(d.str());
    console.log("compiled " + source.string() + " into " + compiled.string());
  }
}

// Descriptors the program needs besides one per line: the listeners, the
// accounts database, the loop's own, the log, the spare one kept for the
// busy notice, and callers being turned away or finishing their logon.
constexpr rlim_t kOwnDescriptors = 64;

// Raises the soft limit as far as the lines need, within the hard limit;
// a hard limit too low for them refuses the start.
void fit_descriptor_limit(int lines, MainConsole &console) {
  const rlim_t need = static_cast<rlim_t>(lines) + kOwnDescriptors;
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur >= need)
    return;
  auto refuse = [&](rlim_t have) {
    return StartupError("server.lines = " + std::to_string(lines) + " needs " +
                        std::to_string(need) + " file descriptors, but the limit is " +
                        std::to_string(have) +
                        " (ulimit -Hn); raise it (LimitNOFILE= under systemd) or lower "
                        "server.lines");
  };
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < need) throw refuse(limit.rlim_max);
  rlim_t before = limit.rlim_cur;
  limit.rlim_cur = need;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) throw refuse(before);
  console.log("descriptor limit raised from " + std::to_string(before) + " to " +
              std::to_string(need) + " for " + std::to_string(lines) + " lines");
}

// One per hardware thread the server may run on (taskset, cpusets), at
// most 16: each check holds 64 MiB while it runs.
unsigned password_workers(int configured) {
  if (configured > 0) return static_cast<unsigned>(configured);
  cpu_set_t usable;
  unsigned cores = sched_getaffinity(0, sizeof usable, &usable) == 0
                       ? static_cast<unsigned>(CPU_COUNT(&usable))
                       : std::thread::hardware_concurrency();
  return std::clamp(cores, 1u, 16u);
}

// The server's own program does the hashing, one process per worker, each
// started when its worker takes its first job: after the ways in are bound
// and root is given up, so it runs as the server's user.
PasswordHelpers password_helpers(asio::io_context &io, MainConsole &console) {
  PasswordHelpers h;
  h.program = "/proc/self/exe";
  h.argv = {"torvanex", "password-helper"};
  h.trouble = [&io, &console](const std::string &what) {
    asio::post(io, [&console, what] { console.log(what); });
  };
  return h;
}

AddressLimitSettings address_limit_settings(const ServerConfig &cfg) {
  AddressLimitSettings s;
  s.connections_per_address = cfg.connections_per_address;
  s.lines_per_address = cfg.lines_per_address;
  for (const std::string &a : cfg.allow_addresses)
    if (auto p = AddressPattern::parse(a)) s.allow.push_back(*p);
  s.logon_delay = std::chrono::seconds(cfg.logon_delay);
  s.logon_delay_max = std::chrono::seconds(cfg.logon_delay_max);
  s.signups_per_hour = cfg.signups_per_hour;
  return s;
}

// Drives the host's clock from a steady timer, clock_speed times faster
// than real time.
class HostClock {
 public:
  HostClock(asio::io_context &io, Host &host, double speed)
      : timer_(io), host_(host), speed_(speed), last_(std::chrono::steady_clock::now()) {}

  void sync() {
    if (stopped_) return;
    auto now = std::chrono::steady_clock::now();
    double elapsed = std::chrono::duration<double>(now - last_).count();
    last_ = now;
    if (elapsed > 0) host_.advance(elapsed * speed_);
    timer_.cancel();
    std::optional<double> next = host_.seconds_to_next_timer();
    if (!next) return;
    double wait = std::max(0.0, *next / speed_);
    timer_.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(wait)));
    timer_.async_wait([this](std::error_code ec) {
      if (!ec) sync();
    });
  }

  void stop() {
    stopped_ = true;
    timer_.cancel();
  }

 private:
  asio::steady_timer timer_;
  Host &host_;
  double speed_;
  std::chrono::steady_clock::time_point last_;
  bool stopped_ = false;
};

// SSH's questions about accounts, answered as the logon answers them.
class LogonAccounts : public SshAccounts {
 public:
  LogonAccounts(Logon &logon, AccountStore &store) : logon_(logon), store_(store) {}
  void check_password(const std::string &address, const std::string &name, std::string password,
                      std::shared_ptr<const std::atomic<bool>> wanted,
                      std::function<void(bool)> done) override {
    logon_.verify(address, name, std::move(password), std::move(wanted), std::move(done));
  }
  bool key_registered(const std::string &name, const std::string &key) override {
    std::optional<std::string> registered = store_.ssh_key(name);
    return registered && !key.empty() && *registered == key;
  }

 private:
  Logon &logon_;
  AccountStore &store_;
};

// Binds a front end, or stops the start with one line naming the address.
template <class FrontEnd>
asio::ip::tcp::endpoint listen_on(FrontEnd &front_end, const std::string &what,
                                  const std::string &address, int port) {
  try {
    return front_end.listen(address, port);
  } catch (const std::system_error &e) {
    throw StartupError("cannot listen on " + address + ":" + std::to_string(port) + " for " + what +
                       ": " + e.code().message());
  }
}

// The data folder is its owner's alone (0700). One that others could write
// to (plant a message source, swap the accounts database) is worth a line
// in the log; one they could only look into is closed without a word.
void close_data_folder(const fs::path &dir, MainConsole &console) {
  std::error_code ec;
  fs::perms p = fs::status(dir, ec).permissions();
  fs::perms others = fs::perms::group_all | fs::perms::others_all;
  if (ec || (p & others) == fs::perms::none) return;
  fs::permissions(dir, others, fs::perm_options::remove, ec);
  if (ec)
    throw StartupError("data folder " + dir.string() + " is open to other users and " +
                       "cannot be closed: " + ec.message());
  if ((p & (fs::perms::group_write | fs::perms::others_write)) != fs::perms::none)
    console.log("data folder " + dir.string() +
                " was open to other users' writing; now only its owner's");
}

std::string where(const asio::ip::tcp::endpoint &ep) {
  return ep.address().to_string() + ":" + std::to_string(ep.port());
}

int run(const std::optional<fs::path> &config_file, MainConsole &console) {
  ServerConfig cfg = load_config(config_file, program_dir());
  fit_descriptor_limit(cfg.lines, console);

  std::error_code ec;
  fs::create_directories(cfg.data_dir, ec);
  if (!fs::is_directory(cfg.data_dir))
    throw StartupError("cannot create data folder " + cfg.data_dir.string());
  console.log("data in " + cfg.data_dir.string());
  close_data_folder(cfg.data_dir, console);
  console.set_page_interval(cfg.page_interval);
  prepare_messages(cfg, console);

  std::string error;
  fs::path database = cfg.data_dir / "accounts.db";
  std::unique_ptr<AccountStore> store = AccountStore::open(database, error);
  if (!store) throw StartupError("accounts database " + database.string() + ": " + error);

  // Destroyed in reverse: the workers stop before the loop they post to.
  asio::io_context io;
  PasswordChecks checks(password_workers(cfg.password_workers),
                        static_cast<std::size_t>(cfg.password_queue),
                        password_helpers(io, console));
  AddressLimits limits(address_limit_settings(cfg));
  asio::thread_pool workers(1);  // account writes that must not hold up the loop
  ConnectionManager lines(
      io, console,
      {cfg.output_bytes, cfg.idle_timeout, std::chrono::milliseconds(cfg.output_interval_ms)},
      limits);

  HostConfig hc;
  hc.line_count = cfg.lines;
  hc.message_dir = cfg.data_dir;
  hc.forums = cfg.forums;
  hc.profanity_level = cfg.profanity_level;
  hc.profanity_words = cfg.profanity_words;
  hc.output_limit = cfg.output_bytes;
  hc.flood_lines = cfg.flood_lines;
  hc.flood_per_second = cfg.flood_per_second;
  hc.flood_hangup_per_second = cfg.flood_hangup_per_second;
  hc.flood_exempt_key = cfg.flood_exempt_key;
  hc.output_hard_limit = cfg.output_hard_bytes;
  hc.output_seconds = cfg.output_seconds;
  hc.wrap = cfg.wrap;
  hc.bells = cfg.bells;
  Host host(hc, lines, console);

  for (const std::string &m : cfg.modules) {
    fs::path so = fs::path(m).is_absolute() ? fs::path(m) : cfg.module_dir / m;
    std::string entry = "_INIT__" + upper(fs::path(m).stem().string());
    std::string why = host.load_module(so, entry.c_str());
    if (!why.empty()) throw StartupError(why);
  }

  LogonSettings ls;
  ls.database = database;
  ls.prompt_timeout = std::chrono::seconds(cfg.logon_timeout);
  ls.deadline = 3 * ls.prompt_timeout;
  ls.attempts = cfg.logon_attempts;
  ls.min_password = static_cast<std::size_t>(cfg.min_password);
  ls.system_name = cfg.system_name;
  Logon logon(host, *store, lines, console, io, checks, limits, ls);
  MainMenu menu(host);
  Welcome welcome(host, *store, io, workers, console, cfg.system_name);
  logon.set_welcome(&welcome);
  menu.set_welcome(&welcome);
  Forums forums(host);
  int16_t logon_state = host.add_host_module(logon);
  int16_t menu_state = host.add_host_module(menu);
  int16_t forum_state = host.add_host_module(forums);
  host.set_home_state(menu_state);
  logon.set_destination(menu_state);
  forums.set_menu_state(menu_state);
  for (int16_t s : host.loaded_states()) menu.add_choice(s);
  if (!cfg.forums.empty()) menu.add_choice(forum_state);

  HostClock clock(io, host, cfg.clock_speed);
  lines.attach(host, logon_state, [&clock] { clock.sync(); });

  if (!cfg.telnet && !cfg.ssh.enabled && !cfg.web.enabled)
    throw StartupError("no way in: enable [telnet], [ssh] or [web] in the configuration");
  std::unique_ptr<TelnetFrontEnd> telnet;
  asio::ip::tcp::endpoint telnet_at, ssh_at;
  if (cfg.telnet) {
    telnet = std::make_unique<TelnetFrontEnd>(io, console, lines);
    telnet_at = listen_on(*telnet, "telnet", cfg.listen, cfg.port);
  }
  LogonAccounts accounts(logon, *store);
  std::unique_ptr<SshFrontEnd> ssh;
  if (cfg.ssh.enabled) {
    SshSettings ss;
    ss.host_key =
        cfg.ssh.host_key.empty() ? cfg.data_dir / "ssh_host_ed25519_key" : cfg.ssh.host_key;
    ss.logon_timeout = std::chrono::seconds(cfg.logon_timeout);
    ss.attempts = cfg.logon_attempts;
    try {
      ssh = std::make_unique<SshFrontEnd>(io, console, lines, accounts, ss);
    } catch (const std::runtime_error &e) {
      throw StartupError(e.what());
    }
    ssh_at = listen_on(*ssh, "ssh", cfg.ssh.listen, cfg.ssh.port);
  }
  std::unique_ptr<WebFrontEnd> web;
  asio::ip::tcp::endpoint web_at;
  if (cfg.web.enabled) {
    WebSettings ws;
    ws.page_dir = cfg.shipped_dir / "web";
    ws.title = cfg.system_name;
    ws.trusted_proxy = cfg.web.trusted_proxy;
    ws.waiting = static_cast<std::size_t>(std::max(64, 4 * cfg.lines));
    try {
      web = std::make_unique<WebFrontEnd>(io, console, lines, ws);
    } catch (const std::runtime_error &e) {
      throw StartupError(e.what());
    }
    web_at = listen_on(*web, "web", cfg.web.listen, cfg.web.port);
  }
  auto stop_front_ends = [&] {
    if (telnet) telnet->stop();
    if (ssh) ssh->stop();
    if (web) web->stop();
  };

  // A signal and the sysop's shutdown end the same way, once.
  asio::signal_set signals(io, SIGINT, SIGTERM);
  asio::steady_timer stop_timer(io);
  bool stop_waiting = false;
  bool stopping = false;
  std::unique_ptr<ControlSocket> control;
  std::unique_ptr<TerminalCommands> terminal;
  auto stop = [&](const std::string &why, const std::string &message) {
    if (stopping) return;
    stopping = true;
    console.log("shutting down (" + why + ")");
    clock.stop();
    signals.cancel();
    stop_front_ends();
    stop_timer.cancel();
    if (control) control->close();
    if (terminal) terminal->close();
    std::string farewell = "\r\n";
    if (!message.empty()) farewell += message + "\r\n";
    lines.close_all(farewell + "The system is going down. Goodbye.\r\n", std::chrono::seconds(3),
                    [&io] { io.stop(); });
    host.shutdown();
  };
  signals.async_wait([&](std::error_code e, int sig) {
    if (!e) stop(sig == SIGINT ? "SIGINT" : "SIGTERM", "");
  });
  HostStop sysop_stop;
  sysop_stop.after = [&](int seconds, const std::string &message) {
    if (seconds == 0) {
      // After the command's answer is on its way.
      asio::post(io, [&stop, message] { stop("by the sysop", message); });
      return;
    }
    stop_waiting = true;
    stop_timer.expires_after(std::chrono::seconds(seconds));
    stop_timer.async_wait([&, message](std::error_code e) {
      if (e) return;
      stop_waiting = false;
      stop("by the sysop", message);
    });
  };
  sysop_stop.cancel = [&] {
    if (!stop_waiting) return false;
    stop_waiting = false;
    stop_timer.cancel();
    return true;
  };
  SysopCommands commands(host, console, sysop_stop);
  control = std::make_unique<ControlSocket>(io, cfg.data_dir / kControlSocketName, commands);
  terminal = TerminalCommands::open(io, console, commands);

  // Root is needed no longer than to bind ports below 1024; the data folder
  // and the control socket made meanwhile go to the user with it.
  if (geteuid() == 0 && !cfg.user.empty()) {
    if (std::string why = run_as(cfg.user, cfg.data_dir); !why.empty()) throw StartupError(why);
    console.log("running as " + cfg.user);
  }

  clock.sync();
  // Telnet's line first: scripts that started a host before there were other
  // ways in look for the first "listening on".
  if (telnet) {
    telnet->start();
    console.log("listening on " + where(telnet_at));
  }
  if (ssh) {
    ssh->start();
    console.log("ssh listening on " + where(ssh_at));
  }
  if (web) {
    web->start();
    console.log("web listening on " + where(web_at));
  }
  io.run();
  // No password work may outlive the loop it reports to; nor any helper the server.
  checks.stop();
  workers.stop();
  workers.join();
  console.log("stopped");
  return 0;
}

}  // namespace

int serve(const std::optional<fs::path> &config_file) {
  std::signal(SIGPIPE, SIG_IGN);
  MainConsole console(stdout, isatty(1) != 0);
  try {
    return run(config_file, console);
  } catch (const std::exception &e) {
    console.flush();  // the log so far comes before the reason
    std::fprintf(stderr, "torvanex: %s\n", e.what());
    return 1;
  }
}

}  // namespace torvanex::server
