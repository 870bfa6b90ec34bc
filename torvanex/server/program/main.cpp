// The torvanex program: `serve`, `msgc`, `user` and the control commands.
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "torvanex/accounts/admin.h"
#include "torvanex/message_format/messages.h"
#include "torvanex/server/operations/control.h"
#include "torvanex/server/operations/live_view.h"
#include "torvanex/server/operations/password_helper.h"
#include "torvanex/server/program/config.h"
#include "torvanex/server/program/privileges.h"
#include "torvanex/server/program/serve.h"

namespace {

namespace fs = std::filesystem;

// Adjacent literals join into one string, printed to stdout when help is asked for and to stderr
// by usage_error. A command added to main needs its lines here too.
constexpr const char *kUsage =
    "usage:\n"
    "  torvanex serve [--config FILE] [--listen ADDRESS] [--port N] [--ssh-port N]\n"
    "                 [--web-port N]        run the host; the options override the\n"
    "                                       configuration for this start (--listen: every\n"
    "                                       way in; --ssh-port, --web-port turn them on)\n"
    "  torvanex msgc SOURCE [-o OUTPUT]     compile a message file (default output:\n"
    "                                       the source's lower-case stem + .mcv beside it)\n"
    "  torvanex [--config FILE] user ...    manage accounts (torvanex user for its usage)\n"
    "  torvanex [--config FILE] who         who is on the running host\n"
    "  torvanex [--config FILE] status [--watch]\n"
    "                                       lines, callers, idle times and the loop's lag;\n"
    "                                       --watch keeps it up to date until Ctrl-C\n"
    "  torvanex [--config FILE] watch LINE  what the caller on a line sees, until Ctrl-C\n"
    "  torvanex [--config FILE] say TEXT    a line to every caller\n"
    "  torvanex [--config FILE] send NAME TEXT\n"
    "                                       a line to one caller\n"
    "  torvanex [--config FILE] reply TEXT  a line to the caller who paged the Sysop last\n"
    "  torvanex [--config FILE] kick NAME   disconnect a caller (kick #3: the caller on line 3)\n"
    "  torvanex [--config FILE] shutdown [SECONDS] [MESSAGE] | shutdown cancel\n"
    "                                       stop the running host, telling every caller\n"
    "  torvanex --version                   the program's version\n"
    "  torvanex --help                      this text\n"
    "Without --config an installed host reads etc/torvanex/torvanex.toml when there is one;\n"
    "otherwise the built-in defaults are used. The data folder is data/ at the project root\n"
    "for a program in its build tree, var/lib/torvanex for an installed one.\n";

// Returns the exit status so that a caller can write `return usage_error();`. Status 2 marks a
// wrong command line, against 1 for a command that was understood but failed.
int usage_error() {
  std::fputs(kUsage, stderr);
  return 2;
}

// `serve`'s own options; false (and one line on stderr) on a bad one.
bool serve_options(const std::vector<std::string> &words,
                   torvanex::server::ServeOverrides &overrides) {
  // Options come in pairs, a name and its value. An option given twice keeps the later value.
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string &option = words[i];
    // Points at the field the option fills, so the three ports share one parser below. Null means
    // --listen or an unknown option, which the next test tells apart.
    std::optional<int> *port = option == "--port"       ? &overrides.port
                               : option == "--ssh-port" ? &overrides.ssh_port
                               : option == "--web-port" ? &overrides.web_port
                                                        : nullptr;
    if (!port && option != "--listen") {
      std::fprintf(stderr, "torvanex serve: unknown option \"%s\"\n", option.c_str());
      return false;
    }
    // Must come before the ++i below, which would otherwise step past the last word.
    if (i + 1 == words.size()) {
      std::fprintf(stderr, "torvanex serve: %s needs a value\n", option.c_str());
      return false;
    }
    const std::string &value = words[++i];
    // No port field, so this is --listen. Its address is stored as typed, with no check here.
    if (!port) {
      overrides.listen = value;
      continue;
    }
    // from_chars stops at the first character that is not a digit, so the end is compared too:
    // "80x" parses as 80 but leaves the x and is refused. An empty value or one too big for an int
    // sets ec. A minus sign is accepted by from_chars, hence the test for n < 0; 0 itself passes.
    int n = -1;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (ec != std::errc() || end != value.data() + value.size() || n < 0 || n > 65535) {
      std::fprintf(stderr, "torvanex serve: %s takes a port from 0 to 65535, not \"%s\"\n",
                   option.c_str(), value.c_str());
      return false;
    }
    *port = n;
  }
  return true;
}

// Returns 2 for a wrong command line, 1 when the compile fails and 0 when the output is made.
int msgc(const std::vector<std::string> &args) {
  std::optional<fs::path> source, output;
  // A -o with nothing after it fails the first test and, starting with a dash, the second as well,
  // so it ends in the usage text. So does a second source.
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-o" && i + 1 < args.size())
      output = args[++i];
    else if (!source && !args[i].empty() && args[i][0] != '-')
      source = args[i];
    else
      return usage_error();
  }
  if (!source) return usage_error();
  // By the naming rule in the usage text, in/ZEMTOK.MDF is compiled to in/zemtok.mcv.
  if (!output) output = source->parent_path() / torvanex::msg::compiled_name(*source);
  std::vector<torvanex::msg::Diagnostic> errors;
  bool ok = torvanex::msg::compile_file(*source, *output, errors);
  // Printed before ok is looked at, so whatever the compiler reported is shown on success as well.
  for (const auto &d : errors) std::fprintf(stderr, "%s\n", d.str().c_str());
  if (!ok) return 1;
  std::printf("compiled %s into %s\n", source->string().c_str(), output->string().c_str());
  return 0;
}

// Commands that main passes to control() with whatever words follow. status and watch are not
// listed because main checks their words first.
constexpr const char *kControlCommands[] = {"who", "say", "send", "reply", "kick", "shutdown"};

// Loads the whole configuration to learn the data folder, so a bad file throws ConfigError from
// here. Callers need a try block around them, as main has.
fs::path control_socket(const std::optional<fs::path> &config) {
  auto cfg = torvanex::server::load_config(config, torvanex::server::program_dir());
  return cfg.data_dir / torvanex::server::kControlSocketName;
}

// A command for the running host, through the control socket in its data folder.
int control(const std::optional<fs::path> &config, const std::string &command,
            const std::vector<std::string> &words) {
  // The words are joined with single spaces, so quoting is lost: say "a b" and say a b send the
  // same line. The host gets one line per command, which is why a word holding a line break is
  // refused before the configuration is read.
  std::string line = command;
  for (const std::string &w : words) {
    if (w.find_first_of("\r\n") != std::string::npos) {
      std::fprintf(stderr, "torvanex %s: a command is one line\n", command.c_str());
      return 2;
    }
    line += " " + w;
  }
  fs::path socket = control_socket(config);
  std::string answer;
  int status = torvanex::server::send_control_command(socket, line, answer);
  // Status 3 means the host was not reached. An empty answer then stands for no running host, and
  // otherwise the answer holds the reason. It leaves the program as 1; other statuses are passed
  // on unchanged.
  if (status == 3) {
    if (answer.empty())
      std::fprintf(stderr, "torvanex %s: no host is running with data in %s\n", command.c_str(),
                   socket.parent_path().c_str());
    else
      std::fprintf(stderr, "torvanex %s: cannot reach the host at %s: %s\n", command.c_str(),
                   socket.c_str(), answer.c_str());
    return 1;
  }
  std::fputs(answer.c_str(), status == 0 ? stdout : stderr);
  return status;
}

// An account removed while its owner is on: the running host ends his call.
void disconnect_removed(const std::optional<fs::path> &config, const std::string &name) {
  std::string answer;
  // Prints on success alone. With no host running, or the owner not logged on, there is no call to
  // end, and the deletion has succeeded anyway.
  if (torvanex::server::send_control_command(control_socket(config), "kick " + name, answer) == 0)
    std::fputs(answer.c_str(), stdout);
}

// Root managing the accounts of a host that runs as its own user works as
// that user: a database or journal file made by root would lock the host
// out of its own accounts, and root opens nothing the user could have
// planted. That user is server.user when one is set (his data folder is made
// for him if missing, as the server would), else the data folder's owner.
std::string work_as_host_user(const torvanex::server::ServerConfig &cfg) {
  // An empty string tells the caller to go on, anything else is the reason to stop. Without root
  // there is no user to change to, so the command runs as whoever started it.
  if (geteuid() != 0) return {};
  if (!cfg.user.empty()) {
    torvanex::server::RunAs done = torvanex::server::run_as(cfg.user, cfg.data_dir);
    if (done.why.empty() && !done.changed.empty())
      std::fprintf(stderr, "torvanex user: %s\n", done.changed.c_str());
    return done.why;
  }
  struct stat st {};
  // With no folder to take an owner from, or one owned by root, the process stays root.
  if (::stat(cfg.data_dir.c_str(), &st) != 0 || st.st_uid == 0) return {};
  // The order matters: groups and group id go first, because after setuid the process no longer
  // has the right to change them. The || stops at the first failure, so errno belongs to the call
  // that failed.
  if (setgroups(0, nullptr) != 0 || setgid(st.st_gid) != 0 || setuid(st.st_uid) != 0)
    return "cannot work as the owner of " + cfg.data_dir.string() + ": " + std::strerror(errno);
  return {};
}

}  // namespace

// Takes --config out of the arguments first, so that the first word left is the command and the
// others are its own. Each command then returns its exit status from its own branch, and whatever
// matches none of them falls through to the usage error at the end.
int main(int argc, char **argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::optional<fs::path> config;
  // --config may come before the subcommand, or anywhere after it.
  std::vector<std::string> rest;
  // This runs over all arguments before the command is known, so a --config inside the text of say
  // or send is taken as the option too. When it is given twice the later one counts.
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--config") {
      if (i + 1 >= args.size()) return usage_error();
      config = args[++i];
    } else if (args[i].rfind("--config=", 0) == 0) {
      // 9 is the length of "--config=", so --config=a.toml yields a.toml.
      config = args[i].substr(9);
    } else {
      rest.push_back(args[i]);
    }
  }
  // Needed before front() below, which requires a word: `torvanex --config FILE` alone leaves
  // none.
  if (rest.empty()) return usage_error();
  const std::string command = rest.front();
  std::vector<std::string> words(rest.begin() + 1, rest.end());

  // The host's files (accounts, their journals, the control socket) are for
  // its own user alone, whatever umask it was started with.
  if (command != "msgc") ::umask(S_IRWXG | S_IRWXO);

  // Started by the server itself; not for people, so not in the usage.
  if (command == "password-helper") {
    if (!words.empty() || config) return usage_error();
    return torvanex::server::password_helper_main();
  }
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (command == "--version") {
    if (!words.empty()) return usage_error();
    std::printf("torvanex %s\n", TORVANEX_VERSION);
    return 0;
  }
  if (command == "serve") {
    torvanex::server::ServeOverrides overrides;
    // serve_options has already printed its one line, so the full usage text is not added.
    if (!serve_options(words, overrides)) return 2;
    return torvanex::server::serve(config, overrides);
  }
  if (command == "msgc") {
    // Compiling reads no configuration, so --config is refused here instead of being silently
    // ignored.
    if (config) return usage_error();
    return msgc(words);
  }
  if (command == "user") {
    try {
      // The configuration is read before the change of user, since it names the user and the data
      // folder. The folder and the database come after it, so that they are made and opened as the
      // host's user.
      auto cfg = torvanex::server::load_config(config, torvanex::server::program_dir());
      if (std::string why = work_as_host_user(cfg); !why.empty()) {
        std::fprintf(stderr, "torvanex user: %s\n", why.c_str());
        return 1;
      }
      // The error_code form reports failure without throwing, and a folder that already exists is
      // not an error.
      std::error_code ec;
      fs::create_directories(cfg.data_dir, ec);
      torvanex::UserCommandSettings settings;
      // Accounts managed here follow the same least password length as the logon.
      settings.min_password = cfg.logon.min_password;
      int status = torvanex::user_command(words, cfg.data_dir / "accounts.db", settings, std::cin,
                                          std::cout, std::cerr, isatty(0) != 0);
      // Applies to exactly `del NAME` that succeeded. The flush puts the text written through
      // std::cout ahead of the answer that disconnect_removed writes through stdio.
      if (status == 0 && words.size() == 2 && words[0] == "del") {
        std::cout.flush();
        disconnect_removed(config, words[1]);
      }
      return status;
    } catch (const std::exception &e) {
      std::fprintf(stderr, "torvanex: %s\n", e.what());
      return 1;
    }
  }
  try {
    // Plain status is a single question and answer, while --watch and watch LINE go to the live
    // views. With other words neither command matches here or in the list below, and it ends in
    // the usage error.
    if (command == "status" && words.empty()) return control(config, command, words);
    if (command == "status" && words.size() == 1 && words[0] == "--watch")
      return torvanex::server::watch_status(control_socket(config), "torvanex status");
    if (command == "watch" && words.size() == 1)
      return torvanex::server::watch_line(control_socket(config), words[0], "torvanex watch");
  } catch (const std::exception &e) {
    std::fprintf(stderr, "torvanex: %s\n", e.what());
    return 1;
  }
  for (const char *c : kControlCommands) {
    // command is a std::string, so this compares the text and not the pointers.
    if (command != c) continue;
    try {
      return control(config, command, words);
    } catch (const std::exception &e) {
      // Chiefly a configuration that cannot be loaded, met while looking for the socket.
      std::fprintf(stderr, "torvanex: %s\n", e.what());
      return 1;
    }
  }
  return usage_error();
}
