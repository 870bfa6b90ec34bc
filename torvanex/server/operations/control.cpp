// The control socket and the terminal's command line. Both run on the loop:
// reads and writes are asynchronous, a command runs between two of them.
#include "torvanex/server/operations/control.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <stdexcept>

namespace torvanex::server {
namespace {

namespace fs = std::filesystem;
using local = asio::local::stream_protocol;

// A command is one line; anything longer is no command of ours.
constexpr std::size_t kCommandMax = 4096;

// The answer's first line is "ok" or "error", the text follows.
std::string frame(const SysopCommands::Reply &r) {
  return std::string(r.ok ? "ok\n" : "error\n") + r.text;
}

bool peer_is_trusted(int fd) {
  ucred cred{};
  socklen_t size = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) return false;
  return cred.uid == 0 || cred.uid == geteuid();
}

bool fits_sun_path(const fs::path &p) {
  return p.native().size() < sizeof(sockaddr_un{}.sun_path);
}

}  // namespace

struct ControlSocket::Session : std::enable_shared_from_this<Session> {
  Session(local::socket s, SysopCommands &c) : socket(std::move(s)), commands(c) {}

  void start() {
    if (peer_is_trusted(socket.native_handle())) {
      read();
      return;
    }
    answer = "error\nonly the host's own user and root may give it commands\n";
    auto self = shared_from_this();
    asio::async_write(socket, asio::buffer(answer), [self](std::error_code, std::size_t) {});
  }

  void read() {
    auto self = shared_from_this();
    socket.async_read_some(asio::buffer(chunk), [self](std::error_code ec, std::size_t n) {
      if (ec) return;
      self->request.append(self->chunk.data(), n);
      std::size_t end = self->request.find('\n');
      if (end == std::string::npos) {
        if (self->request.size() <= kCommandMax) self->read();
        return;
      }
      self->answer = frame(self->commands.run(std::string_view(self->request).substr(0, end)));
      asio::async_write(self->socket, asio::buffer(self->answer),
                        [self](std::error_code, std::size_t) {});
    });
  }

  local::socket socket;
  SysopCommands &commands;
  std::array<char, 512> chunk{};
  std::string request;
  std::string answer;
};

ControlSocket::ControlSocket(asio::io_context &io, const fs::path &path, SysopCommands &commands)
    : acceptor_(io), path_(path), commands_(commands) {
  if (!fits_sun_path(path))
    throw std::runtime_error("control socket path too long: " + path.string());
  std::string ignored;
  if (send_control_command(path, "", ignored) != 3)
    throw std::runtime_error("another host answers on " + path.string() +
                             ": two hosts cannot share one data folder");
  std::error_code ec;
  fs::remove(path, ec);
  // The socket is born without rights for group and others, not given them a moment.
  mode_t before = ::umask(0177);
  acceptor_.open(local());
  acceptor_.bind(local::endpoint(path.string()), ec);
  ::umask(before);
  if (ec) throw std::runtime_error("control socket " + path.string() + ": " + ec.message());
  ::chmod(path.c_str(), 0600);
  acceptor_.listen();
  accept_next();
}

ControlSocket::~ControlSocket() {
  close();
}

void ControlSocket::close() {
  if (!acceptor_.is_open()) return;
  std::error_code ec;
  acceptor_.close(ec);
  fs::remove(path_, ec);
}

void ControlSocket::accept_next() {
  acceptor_.async_accept([this](std::error_code ec, local::socket socket) {
    if (ec) return;
    std::make_shared<Session>(std::move(socket), commands_)->start();
    accept_next();
  });
}

std::optional<asio::posix::stream_descriptor> TerminalCommands::open_terminal(
    asio::io_context &io) {
  // A host started in the background of a shell leaves the terminal to
  // the shell: reading it would stop the whole host (SIGTTIN).
  if (!isatty(STDIN_FILENO) || tcgetpgrp(STDIN_FILENO) != getpgrp()) return std::nullopt;
  // A descriptor of its own: non-blocking reads must not make the shared
  // terminal non-blocking for the console's writes as well.
  const char *name = ttyname(STDIN_FILENO);
  int fd = name ? ::open(name, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC) : -1;
  if (fd < 0) return std::nullopt;
  // Moved to the background later, a read fails (EIO) instead of stopping us.
  std::signal(SIGTTIN, SIG_IGN);
  return asio::posix::stream_descriptor(io, fd);
}

TerminalCommands::TerminalCommands(asio::posix::stream_descriptor tty, MainConsole &console,
                                   SysopCommands &commands)
    : tty_(std::move(tty)), console_(console), commands_(commands) {
  wait();
}

TerminalCommands::~TerminalCommands() {
  close();
}

void TerminalCommands::close() {
  std::error_code ec;
  tty_.close(ec);
}

void TerminalCommands::wait() {
  tty_.async_wait(asio::posix::stream_descriptor::wait_read, [this](std::error_code ec) {
    if (!ec) readable();
  });
}

void TerminalCommands::readable() {
  char chunk[512];
  ssize_t n = ::read(tty_.native_handle(), chunk, sizeof chunk);
  if (n == 0) return;  // the terminal is gone (or Ctrl-D): no more commands
  if (n < 0) {
    // EIO: put in the background since; the sysop has the control socket.
    if (errno == EAGAIN || errno == EINTR) wait();
    return;
  }
  typed_.append(chunk, static_cast<std::size_t>(n));
  for (std::size_t end; (end = typed_.find('\n')) != std::string::npos;) {
    std::string command = typed_.substr(0, end);
    typed_.erase(0, end + 1);
    run(command);
  }
  if (typed_.size() > kCommandMax) typed_.clear();
  wait();
}

void TerminalCommands::show(const SysopCommands::Reply &r) {
  if (r.logged) return;
  std::string_view text = r.text;
  while (!text.empty()) {
    std::size_t eol = text.find('\n');
    console_.log(text.substr(0, eol));
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
  }
}

void TerminalCommands::end_chat(const std::string &why) {
  partner_.reset();
  console_.set_chat_partner(std::nullopt);
  console_.log(why);
}

void TerminalCommands::run(std::string_view line) {
  if (partner_ && !line.starts_with("/")) {
    SysopCommands::Reply r = commands_.run("send " + *partner_ + ": " + std::string(line));
    if (!r.ok) {
      show(r);
      end_chat("chat with " + *partner_ + " ended");
    }
    return;
  }
  if (partner_) line.remove_prefix(1);
  if (line.starts_with("chat ") || line == "chat") {
    std::string_view who = line.substr(std::min<std::size_t>(line.size(), 5));
    while (!who.empty() && who.front() == ' ') who.remove_prefix(1);
    if (who == "end") {
      if (!partner_) return show({false, "no chat to end\n", false});
      commands_.run("send " + *partner_ + ": the Sysop has left the chat.");
      return end_chat("chat with " + *partner_ + " ended");
    }
    std::optional<std::string> name = commands_.caller_named(who);
    if (!name) return show({false, "nobody named \"" + std::string(who) + "\" is on\n", false});
    SysopCommands::Reply r =
        commands_.run("send " + *name + ": the Sysop is here to chat; answer with /p Sysop TEXT.");
    if (!r.ok) return show(r);
    partner_ = name;
    console_.set_chat_partner(partner_);
    console_.log("chatting with " + *partner_ +
                 ": every line goes to him, his pages come back; /chat end ends, /who etc. "
                 "are commands");
    return;
  }
  show(commands_.run(line));
}

int send_control_command(const fs::path &socket_path, const std::string &command,
                         std::string &answer) {
  answer.clear();
  if (!fits_sun_path(socket_path)) return 3;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 3;
  // A host that hangs (stopped, or its loop stuck) holds no command line
  // forever: each step may take what is left of the wait, then it gives up.
  const auto deadline = std::chrono::steady_clock::now() + kControlAnswerWait;
  auto arm = [&] {
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    timeval tv{static_cast<time_t>(left.count() / 1000000),
               static_cast<suseconds_t>(left.count() % 1000000)};
    return setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0 &&
           setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
  };
  auto give_up = [&] {
    ::close(fd);
    answer = "it did not answer within " + std::to_string(kControlAnswerWait.count()) + " seconds";
    return 3;
  };
  auto timed_out = [] { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINPROGRESS; };
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.native().size());
  if (!arm()) return give_up();
  if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    if (timed_out()) return give_up();
    // No socket, or nobody behind it: no host. Anything else is worth saying.
    if (errno != ENOENT && errno != ECONNREFUSED) answer = std::strerror(errno);
    ::close(fd);
    return 3;
  }
  if (command.empty()) {
    ::close(fd);
    return 0;
  }
  std::string request = command + "\n";
  for (std::size_t done = 0; done < request.size();) {
    if (!arm()) return give_up();
    ssize_t n = ::write(fd, request.data() + done, request.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && timed_out()) return give_up();
    if (n <= 0) {
      ::close(fd);
      return 3;
    }
    done += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  std::string reply;
  char chunk[4096];
  for (;;) {
    if (!arm()) return give_up();
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && timed_out()) return give_up();
    if (n <= 0) break;
    reply.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  std::size_t eol = reply.find('\n');
  if (eol == std::string::npos) {
    answer = "the host closed the connection without an answer";
    return 3;
  }
  std::string status = reply.substr(0, eol);
  answer = reply.substr(eol + 1);
  return status == "ok" ? 0 : 1;
}

}  // namespace torvanex::server
