// The helper process and the worker's end of its socket. A request is 'v',
// the hash's length (4 bytes), the hash and the password; or 'h' and the
// password; or 'r' alone. The answer to 'v' is "1" or "0", to 'h' the hash
// text, to 'r' "1" once the helper is ready for checks. Every
// buffer that held a password is wiped once it is sent or answered.
#include "torvanex/server/operations/password_helper.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "torvanex/accounts/accounts.h"

extern char **environ;

namespace torvanex::server {

namespace {

// Far above any request: a hash and a password of at most kPasswordMax bytes.
constexpr uint32_t kMostBytes = 4096;
// A check takes a tenth of a second; a helper silent for this long is stuck.
constexpr int kAnswerWithinMs = 30000;

void wipe(std::string &s) {
  if (!s.empty()) explicit_bzero(s.data(), s.size());
  s.clear();
}

// A hash to check unknown names against, so they take as long as known
// ones: made as the helper starts, before the first check, so no check of
// an unknown name pays for it.
const std::string &decoy_hash() {
  static const std::string hash = [] {
    unsigned char noise[32];
    if (getrandom(noise, sizeof noise, 0) != static_cast<ssize_t>(sizeof noise))
      std::memset(noise, 'x', sizeof noise);
    return AccountStore::hash_password(
        std::string_view(reinterpret_cast<const char *>(noise), sizeof noise));
  }();
  return hash;
}

// One request's answer; nullopt for a request no server sends.
std::optional<std::string> answer(std::string_view request) {
  if (request.empty()) return std::nullopt;
  std::string_view rest = request.substr(1);
  if (request[0] == 'h') return AccountStore::hash_password(rest);
  if (request[0] == 'r') return decoy_hash().empty() ? "0" : "1";
  if (request[0] != 'v' || rest.size() < 4) return std::nullopt;
  uint32_t size = 0;
  std::memcpy(&size, rest.data(), 4);
  rest.remove_prefix(4);
  if (size > rest.size()) return std::nullopt;
  std::string hash(rest.substr(0, size));
  std::string_view password = rest.substr(size);
  if (hash.empty()) {
    AccountStore::verify_password(decoy_hash(), password);
    return "0";
  }
  return AccountStore::verify_password(hash, password) ? "1" : "0";
}

// Whole buffers or nothing; false on an error or the end of the stream.
bool write_all(int fd, const char *data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// As write_all; false also on silence for `waiting` milliseconds (-1: no limit).
bool read_all(int fd, char *data, std::size_t size, int waiting) {
  while (size > 0) {
    if (waiting >= 0) {
      pollfd p{fd, POLLIN, 0};
      int ready = ::poll(&p, 1, waiting);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return false;
    }
    ssize_t n = ::read(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool write_frame(int fd, const std::string &body) {
  uint32_t size = static_cast<uint32_t>(body.size());
  char head[4];
  std::memcpy(head, &size, 4);
  return write_all(fd, head, 4) && write_all(fd, body.data(), body.size());
}

// The body, read into a buffer of its final size so no copy is left behind.
bool read_frame(int fd, std::string &body, int waiting) {
  char head[4];
  if (!read_all(fd, head, 4, waiting)) return false;
  uint32_t size = 0;
  std::memcpy(&size, head, 4);
  if (size > kMostBytes) return false;
  body.assign(size, '\0');
  return read_all(fd, body.data(), size, waiting);
}

// A socket pair's end whose other end its own user made.
bool is_helper_socket(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
  int domain = 0;
  socklen_t length = sizeof domain;
  if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0 || domain != AF_UNIX)
    return false;
  ucred peer{};
  length = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::getuid();
}

std::string how_it_ended(int status) {
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  return "stopped";
}

}  // namespace

int password_helper_main() {
  if (!is_helper_socket(kHelperSocket)) {
    std::fputs("torvanex password-helper: started by the server only\n", stderr);
    return 2;
  }
  // Nothing of the server's but the socket, whoever started us.
  ::close_range(kHelperSocket + 1, ~0u, 0);
  // The server ends us, by closing the socket or for good: a Ctrl-C at its
  // terminal or a service manager's stop must not take the checks in hand
  // before the server has let go of them.
  ::signal(SIGINT, SIG_IGN);
  ::signal(SIGTERM, SIG_IGN);
  // Started as /proc/self/exe, it would be "exe" to ps -e and pgrep.
  ::prctl(PR_SET_NAME, "torvanex-helper");
  decoy_hash();
  std::string request;
  for (;;) {
    if (!read_frame(kHelperSocket, request, -1)) {
      wipe(request);
      return 0;
    }
    std::optional<std::string> reply = answer(request);
    wipe(request);
    if (!reply || !write_frame(kHelperSocket, *reply)) return reply ? 0 : 1;
  }
}

PasswordHelper::PasswordHelper(const PasswordHelpers &helpers) : helpers_(helpers) {}

PasswordHelper::~PasswordHelper() {
  end();
}

std::optional<bool> PasswordHelper::verify(std::string_view hash, std::string_view password) {
  // Never right: add and set_password refuse such a password, and no hash
  // is that long.
  if (password.size() > kPasswordMax || 1 + 4 + hash.size() + password.size() > kMostBytes)
    return false;
  std::string request;
  request.reserve(1 + 4 + hash.size() + password.size());
  uint32_t size = static_cast<uint32_t>(hash.size());
  request += 'v';
  request.append(reinterpret_cast<const char *>(&size), 4);
  request += hash;
  request += password;
  std::optional<std::string> reply = ask(request);
  if (!reply) return std::nullopt;
  return *reply == "1";
}

void PasswordHelper::get_ready() {
  std::string request = "r";
  ask(request);
}

std::optional<std::string> PasswordHelper::hash(std::string_view password) {
  if (password.size() > kPasswordMax) return std::string();
  std::string request;
  request.reserve(1 + password.size());
  request += 'h';
  request += password;
  return ask(request);
}

// Tried twice, the second time on a fresh helper; the request is wiped.
std::optional<std::string> PasswordHelper::ask(std::string &request) {
  std::optional<std::string> reply;
  if (helpers_.program.empty()) {
    reply = answer(request);
  } else {
    std::string got;
    for (int attempt = 0; attempt < 2 && !reply; ++attempt)
      if ((socket_ >= 0 || start()) && exchange(request, got)) reply = std::move(got);
  }
  wipe(request);
  return reply;
}

bool PasswordHelper::exchange(const std::string &request, std::string &answer) {
  if (write_frame(socket_, request) && read_frame(socket_, answer, kAnswerWithinMs)) return true;
  pid_t pid = pid_;
  int status = end();
  if (helpers_.trouble)
    helpers_.trouble("password helper " + std::to_string(pid) + " failed (" + how_it_ended(status) +
                     "); starting another");
  return false;
}

bool PasswordHelper::start() {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    if (helpers_.trouble)
      helpers_.trouble(std::string("cannot make a password helper's socket: ") +
                       std::strerror(errno));
    return false;
  }
  int theirs = pair[1], error = 0;
  if (theirs == kHelperSocket) {  // dup2 onto itself would leave it close-on-exec
    theirs = ::fcntl(pair[1], F_DUPFD_CLOEXEC, kHelperSocket + 1);
    error = errno;
    ::close(pair[1]);
  }
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  // Neither the terminal nor a pipe the server's output goes to is kept
  // open by a helper; its errors still reach the server's log.
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&files, theirs, kHelperSocket);
  posix_spawn_file_actions_addclosefrom_np(&files, kHelperSocket + 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<std::string> words = helpers_.argv;
  if (words.empty()) words.push_back(helpers_.program);
  std::vector<char *> argv;
  for (std::string &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (theirs >= 0)
    error = posix_spawn(&pid, helpers_.program.c_str(), &files, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&files);
  if (theirs >= 0) ::close(theirs);
  if (error != 0) {
    ::close(pair[0]);
    if (helpers_.trouble)
      helpers_.trouble("cannot start a password helper (" + helpers_.program +
                       "): " + std::strerror(error));
    return false;
  }
  pid_ = pid;
  socket_ = pair[0];
  return true;
}

int PasswordHelper::end() {
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
  int status = 0;
  if (pid_ <= 0) return status;
  ::kill(pid_, SIGKILL);  // it keeps nothing worth waiting for
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = 0;
  return status;
}

}  // namespace torvanex::server
