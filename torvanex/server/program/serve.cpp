// The server's start-up list (configuration, the ways in bound, root given
// up, data folder, message files, accounts, host, modules, ways in, the
// sysop's side), the loop, and the way down in the reverse order.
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
#include "torvanex/server/operations/line_watch.h"
#include "torvanex/server/operations/loop_lag.h"
#include "torvanex/server/operations/metrics_listener.h"
#include "torvanex/server/operations/password_checks.h"
#include "torvanex/server/operations/status_view.h"
#include "torvanex/server/operations/sysop_commands.h"
#include "torvanex/server/program/config.h"
#include "torvanex/server/program/host_metrics.h"
#include "torvanex/server/program/privileges.h"
#include "torvanex/server/screens/forum_menu.h"
#include "torvanex/server/screens/logon.h"
#include "torvanex/server/screens/menu.h"
#include "torvanex/server/screens/sysop_screens.h"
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
  explicit LogonAccounts(Logon &logon) : logon_(logon) {}
  void check_password(const std::string &address, const std::string &name, std::string password,
                      std::shared_ptr<const std::atomic<bool>> wanted,
                      std::function<void(bool)> done) override {
    logon_.verify(address, name, std::move(password), std::move(wanted), std::move(done));
  }
  void key_registered(const std::string &name, const std::string &key,
                      std::shared_ptr<const std::atomic<bool>> wanted,
                      std::function<void(bool)> done) override {
    logon_.key_registered(name, key, std::move(wanted), std::move(done));
  }

 private:
  Logon &logon_;
};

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

// --- root's part: the ways in bound, root given up ---------------------------

// The ways in, bound and listening but not yet accepting.
struct BoundPorts {
  std::optional<asio::ip::tcp::acceptor> telnet, ssh, web;
  std::optional<asio::ip::tcp::acceptor> metrics;  // the metrics page's own listener
};

BoundPorts bind_ways_in(asio::io_context &io, const ServerConfig &cfg) {
  if (!cfg.telnet.enabled && !cfg.ssh.enabled && !cfg.web.enabled)
    throw StartupError("no way in: enable [telnet], [ssh] or [web] in the configuration");
  auto bind = [&io](const char *what, const FrontEndConfig &f) {
    try {
      return bind_port(io, f.listen, f.port);
    } catch (const std::system_error &e) {
      throw StartupError("cannot listen on " + f.listen + ":" + std::to_string(f.port) + " for " +
                         what + ": " + e.code().message());
    }
  };
  BoundPorts bound;
  if (cfg.telnet.enabled) bound.telnet = bind("telnet", cfg.telnet);
  if (cfg.ssh.enabled) bound.ssh = bind("ssh", cfg.ssh);
  if (cfg.web.enabled) bound.web = bind("web", cfg.web);
  if (cfg.metrics.enabled && !metrics_on_web_port(cfg))
    bound.metrics = bind("metrics", cfg.metrics);
  return bound;
}

// Root is needed no longer than to bind ports below 1024: everything from
// here on, the data folder's files above all, is the user's work.
void give_up_root(const ServerConfig &cfg, MainConsole &console) {
  if (geteuid() != 0 || cfg.user.empty()) return;
  RunAs done = run_as(cfg.user, cfg.data_dir);
  if (!done.why.empty()) throw StartupError(done.why);
  if (!done.changed.empty()) console.log(done.changed);
  console.log("running as " + cfg.user);
}

// --- the user's part ----------------------------------------------------------

void prepare_data_folder(const ServerConfig &cfg, MainConsole &console) {
  std::error_code ec;
  fs::create_directories(cfg.data_dir, ec);
  if (!fs::is_directory(cfg.data_dir))
    throw StartupError("cannot create data folder " + cfg.data_dir.string() +
                       (ec ? ": " + ec.message() : ""));
  console.log("data in " + cfg.data_dir.string());
  close_data_folder(cfg.data_dir, console);
}

// Made, or brought up to date, once, before the workers open it.
void prepare_accounts(const fs::path &database) {
  std::string error;
  if (!AccountStore::open(database, error))
    throw StartupError("accounts database: " + error);  // the error names the file
}

// The accounts file's workers, each with a connection of its own.
AccountWorkSettings account_work(asio::io_context &io, const ServerConfig &cfg,
                                 MainConsole &console) {
  AccountWorkSettings a;
  a.database = cfg.data_dir / "accounts.db";
  prepare_accounts(a.database);
  a.trouble = [&io, &console](const std::string &what) {
    asio::post(io, [&console, what] { console.log(what); });
  };
  return a;
}

// The host and everything that serves its lines, made in this order and
// gone in the reverse: the workers stop before the loop they post to.
struct HostParts {
  HostParts(asio::io_context &io, const ServerConfig &cfg, MainConsole &console)
      : accounts(account_work(io, cfg, console)),
        checks(password_workers(cfg.password_workers), static_cast<std::size_t>(cfg.password_queue),
               password_helpers(io, console)),
        limits(cfg.addresses),
        lines(io, console, cfg.calls, cfg.host.output_limit, limits),
        host(cfg.host, lines, console),
        logon(host, accounts, lines, console, io, checks, limits, cfg.logon),
        menu(host),
        welcome(host, accounts, cfg.logon.system_name),
        forums(host),
        screens(cfg.data_dir, console),
        more(host),
        charsets(host, accounts, io, console),
        clock(io, host, cfg.clock_speed),
        lag(io) {
    load_modules(cfg);
    connect_screens(cfg);
    lines.attach(host, logon_state, [this] { clock.sync(); });
    add_host_metrics(metrics, {host, lines, logon, checks, lag, slow_figures.get_executor()});
  }

  void load_modules(const ServerConfig &cfg) {
    for (const std::string &m : cfg.modules) {
      fs::path so = fs::path(m).is_absolute() ? fs::path(m) : cfg.module_dir / m;
      std::string entry = "_INIT__" + upper(fs::path(m).stem().string());
      std::string why = host.load_module(so, entry.c_str());
      if (!why.empty()) throw StartupError(why);
    }
  }

  // The logon leads to the menu, which offers every loaded module and the
  // forums when there are any.
  void connect_screens(const ServerConfig &cfg) {
    logon.set_welcome(&welcome);
    menu.set_welcome(&welcome);
    welcome.set_screens(&screens, &more);
    logon.set_more(&more);
    menu.set_more(&more);
    menu.set_charsets(&charsets);
    charsets.add_command();
    logon_state = host.add_host_module(logon);
    int16_t menu_state = host.add_host_module(menu);
    int16_t forum_state = host.add_host_module(forums);
    host.set_home_state(menu_state);
    logon.set_destination(menu_state);
    forums.set_menu_state(menu_state);
    for (int16_t s : host.loaded_states()) menu.add_choice(s);
    if (!cfg.host.forums.empty()) menu.add_choice(forum_state);
  }

  // No password or accounts work may outlive the loop it reports to; nor
  // any helper the server.
  void stop_work() {
    checks.stop();
    accounts.stop();
    slow_figures.join();
  }

  AccountWork accounts;
  PasswordChecks checks;
  AddressLimits limits;
  ConnectionManager lines;
  Host host;
  Logon logon;
  MainMenu menu;
  Welcome welcome;
  Forums forums;
  SysopScreens screens;  // the sysop's own logon, welcome and goodbye
  MorePrompt more;
  CharsetChoice charsets;
  HostClock clock;
  LoopLag lag;
  asio::thread_pool slow_figures{1};  // figures too slow to count on the loop
  Metrics metrics;
  int16_t logon_state = -1;
};

// The ways in the configuration turns on, each on its port bound by root.
class WaysIn {
 public:
  WaysIn(asio::io_context &io, const ServerConfig &cfg, MainConsole &console, HostParts &parts,
         BoundPorts bound)
      : console_(console), accounts_(parts.logon) {
    if (bound.telnet) {
      telnet_ = std::make_unique<TelnetFrontEnd>(io, console, parts.lines);
      telnet_at_ = telnet_->listen(std::move(*bound.telnet));
    }
    if (bound.ssh) {
      ssh_ = std::make_unique<SshFrontEnd>(io, console, parts.lines, accounts_, ssh_settings(cfg));
      ssh_at_ = ssh_->listen(std::move(*bound.ssh));
    }
    if (bound.web) {
      WebSettings ws = web_settings(cfg);
      web_on_metrics_ = metrics_on_web_port(cfg);
      if (web_on_metrics_) ws.metrics = &parts.metrics;
      web_ = std::make_unique<WebFrontEnd>(io, console, parts.lines, ws);
      web_at_ = web_->listen(std::move(*bound.web));
    }
    if (bound.metrics) {
      scrapes_ = std::make_unique<MetricsListener>(io, console, parts.metrics);
      metrics_at_ = scrapes_->listen(std::move(*bound.metrics));
    }
  }

  // Telnet's line first: scripts that started a host before there were
  // other ways in look for the first "listening on".
  void start() {
    if (telnet_) {
      telnet_->start();
      console_.log("listening on " + where(telnet_at_));
    }
    if (ssh_) {
      ssh_->start();
      console_.log("ssh listening on " + where(ssh_at_));
    }
    if (web_) {
      web_->start();
      console_.log("web listening on " + where(web_at_));
      if (web_on_metrics_)
        console_.log("metrics on http://" + where(web_at_) +
                     "/metrics, for this machine's scrapers");
    }
    if (scrapes_) {
      scrapes_->start();
      console_.log("metrics on http://" + where(metrics_at_) + "/metrics");
    }
  }

  void stop() {
    if (telnet_) telnet_->stop();
    if (ssh_) ssh_->stop();
    if (web_) web_->stop();
    if (scrapes_) scrapes_->stop();
  }

 private:
  static SshSettings ssh_settings(const ServerConfig &cfg) {
    SshSettings ss;
    ss.host_key =
        cfg.ssh.host_key.empty() ? cfg.data_dir / "ssh_host_ed25519_key" : cfg.ssh.host_key;
    ss.logon_timeout = cfg.logon.prompt_timeout;
    ss.attempts = cfg.logon.attempts;
    return ss;
  }

  static WebSettings web_settings(const ServerConfig &cfg) {
    WebSettings ws;
    ws.page_dir = cfg.shipped_dir / "web";
    ws.title = cfg.logon.system_name;
    ws.trusted_proxy = cfg.web.trusted_proxy;
    ws.waiting = static_cast<std::size_t>(std::max(64, 4 * cfg.host.line_count));
    return ws;
  }

  static std::string where(const asio::ip::tcp::endpoint &ep) {
    return ep.address().to_string() + ":" + std::to_string(ep.port());
  }

  MainConsole &console_;
  LogonAccounts accounts_;
  std::unique_ptr<TelnetFrontEnd> telnet_;
  std::unique_ptr<SshFrontEnd> ssh_;
  std::unique_ptr<WebFrontEnd> web_;
  bool web_on_metrics_ = false;
  std::unique_ptr<MetricsListener> scrapes_;  // the metrics page on a port of its own
  asio::ip::tcp::endpoint telnet_at_, ssh_at_, web_at_, metrics_at_;
};

// The sysop's side: his commands by the control socket and the terminal,
// and the one way the host ends, whether by a signal or by his shutdown.
class Operations {
 public:
  Operations(asio::io_context &io, const ServerConfig &cfg, MainConsole &console, HostParts &parts,
             WaysIn &ways_in, std::optional<asio::posix::stream_descriptor> terminal)
      : io_(io),
        console_(console),
        parts_(parts),
        ways_in_(ways_in),
        signals_(io, SIGINT, SIGTERM),
        stop_timer_(io),
        watches_(parts.host, console),
        status_(parts.host, parts.lines, parts.lag, watches_, cfg.logon.system_name),
        commands_(parts.host, console, sysop_stop()),
        control_(io, cfg.data_dir / kControlSocketName, commands_, &watches_) {
    commands_.set_status([this] { return status_.screen(); });
    if (terminal)
      terminal_ =
          std::make_unique<TerminalCommands>(std::move(*terminal), console, commands_, &watches_);
    // A closed terminal (SIGHUP) ends the host as SIGTERM does, unless it
    // was started to outlive its terminal (nohup: SIGHUP ignored).
    struct sigaction hangup {};
    if (sigaction(SIGHUP, nullptr, &hangup) == 0 && hangup.sa_handler != SIG_IGN)
      signals_.add(SIGHUP);
    wait_for_signal();
  }

 private:
  // A closed terminal (SIGHUP) ends the host as SIGTERM does; Ctrl-C while
  // the terminal watches a line ends only the watch.
  void wait_for_signal() {
    signals_.async_wait([this](std::error_code e, int sig) {
      if (e) return;
      if (sig == SIGINT && terminal_ && terminal_->end_watch()) return wait_for_signal();
      stop(sig == SIGINT ? "SIGINT" : sig == SIGHUP ? "SIGHUP" : "SIGTERM", "");
    });
  }

  void stop(const std::string &why, const std::string &message) {
    if (stopping_) return;
    stopping_ = true;
    console_.log("shutting down (" + why + ")");
    console_.set_closing();
    parts_.clock.stop();
    parts_.lag.stop();
    signals_.cancel();
    ways_in_.stop();
    stop_timer_.cancel();
    control_.close();
    if (terminal_) terminal_->close();
    std::string farewell = "\r\n";
    if (!message.empty()) farewell += message + "\r\n";
    parts_.lines.close_all(farewell + "The system is going down. Goodbye.\r\n",
                           std::chrono::seconds(3), [this] { io_.stop(); });
    parts_.host.shutdown();
  }

  HostStop sysop_stop() {
    HostStop s;
    s.after = [this](int seconds, const std::string &message) {
      if (seconds == 0) {
        // After the command's answer is on its way.
        asio::post(io_, [this, message] { stop("by the sysop", message); });
        return;
      }
      stop_waiting_ = true;
      stop_timer_.expires_after(std::chrono::seconds(seconds));
      stop_timer_.async_wait([this, message](std::error_code e) {
        if (e) return;
        stop_waiting_ = false;
        stop("by the sysop", message);
      });
    };
    s.cancel = [this] {
      if (!stop_waiting_) return false;
      stop_waiting_ = false;
      stop_timer_.cancel();
      return true;
    };
    return s;
  }

  asio::io_context &io_;
  MainConsole &console_;
  HostParts &parts_;
  WaysIn &ways_in_;
  asio::signal_set signals_;
  asio::steady_timer stop_timer_;
  bool stop_waiting_ = false;
  bool stopping_ = false;
  LineWatches watches_;
  StatusView status_;
  SysopCommands commands_;
  ControlSocket control_;
  std::unique_ptr<TerminalCommands> terminal_;
};

// Start-up in order, the loop, and the way down in reverse.
int run(const std::optional<fs::path> &config_file, const ServeOverrides &overrides,
        MainConsole &console) {
  ServerConfig cfg = load_config(config_file, program_dir());
  apply(overrides, cfg);
  console.set_page_interval(cfg.page_interval);
  fit_descriptor_limit(cfg.host.line_count, console);
  asio::io_context io;
  BoundPorts bound = bind_ways_in(io, cfg);
  std::optional<asio::posix::stream_descriptor> terminal = TerminalCommands::open_terminal(io);
  give_up_root(cfg, console);

  prepare_data_folder(cfg, console);
  prepare_messages(cfg, console);
  HostParts parts(io, cfg, console);
  WaysIn ways_in(io, cfg, console, parts, std::move(bound));
  Operations operations(io, cfg, console, parts, ways_in, std::move(terminal));

  parts.clock.sync();
  ways_in.start();
  io.run();
  parts.stop_work();
  console.log("stopped");
  return 0;
}

}  // namespace

int serve(const std::optional<fs::path> &config_file, const ServeOverrides &overrides) {
  std::signal(SIGPIPE, SIG_IGN);
  MainConsole console(stdout, isatty(1) != 0);
  try {
    return run(config_file, overrides, console);
  } catch (const std::exception &e) {
    console.flush();  // the log so far comes before the reason
    std::fprintf(stderr, "torvanex: %s\n", e.what());
    return 1;
  }
}

}  // namespace torvanex::server
