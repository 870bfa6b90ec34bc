// SSH connections driven by readiness of their socket: libssh runs
// non-blocking, and every time the socket can be read (or written, while
// libssh holds unsent bytes) one pass hands it the packets, answers its
// queued messages and moves the terminal's bytes.
//
// libssh's message queue is used rather than its server callbacks: only a
// queued message can be answered later, and a password is checked on the
// worker threads while the loop goes on. The accessors of that queue are
// marked deprecated in favour of the callbacks, hence the pragma.
#include "torvanex/server/ways_in/ssh_front_end.h"

#include <fcntl.h>
#include <libssh/libssh.h>
#include <libssh/server.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <utility>

#include "torvanex/core/limits.h"
#include "torvanex/server/ways_in/line_ends.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace torvanex::server {

namespace {

// Only current algorithms: no SHA-1, no CBC, no DSA, RSA only with SHA-2.
constexpr const char *kKeyExchange = "curve25519-sha256,curve25519-sha256@libssh.org";
constexpr const char *kCiphers =
    "chacha20-poly1305@openssh.com,aes256-gcm@openssh.com,aes128-gcm@openssh.com,aes256-ctr";
constexpr const char *kMacs = "hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com";
constexpr const char *kHostKeyTypes = "ssh-ed25519";
constexpr const char *kUserKeyTypes =
    "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,rsa-sha2-512,"
    "rsa-sha2-256";

constexpr std::string_view kNoTerminal =
    "This host is a terminal you talk to: connect with a terminal, for example\r\n"
    "  ssh -t NAME@HOST\r\n"
    "(commands, file transfers and connections without a terminal are not served).\r\n";

constexpr int kMaxAuthRequests = 20;        // keys offered and passwords, together
constexpr std::size_t kMaxHeld = 8;         // messages that arrive while a password is checked
constexpr std::size_t kReadBudget = 16384;  // terminal bytes per pass, so no caller starves others
constexpr std::size_t kWriteChunk = 32768;
constexpr std::chrono::seconds kGoodbyeGrace{5};  // for the client to close its side
// Before the caller is on a line, the longest his client may stay silent: a
// real one goes through the key exchange and asks for a terminal at once,
// and waits only while its user types a password.
constexpr std::chrono::seconds kHandshakeQuiet{5};
constexpr std::chrono::seconds kPasswordQuiet{30};

bool is_new(const std::string &name) {
  if (name.size() != 3) return false;
  for (std::size_t i = 0; i < 3; ++i)
    if (std::tolower(static_cast<unsigned char>(name[i])) != "new"[i]) return false;
  return true;
}

// "type base64", as `torvanex user set --ssh-key` stores a key.
std::string key_text(ssh_key key) {
  char *b64 = nullptr;
  if (!key || ssh_pki_export_pubkey_base64(key, &b64) != SSH_OK) return {};
  std::string text = std::string(ssh_key_type_to_char(ssh_key_type(key))) + " " + b64;
  ssh_string_free_char(b64);
  return text;
}

std::string fingerprint_of(ssh_key key) {
  unsigned char *hash = nullptr;
  std::size_t len = 0;
  if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &len) != SSH_OK) return "?";
  char *text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, len);
  ssh_clean_pubkey_hash(&hash);
  std::string out = text ? text : "?";
  ssh_string_free_char(text);
  return out;
}

// Written with mode 0600 from the start, then moved into place, so the key
// is never readable by others, not even half-written.
void write_private(const std::filesystem::path &path, const std::string &text) {
  std::filesystem::path tmp = path;
  tmp += ".new";
  ::unlink(tmp.c_str());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0)
    throw std::runtime_error("cannot write " + tmp.string() + ": " + std::strerror(errno));
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    throw std::runtime_error("cannot write " + path.string());
  }
}

ssh_key load_or_make_host_key(const std::filesystem::path &path, MainConsole &console) {
  ssh_key key = nullptr;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (st.st_mode & 077)
      throw std::runtime_error("ssh host key " + path.string() +
                               " may be read by others: chmod 600 it");
    if (::access(path.c_str(), R_OK) != 0)
      throw std::runtime_error("cannot read ssh host key " + path.string() + ": " +
                               std::strerror(errno));
    if (ssh_pki_import_privkey_file(path.c_str(), nullptr, nullptr, nullptr, &key) != SSH_OK ||
        ssh_key_type(key) != SSH_KEYTYPE_ED25519) {
      ssh_key_free(key);
      throw std::runtime_error("ssh host key " + path.string() +
                               " is not an Ed25519 private key without a passphrase");
    }
    return key;
  }
  if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) != SSH_OK)
    throw std::runtime_error("cannot make an ssh host key");
  char *text = nullptr;
  if (ssh_pki_export_privkey_base64(key, nullptr, nullptr, nullptr, &text) != SSH_OK) {
    ssh_key_free(key);
    throw std::runtime_error("cannot make an ssh host key");
  }
  std::string pem = text;
  ssh_string_free_char(text);
  try {
    write_private(path, pem);
  } catch (...) {
    ssh_key_free(key);
    throw;
  }
  console.log("made ssh host key " + path.string());
  return key;
}

class SshConnection;

}  // namespace

struct SshFrontEnd::Shared {
  Shared(asio::io_context &loop, MainConsole &main_console, ConnectionManager &connections,
         SshAccounts &account_lookups, SshSettings ssh_settings)
      : io(loop),
        console(main_console),
        manager(connections),
        accounts(account_lookups),
        settings(std::move(ssh_settings)) {}
  ~Shared() {
    if (bind) ssh_bind_free(bind);
  }

  asio::io_context &io;
  MainConsole &console;
  ConnectionManager &manager;
  SshAccounts &accounts;
  SshSettings settings;
  ssh_bind bind = nullptr;
  bool stopped = false;
  std::vector<std::weak_ptr<SshConnection>> waiting;  // not yet handed to the manager
};

namespace {

class SshConnection : public Connection,
                      public WaitingConnection,
                      public std::enable_shared_from_this<SshConnection> {
 public:
  SshConnection(std::shared_ptr<SshFrontEnd::Shared> shared, asio::ip::tcp::socket socket)
      : shared_(std::move(shared)),
        socket_(std::move(socket)),
        deadline_(socket_.get_executor()),
        quiet_(socket_.get_executor()),
        peer_(numeric_address(socket_)) {}

  ~SshConnection() override {
    for (ssh_message m : held_) ssh_message_free(m);
    if (checking_) ssh_message_free(checking_);
    if (session_) ssh_free(session_);  // frees the channel too, and closes its socket
  }

  // Hands the socket to libssh and begins the key exchange; `ticket` is its
  // place among the connections logging on.
  void begin(uint64_t ticket) {
    ticket_ = ticket;
    session_ = ssh_new();
    int fd = ::dup(socket_.native_handle());
    if (!session_ || fd < 0 || ssh_bind_accept_fd(shared_->bind, session_, fd) != SSH_OK) {
      if (fd >= 0 && !session_) ::close(fd);
      end();
      return;
    }
    ssh_set_blocking(session_, 0);
    ssh_set_auth_methods(session_, SSH_AUTH_METHOD_PASSWORD | SSH_AUTH_METHOD_PUBLICKEY);
    deadline_.expires_after(shared_->settings.logon_timeout);
    deadline_.async_wait([self = shared_from_this()](std::error_code ec) {
      if (ec || self->admitted_ || self->ended_) return;
      self->shared_->manager.refused(Refusal::timeout);
      self->refuse("Logon timed out.");
    });
    heard_from_peer();
    service();
  }

  // Before the key exchange: a line the client shows (or logs) before it
  // gives up, as servers may send ahead of their version.
  void turn_away(const std::string &why) {
    ended_ = true;
    std::string text = why + "\r\n";
    if (!why.empty())
      (void)::send(socket_.native_handle(), text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    std::error_code ignore;
    socket_.close(ignore);
  }

  void abort_waiting() {
    if (!admitted_) end();
  }

  // WaitingConnection
  void give_way(std::string_view why) override {
    ticket_ = 0;  // the manager has let it go already
    refuse(std::string(why));
  }

  // Connection
  void start(ConnectionEvents &events) override {
    events_ = &events;
    // Reported from the loop, not from inside the manager's call.
    asio::post(shared_->io, [self = shared_from_this()] {
      if (!self->events_) return;
      if (!self->term_.empty()) self->events_->terminal_type(self->term_);
      if (self->events_ && self->width_ > 0 && self->height_ > 0)
        self->events_->window_changed(self->width_, self->height_);
      self->service();
    });
  }
  const std::string &peer_address() const override { return peer_; }
  WayIn way_in() const override { return WayIn::ssh; }
  Arrival arrival() const override { return arrival_; }
  void send(std::string_view bytes) override {
    if (ended_ || closing_) return;
    out_ += bytes;
    write_out();
    watch();
  }
  std::size_t unsent() const override { return out_.size(); }
  void set_reading(bool on) override {
    bool resumed = on && !reading_;
    reading_ = on;
    if (resumed) asio::post(shared_->io, [self = shared_from_this()] { self->service(); });
  }
  void close() override {
    if (ended_ || closing_) return;
    closing_ = true;
    asio::post(shared_->io, [self = shared_from_this()] { self->service(); });
  }
  void abort() override {
    events_ = nullptr;
    end();
  }

 private:
  enum class Stage { key_exchange, authenticating, session };

  // One pass: packets in, messages answered, the terminal's bytes both ways.
  void service() {
    if (ended_) return;
    if (goodbye_said_) {
      while (ssh_message m = ssh_message_get(session_)) ssh_message_free(m);
      if (ssh_get_status(session_) & (SSH_CLOSED | SSH_CLOSED_ERROR))
        lost();
      else
        watch();
      return;
    }
    if (stage_ == Stage::key_exchange) {
      int rc = ssh_handle_key_exchange(session_);
      if (rc == SSH_AGAIN) {
        watch();
        return;
      }
      if (rc != SSH_OK) {
        lost();
        return;
      }
      stage_ = Stage::authenticating;
      shared_->manager.heard(ticket_);
    }
    while (!ended_ && !checking_) {
      ssh_message m = held_.empty() ? ssh_message_get(session_) : held_.front();
      if (!m) break;
      if (!held_.empty()) held_.pop_front();
      handle(m);
    }
    if (ended_) return;
    if (checking_) hold_arrivals();
    if (ended_) return;
    if (ssh_get_status(session_) & (SSH_CLOSED | SSH_CLOSED_ERROR)) {
      lost();
      return;
    }
    if (channel_ && admitted_) {
      if (events_ && reading_ && !closing_) read_terminal();
      if (ended_) return;
      std::size_t before = out_.size();
      write_out();
      if (ended_) return;
      if (out_.size() != before && events_ && !closing_) events_->unsent_changed();
      if (ended_) return;
      // The caller's end of input is his going, unless we are closing anyway.
      if (!closing_ && (ssh_channel_is_closed(channel_) || ssh_channel_is_eof(channel_))) {
        lost();
        return;
      }
    }
    if (closing_ && out_.empty() && !(ssh_get_poll_flags(session_) & SSH_WRITE_PENDING)) {
      say_goodbye();
      return;
    }
    watch();
  }

  // Messages that come while a password is being checked wait for its answer.
  void hold_arrivals() {
    while (ssh_message m = ssh_message_get(session_)) {
      held_.push_back(m);
      if (held_.size() > kMaxHeld) {
        lost();
        return;
      }
    }
  }

  void handle(ssh_message m) {
    int type = ssh_message_type(m);
    if (type == SSH_REQUEST_AUTH && stage_ == Stage::authenticating) {
      authenticate(m);
      return;
    }
    if (stage_ != Stage::authenticating) {
      if (type == SSH_REQUEST_CHANNEL_OPEN) {
        open_channel(m);
        return;
      }
      if (type == SSH_REQUEST_CHANNEL) {
        channel_request(m);
        return;
      }
    }
    // Services are accepted; global requests (forwarding) and everything
    // out of turn are refused.
    ssh_message_reply_default(m);
    ssh_message_free(m);
  }

  void authenticate(ssh_message m) {
    shared_->manager.heard(ticket_);
    if (++auth_requests_ > kMaxAuthRequests) {
      ssh_message_free(m);
      refuse("Too many attempts.");
      return;
    }
    const char *user = ssh_message_auth_user(m);
    std::string name = user ? user : "";
    if (name.empty() || name.size() > kLogonNameMax) {
      ssh_message_reply_default(m);
      ssh_message_free(m);
      return;
    }
    if (is_new(name)) {
      arrival_.kind = Arrival::Kind::sign_up;
      arrival_.name.clear();
      accept(m);
      return;
    }
    switch (ssh_message_subtype(m)) {
      case SSH_AUTH_METHOD_PASSWORD: {
        const char *password = ssh_message_auth_password(m);
        std::string typed = password ? password : "";
        if (typed.empty() || typed.size() > kPasswordMax) {
          failed_password(m);
          return;
        }
        checking_ = m;
        shared_->accounts.check_password(peer_, name, std::move(typed), wanted_,
                                         [weak = weak_from_this(), name](bool ok) {
                                           if (auto self = weak.lock())
                                             self->password_checked(name, ok);
                                         });
        return;
      }
      case SSH_AUTH_METHOD_PUBLICKEY: {
        ssh_key key = ssh_message_auth_pubkey(m);
        if (!key) {
          ssh_message_reply_default(m);
          ssh_message_free(m);
          return;
        }
        checking_ = m;
        shared_->accounts.key_registered(name, key_text(key), wanted_,
                                         [weak = weak_from_this(), name](bool registered) {
                                           if (auto self = weak.lock())
                                             self->key_checked(name, registered);
                                         });
        return;
      }
      default:
        ssh_message_reply_default(m);
        ssh_message_free(m);
    }
  }

  void key_checked(const std::string &name, bool registered) {
    if (ended_ || !checking_) return;
    ssh_message m = std::exchange(checking_, nullptr);
    enum ssh_publickey_state_e state = ssh_message_auth_publickey_state(m);
    if (registered && state == SSH_PUBLICKEY_STATE_NONE) {
      ssh_message_auth_reply_pk_ok_simple(m);  // a key offered: may he sign with it?
      ssh_message_free(m);
    } else if (registered && state == SSH_PUBLICKEY_STATE_VALID) {
      signed_in(name, "key");
      accept(m);
    } else {
      ssh_message_reply_default(m);
      ssh_message_free(m);
    }
    service();
  }

  void password_checked(const std::string &name, bool ok) {
    if (ended_ || !checking_) return;
    ssh_message m = std::exchange(checking_, nullptr);
    if (ok) {
      signed_in(name, "password");
      accept(m);
    } else {
      failed_password(m);
    }
    service();
  }

  void signed_in(const std::string &name, const char *how) {
    arrival_.kind = Arrival::Kind::account;
    arrival_.name = name;
    shared_->console.log("ssh " + peer_ + ": authenticated by " + how);
  }

  void accept(ssh_message m) {
    ssh_message_auth_reply_success(m, 0);
    ssh_message_free(m);
    stage_ = Stage::session;
  }

  void failed_password(ssh_message m) {
    // The name tried is not logged: callers often type a password there.
    shared_->console.log("ssh " + peer_ + ": logon failed");
    ssh_message_reply_default(m);
    ssh_message_free(m);
    if (++failures_ >= shared_->settings.attempts) {
      shared_->console.log("ssh " + peer_ + " let go: too many failed logons");
      refuse("Too many failed logons.");
    }
  }

  void open_channel(ssh_message m) {
    if (channel_ || ssh_message_subtype(m) != SSH_CHANNEL_SESSION) {
      ssh_message_reply_default(m);  // one session; no forwarding, no X11
      ssh_message_free(m);
      return;
    }
    channel_ = ssh_message_channel_request_open_reply_accept(m);
    ssh_message_free(m);
    if (!channel_) lost();
  }

  void channel_request(ssh_message m) {
    if (!channel_ || ssh_message_channel_request_channel(m) != channel_) {
      ssh_message_reply_default(m);
      ssh_message_free(m);
      return;
    }
    switch (ssh_message_subtype(m)) {
      case SSH_CHANNEL_REQUEST_PTY:
        if (admitted_) break;
        pty_ = true;
        term_ =
            ssh_message_channel_request_pty_term(m) ? ssh_message_channel_request_pty_term(m) : "";
        term_ = term_.substr(0, 40);
        size(ssh_message_channel_request_pty_width(m), ssh_message_channel_request_pty_height(m));
        ssh_message_channel_request_reply_success(m);
        ssh_message_free(m);
        return;
      case SSH_CHANNEL_REQUEST_WINDOW_CHANGE:
        size(ssh_message_channel_request_pty_width(m), ssh_message_channel_request_pty_height(m));
        if (admitted_ && events_ && width_ > 0 && height_ > 0)
          events_->window_changed(width_, height_);
        ssh_message_free(m);  // a window change wants no reply
        return;
      case SSH_CHANNEL_REQUEST_SHELL:
      case SSH_CHANNEL_REQUEST_EXEC: {
        if (admitted_) break;
        bool shell = ssh_message_subtype(m) == SSH_CHANNEL_REQUEST_SHELL;
        ssh_message_channel_request_reply_success(m);
        ssh_message_free(m);
        if (shell && pty_)
          admit();
        else
          no_terminal();
        return;
      }
      default:
        break;  // env, subsystems, X11, agent: refused
    }
    ssh_message_reply_default(m);
    ssh_message_free(m);
  }

  void size(int width, int height) {
    width_ = width;
    height_ = height;
  }

  void no_terminal() {
    shared_->manager.log_limited(peer_, "ssh no terminal",
                                 "ssh " + peer_ + " let go: no terminal asked for");
    out_ += kNoTerminal;
    admitted_ = true;  // for the channel's output path; never handed to the manager
    closing_ = true;
    exit_status_ = 1;
    quiet_.cancel();
    shared_->manager.left(std::exchange(ticket_, 0));
    forget();
  }

  void admit() {
    admitted_ = true;
    deadline_.cancel();
    quiet_.cancel();
    forget();
    auto self = shared_from_this();
    shared_->manager.admit(self, std::exchange(ticket_, 0));
  }

  // Bytes came from the client: before he is on a line, his time to be
  // silent starts again.
  void heard_from_peer() {
    if (admitted_ || ended_) return;
    quiet_.expires_after(stage_ == Stage::authenticating ? kPasswordQuiet : kHandshakeQuiet);
    quiet_.async_wait([self = shared_from_this()](std::error_code ec) {
      if (ec || self->admitted_ || self->ended_) return;
      self->shared_->manager.refused(Refusal::timeout);
      self->shared_->manager.log_limited(self->peer_, "ssh silent",
                                         "ssh " + self->peer_ + " let go: silent while logging on");
      self->refuse("Timed out.");
    });
  }

  // Out of the front end's waiting list: the manager has it, or it is done.
  void forget() {
    auto &w = shared_->waiting;
    w.erase(std::remove_if(w.begin(), w.end(),
                           [this](const std::weak_ptr<SshConnection> &p) {
                             auto s = p.lock();
                             return !s || s.get() == this;
                           }),
            w.end());
  }

  void read_terminal() {
    std::array<char, 4096> buf{};
    std::size_t taken = 0;
    while (taken < kReadBudget && events_ && reading_ && !ended_ && !closing_) {
      int n = ssh_channel_read_nonblocking(channel_, buf.data(), buf.size(), 0);
      if (n == SSH_ERROR) {
        lost();
        return;
      }
      if (n <= 0) return;
      taken += static_cast<std::size_t>(n);
      std::string chars =
          line_ends_.decode(std::string_view(buf.data(), static_cast<std::size_t>(n)));
      if (!chars.empty()) events_->received(chars);
    }
    // More may wait in libssh's buffer with nothing new on the socket.
    if (taken >= kReadBudget)
      asio::post(shared_->io, [self = shared_from_this()] { self->service(); });
  }

  void write_out() {
    while (!out_.empty() && channel_ && !ended_) {
      if (ssh_get_poll_flags(session_) & SSH_WRITE_PENDING) return;
      uint32_t window = ssh_channel_window_size(channel_);
      if (window == 0) return;  // the window opens with a packet from the peer
      std::size_t n = std::min<std::size_t>({out_.size(), window, kWriteChunk});
      int written = ssh_channel_write(channel_, out_.data(), static_cast<uint32_t>(n));
      if (written == SSH_ERROR) {
        lost();
        return;
      }
      if (written <= 0) return;
      out_.erase(0, static_cast<std::size_t>(written));
    }
  }

  // Waits for the socket. The wait is started before the socket is polled
  // once more: readiness that came while no wait was pending is not
  // reported again by the loop, and libssh may have left bytes unread.
  void watch() {
    if (ended_) return;
    int fd = socket_.native_handle();
    bool want_write = (ssh_get_poll_flags(session_) & SSH_WRITE_PENDING) != 0;
    if (!read_wait_) {
      read_wait_ = true;
      socket_.async_wait(asio::socket_base::wait_read,
                         [self = shared_from_this()](std::error_code ec) {
                           self->read_wait_ = false;
                           if (ec) return;
                           self->heard_from_peer();
                           self->service();
                         });
    }
    if (want_write && !write_wait_) {
      write_wait_ = true;
      socket_.async_wait(asio::socket_base::wait_write,
                         [self = shared_from_this()](std::error_code ec) {
                           self->write_wait_ = false;
                           if (!ec) self->service();
                         });
    }
    pollfd p{fd, static_cast<short>(POLLIN | (want_write ? POLLOUT : 0)), 0};
    if (::poll(&p, 1, 0) > 0 && !again_posted_) {
      again_posted_ = true;
      asio::post(shared_->io, [self = shared_from_this()] {
        self->again_posted_ = false;
        self->service();
      });
    }
  }

  // Before a line: a word to the caller on the way out.
  void refuse(const std::string &why) {
    if (ended_) return;
    if (session_) ssh_session_set_disconnect_message(session_, why.c_str());
    end();
  }

  // The channel is closed and the client, which has then shown all it
  // received, ends the connection itself (or a grace passes): a disconnect
  // from here would race the client's own output.
  void say_goodbye() {
    if (!channel_ || goodbye_said_) {
      lost();
      return;
    }
    goodbye_said_ = true;
    ssh_channel_request_send_exit_status(channel_, exit_status_);
    ssh_channel_send_eof(channel_);
    ssh_channel_close(channel_);
    ssh_session_set_disconnect_message(session_, "Goodbye.");
    deadline_.expires_after(kGoodbyeGrace);
    deadline_.async_wait([self = shared_from_this()](std::error_code ec) {
      if (!ec) self->lost();
    });
    watch();
  }

  void lost() {
    ConnectionEvents *e = std::exchange(events_, nullptr);
    end();
    if (e) e->closed();
  }

  void end() {
    if (ended_) return;
    ended_ = true;
    wanted_->store(false);
    deadline_.cancel();
    quiet_.cancel();
    if (ticket_) shared_->manager.left(std::exchange(ticket_, 0));
    if (session_) ssh_disconnect(session_);
    std::error_code ignore;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignore);
    socket_.close(ignore);
    out_.clear();
    forget();
  }

  std::shared_ptr<SshFrontEnd::Shared> shared_;
  asio::ip::tcp::socket socket_;  // watched for readiness; libssh has its own descriptor
  asio::steady_timer deadline_;
  asio::steady_timer quiet_;  // silence before the caller is on a line
  uint64_t ticket_ = 0;       // its place among the connections logging on
  std::string peer_;
  ssh_session session_ = nullptr;
  ssh_channel channel_ = nullptr;
  Stage stage_ = Stage::key_exchange;
  ssh_message checking_ = nullptr;  // a password or key request waiting for its verdict
  std::shared_ptr<std::atomic<bool>> wanted_ = std::make_shared<std::atomic<bool>>(true);
  std::deque<ssh_message> held_;
  int auth_requests_ = 0;
  int failures_ = 0;
  Arrival arrival_;
  bool pty_ = false;
  std::string term_;
  int width_ = 0, height_ = 0;
  ConnectionEvents *events_ = nullptr;
  std::string out_;
  bool admitted_ = false;
  bool reading_ = true;
  bool closing_ = false;
  bool ended_ = false;
  LineEnds line_ends_;
  bool read_wait_ = false, write_wait_ = false, again_posted_ = false;
  int exit_status_ = 0;
  bool goodbye_said_ = false;
};

}  // namespace

SshFrontEnd::SshFrontEnd(asio::io_context &io, MainConsole &console, ConnectionManager &manager,
                         SshAccounts &accounts, SshSettings settings)
    : shared_(std::make_shared<Shared>(io, console, manager, accounts, settings)),
      listener_(io, console, manager.output_bytes(),
                [this](asio::ip::tcp::socket s) { accepted(std::move(s)); }) {
  listener_.on_turned_away([&manager](const std::string &a) { manager.turned_away_busy(a); });
  ssh_key key = load_or_make_host_key(settings.host_key, console);
  std::string fingerprint = fingerprint_of(key);
  shared_->bind = ssh_bind_new();
  bool process_config = false;
  int verbosity = SSH_LOG_NOLOG;
  ssh_bind b = shared_->bind;
  bool ok = b && ssh_bind_options_set(b, SSH_BIND_OPTIONS_PROCESS_CONFIG, &process_config) == 0 &&
            ssh_bind_options_set(b, SSH_BIND_OPTIONS_LOG_VERBOSITY, &verbosity) == 0 &&
            ssh_bind_options_set(b, SSH_BIND_OPTIONS_IMPORT_KEY, key) == 0 &&
            ssh_bind_options_set(b, SSH_BIND_OPTIONS_KEY_EXCHANGE, kKeyExchange) == 0 &&
            ssh_bind_options_set(b, SSH_BIND_OPTIONS_CIPHERS_C_S, kCiphers) == 0 &&
            ssh_bind_options_set(b, SSH_BIND_OPTIONS_CIPHERS_S_C, kCiphers) == 0 &&
            ssh_bind_options_set(b, SSH_BIND_OPTIONS_HMAC_C_S, kMacs) == 0 &&
            ssh_bind_options_set(b, SSH_BIND_OPTIONS_HMAC_S_C, kMacs) == 0 &&
            ssh_bind_options_set(b, SSH_BIND_OPTIONS_HOSTKEY_ALGORITHMS, kHostKeyTypes) == 0 &&
            ssh_bind_options_set(b, SSH_BIND_OPTIONS_PUBKEY_ACCEPTED_KEY_TYPES, kUserKeyTypes) == 0;
  if (!ok) {
    if (!b) ssh_key_free(key);
    throw std::runtime_error("cannot set up ssh: " +
                             std::string(b ? ssh_get_error(b) : "out of memory"));
  }
  // The bind holds the key from here on.
  console.log("ssh host key " + settings.host_key.string() + " " + fingerprint);
}

SshFrontEnd::~SshFrontEnd() {
  stop();
}

void SshFrontEnd::stop() {
  listener_.stop();
  shared_->stopped = true;
  auto waiting = shared_->waiting;
  for (auto &w : waiting)
    if (auto c = w.lock()) c->abort_waiting();
  shared_->waiting.clear();
}

// The connection manager decides, as for every way in, whether there is a
// place for one more caller logging on.
void SshFrontEnd::accepted(asio::ip::tcp::socket socket) {
  if (shared_->stopped) return;
  auto &w = shared_->waiting;
  w.erase(std::remove_if(w.begin(), w.end(), [](auto &p) { return p.expired(); }), w.end());
  std::string address = numeric_address(socket);
  auto c = std::make_shared<SshConnection>(shared_, std::move(socket));
  std::string refusal;
  uint64_t ticket = shared_->manager.arrive(*c, address, refusal);
  if (ticket == 0) {
    c->turn_away(refusal);
    return;
  }
  w.push_back(c);
  c->begin(ticket);
}

}  // namespace torvanex::server
