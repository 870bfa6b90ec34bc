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
  ControlSocket(asio::io_context &io, const std::filesystem::path &path, SysopCommands &commands);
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
};

// Reads command lines from the terminal without ever blocking the loop and
// prints each answer on the console. "chat NAME" turns the terminal into a
// talk with one caller: every line goes to him, his pages come back as
// lines, and a line beginning with "/" is a command ("/chat end").
class TerminalCommands {
 public:
  // The terminal `serve` was started at, opened for reading; empty when
  // standard input is not a terminal the program may read. Opened before
  // root is given up: the terminal may be root's alone.
  static std::optional<asio::posix::stream_descriptor> open_terminal(asio::io_context &io);
  TerminalCommands(asio::posix::stream_descriptor tty, MainConsole &console,
                   SysopCommands &commands);
  ~TerminalCommands();
  void close();

 private:
  void wait();
  void readable();
  void run(std::string_view line);
  void show(const SysopCommands::Reply &r);
  void end_chat(const std::string &why);

  asio::posix::stream_descriptor tty_;
  MainConsole &console_;
  SysopCommands &commands_;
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

}  // namespace torvanex::server
