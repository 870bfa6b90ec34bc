// The sysop's two ways in to a running host: the terminal `serve` runs at,
// and a local control socket in the data folder that `torvanex who`, `kick`,
// `say`, ... talk to from another shell.
#pragma once

#include <asio.hpp>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "torvanex/server/operations/console.h"
#include "torvanex/server/operations/line_watch.h"
#include "torvanex/server/operations/sysop_commands.h"

namespace torvanex::server {

// The socket's name in the data folder.
constexpr const char *kControlSocketName = "control.sock";

// Listens on a Unix socket of mode 0600 and answers one command per
// connection, from the same user or root only. Removes the socket when it goes.
class ControlSocket {
 public:
  // Throws std::runtime_error with one line: the path is too long, or
  // another host answers on it (two hosts on one data folder).
  // "watch LINE" streams that line's screen until the client closes; it
  // needs `watches` (null: refused).
  ControlSocket(asio::io_context &io, const std::filesystem::path &path, SysopCommands &commands,
                LineWatches *watches = nullptr);
  ~ControlSocket();
  ControlSocket(const ControlSocket &) = delete;
  ControlSocket &operator=(const ControlSocket &) = delete;

  void close();  // no more commands; the socket file goes

 private:
  struct Session;
  void accept_next();

  asio::local::stream_protocol::acceptor acceptor_;
  std::filesystem::path path_;
  SysopCommands &commands_;
  LineWatches *watches_;
};

// Reads command lines from the terminal without ever blocking the loop and
// prints each answer on the console. "chat NAME" turns the terminal into a
// talk with one caller: every line goes to him, his pages come back as
// lines, and a line beginning with "/" is a command ("/chat end"). "watch
// LINE" shows that line's screen on the terminal until Ctrl-C.
class TerminalCommands {
 public:
  // The terminal `serve` was started at, opened for reading; empty when
  // standard input is not a terminal the program may read. Opened before
  // root is given up: the terminal may be root's alone.
  static std::optional<asio::posix::stream_descriptor> open_terminal(asio::io_context &io);
  TerminalCommands(asio::posix::stream_descriptor tty, MainConsole &console,
                   SysopCommands &commands, LineWatches *watches = nullptr);
  ~TerminalCommands();
  void close();
  // Ctrl-C while the terminal watches a line ends the watch, not the host:
  // true when there was one.
  bool end_watch();

 private:
  void wait();
  void readable();
  void run(std::string_view line);
  void show(const SysopCommands::Reply &r);
  void end_chat(const std::string &why);
  void watch(std::string_view line);

  // The terminal as a watcher's screen.
  struct Screen : WatchSink {
    explicit Screen(MainConsole &c) : console(c) {}
    void show(std::string_view bytes) override { console.show_raw(bytes); }
    void ended(std::string_view why) override;
    MainConsole &console;
  };

  asio::posix::stream_descriptor tty_;
  MainConsole &console_;
  SysopCommands &commands_;
  LineWatches *watches_;
  Screen screen_{console_};
  std::string typed_;
  std::optional<std::string> partner_;  // the caller the sysop is chatting with
};

// How long `torvanex who` and the rest wait for the host, in all.
constexpr std::chrono::seconds kControlAnswerWait{5};

// For `torvanex who` and the rest: sends one command to the host whose data
// folder holds `socket` and waits for its answer, kControlAnswerWait at
// most. 0: done, 1: the host refused the command (`answer` says why), 3: no
// host answers there (`answer` empty when none runs, else why it cannot be
// reached, or that it did not answer in time).
int send_control_command(const std::filesystem::path &socket, const std::string &command,
                         std::string &answer);

// For `torvanex watch LINE`: sends "watch LINE" and copies what follows to
// `out` until the host ends the watch or `interrupt` (a descriptor: a
// signalfd for Ctrl-C) turns readable; the client's end is the sysop
// letting go. Returns as send_control_command does; `answer` holds the
// host's refusal or why it cannot be reached.
int stream_control_command(const std::filesystem::path &socket, const std::string &command, int out,
                           int interrupt, std::string &answer);

}  // namespace torvanex::server
