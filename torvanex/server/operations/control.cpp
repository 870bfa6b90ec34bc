// The control socket and the terminal's command line. Both run on the loop:
// reads and writes are asynchronous, a command runs between two of them.
#include "torvanex/server/operations/control.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <optional>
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

std::optional<ucred> peer_of(int fd) {
  ucred cred{};
  socklen_t size = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) return std::nullopt;
  return cred;
}

bool peer_is_trusted(int fd) {
  std::optional<ucred> cred = peer_of(fd);
  return cred && (cred->uid == 0 || cred->uid == geteuid());
}

// A watcher's stream may fall this far behind before the watch is ended:
// the loop never holds more for a terminal that does not read.
constexpr std::size_t kWatchBacklog = 1024 * 1024;

// "watch 3": the line's words after "watch", or nothing for another command.
std::optional<std::string_view> watch_words(std::string_view line) {
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
  if (line.size() < 5 || !std::equal(line.begin(), line.begin() + 5, "watch", [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == b;
      }))
    return std::nullopt;
  if (line.size() > 5 && line[5] != ' ') return std::nullopt;
  line.remove_prefix(5);
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  return line;
}

bool fits_sun_path(const fs::path &p) {
  return p.native().size() < sizeof(sockaddr_un{}.sun_path);
}

}  // namespace

// One command, or one watch: "ok" and then the line's screen, until either
// side ends it.
struct ControlSocket::Session : WatchSink, std::enable_shared_from_this<Session> {
  Session(local::socket s, SysopCommands &c, LineWatches *w)
      : socket(std::move(s)), commands(c), watches(w) {}
  ~Session() override {
    if (watching) watches->stop(*this);
  }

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
      std::string_view command = std::string_view(self->request).substr(0, end);
      if (std::optional<std::string_view> line = watch_words(command)) {
        self->begin_watch(*line);
        return;
      }
      self->answer = frame(self->commands.run(command));
      asio::async_write(self->socket, asio::buffer(self->answer),
                        [self](std::error_code, std::size_t) {});
    });
  }

  // The log names the watcher as the kernel does, whatever the client says.
  void begin_watch(std::string_view line) {
    std::optional<ucred> cred = peer_of(socket.native_handle());
    std::string who = "the sysop (uid " + std::to_string(cred ? cred->uid : 0) + ", pid " +
                      std::to_string(cred ? cred->pid : 0) + ") at the control socket";
    // The caller's notice is shown as the watch begins, after the answer.
    pending = "ok\n";
    std::string why = watches ? watches->start(line, who, *this) : "no watching here";
    if (!why.empty()) {
      pending.clear();
      answer = "error\n" + why + "\n";
      asio::async_write(socket, asio::buffer(answer),
                        [self = shared_from_this()](std::error_code, std::size_t) {});
      return;
    }
    watching = true;
    write_more();
    wait_for_end();
  }

  // Anything the client sends now, or its end, is the end of the watch.
  void wait_for_end() {
    socket.async_read_some(asio::buffer(chunk),
                           [self = shared_from_this()](std::error_code ec, std::size_t) {
                             if (!ec) return self->wait_for_end();
                             self->let_go();
                           });
  }

  // The client has gone: the watch ends, and the connection with it.
  void let_go() {
    if (watching) {
      watching = false;
      watches->stop(*this);
    }
    std::error_code ignore;
    socket.close(ignore);
  }

  void show(std::string_view bytes) override {
    if (closing) return;
    if (pending.size() > kWatchBacklog) {
      // Ended from the loop, not from inside the host's output to the line.
      closing = true;
      asio::post(socket.get_executor(), [self = shared_from_this()] {
        if (!self->watching) return;
        self->watching = false;
        self->watches->stop(*self);
        self->ended("the watcher's terminal does not keep up");
      });
      return;
    }
    pending.append(bytes);
    write_more();
  }

  void ended(std::string_view why) override {
    watching = false;
    pending += "\r\n[watch ended: " + std::string(why) + "]\r\n";
    closing = true;
    write_more();
  }

  void write_more() {
    if (!writing.empty()) return;
    if (pending.empty()) {
      if (closing && !watching) {
        std::error_code ignore;
        socket.shutdown(local::socket::shutdown_both, ignore);
        socket.close(ignore);
      }
      return;
    }
    writing.swap(pending);
    asio::async_write(socket, asio::buffer(writing),
                      [self = shared_from_this()](std::error_code ec, std::size_t) {
                        self->writing.clear();
                        if (ec) return self->let_go();
                        self->write_more();
                      });
  }

  local::socket socket;
  SysopCommands &commands;
  LineWatches *watches;
  bool watching = false;
  bool closing = false;  // no more of the screen: what is written goes, then the end
  std::string pending;   // the screen not yet written
  std::string writing;
  std::array<char, 512> chunk{};
  std::string request;
  std::string answer;
};

ControlSocket::ControlSocket(asio::io_context &io, const fs::path &path, SysopCommands &commands,
                             LineWatches *watches)
    : acceptor_(io), path_(path), commands_(commands), watches_(watches) {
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
    std::make_shared<Session>(std::move(socket), commands_, watches_)->start();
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
                                   SysopCommands &commands, LineWatches *watches)
    : tty_(std::move(tty)), console_(console), commands_(commands), watches_(watches) {
  wait();
}

TerminalCommands::~TerminalCommands() {
  close();
  end_watch();
}

// The log has said why; the caller's colours end with his screen.
void TerminalCommands::Screen::ended(std::string_view) {
  console.show_raw("\x1b[0m\r\n");
}

bool TerminalCommands::end_watch() {
  if (!watches_ || !watches_->watching(screen_)) return false;
  watches_->stop(screen_);
  console_.show_raw("\x1b[0m\r\n");
  return true;
}

void TerminalCommands::watch(std::string_view line) {
  if (!watches_) return show({false, "no watching here\n", false});
  if (watches_->watching(screen_))
    return show({false, "already watching; Ctrl-C ends it\n", false});
  std::string why = watches_->start(line, "the sysop at the console", screen_);
  show({why.empty(), why.empty() ? "Ctrl-C ends the watch\n" : why + "\n", false});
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
  if (std::optional<std::string_view> which = watch_words(line)) return watch(*which);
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

namespace torvanex::server {

int stream_control_command(const fs::path &socket_path, const std::string &command, int out,
                           int interrupt, std::string &answer) {
  answer.clear();
  if (!fits_sun_path(socket_path)) return 3;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 3;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.native().size());
  if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    if (errno != ENOENT && errno != ECONNREFUSED) answer = std::strerror(errno);
    ::close(fd);
    return 3;
  }
  std::string request = command + "\n";
  if (::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
    ::close(fd);
    return 3;
  }
  // The first line says whether the host took the command; it must come
  // within the usual wait. After it the stream may be quiet for as long as
  // the caller is.
  const auto deadline = std::chrono::steady_clock::now() + kControlAnswerWait;
  std::string head;
  bool answered = false;
  int status = 0;
  char chunk[4096];
  bool interrupted = false;
  for (;;) {
    pollfd p[2] = {{fd, POLLIN, 0}, {interrupt, POLLIN, 0}};
    int ready = ::poll(p, 2, 200);
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0 && p[1].revents != 0) {
      interrupted = true;
      break;
    }
    if (ready <= 0) {
      if (!answered && std::chrono::steady_clock::now() > deadline) {
        answer =
            "it did not answer within " + std::to_string(kControlAnswerWait.count()) + " seconds";
        ::close(fd);
        return 3;
      }
      continue;
    }
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string_view got(chunk, static_cast<std::size_t>(n));
    if (!answered) {
      head.append(got);
      std::size_t eol = head.find('\n');
      if (eol == std::string::npos) continue;
      answered = true;
      status = head.compare(0, eol, "ok") == 0 ? 0 : 1;
      got = std::string_view(head).substr(eol + 1);
      if (status == 1) {
        answer.assign(got);
        continue;
      }
    } else if (status == 1) {
      answer.append(got);
      continue;
    }
    while (!got.empty()) {
      ssize_t w = ::write(out, got.data(), got.size());
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) break;
      got.remove_prefix(static_cast<std::size_t>(w));
    }
    if (answered) head.clear();
  }
  ::close(fd);
  if (!answered && !interrupted) {
    answer = "the host closed the connection without an answer";
    return 3;
  }
  return status;
}

}  // namespace torvanex::server
