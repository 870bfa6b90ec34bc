/*
 * Drives one libssh session and at most one shell channel, blocking in each call. The constructor
 * connects, then one of the logon calls must succeed before shell() opens the channel that
 * sending, resizing and reading use. Received bytes pile up in text_, and cursor_ marks the end of
 * the last match, so successive expect() calls walk forward through the output. Waiting is done in
 * short reads against a deadline.
 */
#include "tests/remote/ssh_client.h"

#include <libssh/libssh.h>

#include <array>
#include <stdexcept>

namespace torvanex::e2e {

SshClient::SshClient(int port, const std::string &user, const char *source) {
  session_ = ssh_new();
  if (!session_) throw std::runtime_error("ssh_new failed");
  int verbosity = SSH_LOG_NOLOG;
  // Keeps libssh from reading the ssh configuration files of the machine, which could change the
  // host, user or algorithms under test.
  bool no_config = false;
  // libssh takes option values through untyped pointers, so the variable must have exactly the
  // type the option reads: unsigned int here, long for the timeout in seconds.
  unsigned int p = static_cast<unsigned int>(port);
  ssh_options_set(session_, SSH_OPTIONS_HOST, "127.0.0.1");
  ssh_options_set(session_, SSH_OPTIONS_PORT, &p);
  ssh_options_set(session_, SSH_OPTIONS_USER, user.c_str());
  if (source) ssh_options_set(session_, SSH_OPTIONS_BINDADDR, source);
  ssh_options_set(session_, SSH_OPTIONS_LOG_VERBOSITY, &verbosity);
  ssh_options_set(session_, SSH_OPTIONS_PROCESS_CONFIG, &no_config);
  long timeout = 30;
  ssh_options_set(session_, SSH_OPTIONS_TIMEOUT, &timeout);
  if (ssh_connect(session_) != SSH_OK) {
    // The destructor does not run when a constructor throws, so the session is freed here, after
    // its error text has been copied out of it.
    std::string why = std::string("ssh_connect: ") + ssh_get_error(session_);
    ssh_free(session_);
    throw std::runtime_error(why);
  }
}

SshClient::~SshClient() {
  // The channel belongs to the session, so it goes first.
  if (channel_) ssh_channel_free(channel_);
  ssh_disconnect(session_);
  ssh_free(session_);
}

int SshClient::none() {
  // The null user name makes libssh use the one set in the constructor.
  return ssh_userauth_none(session_, nullptr);
}

int SshClient::password(const std::string &password) {
  return ssh_userauth_password(session_, nullptr, password.c_str());
}

int SshClient::key(ssh_key private_key) {
  return ssh_userauth_publickey(session_, nullptr, private_key);
}

// Returns an empty string when the key cannot be had. The key, the hash and the text are separate
// allocations, each released by its own libssh call.
std::string SshClient::host_fingerprint() {
  ssh_key key = nullptr;
  if (ssh_get_server_publickey(session_, &key) != SSH_OK) return {};
  unsigned char *hash = nullptr;
  std::size_t len = 0;
  ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &len);
  char *text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, len);
  std::string out = text ? text : "";
  ssh_string_free_char(text);
  ssh_clean_pubkey_hash(&hash);
  ssh_key_free(key);
  return out;
}

bool SshClient::connected() const {
  return ssh_is_connected(session_) != 0;
}

::testing::AssertionResult SshClient::shell(const std::string &term, int columns, int rows) {
  // Stored before it is opened, so the destructor frees it even when a later step fails.
  channel_ = ssh_channel_new(session_);
  if (!channel_ || ssh_channel_open_session(channel_) != SSH_OK)
    return ::testing::AssertionFailure() << "no session channel: " << ssh_get_error(session_);
  // The terminal has to be asked for before the shell starts; an empty name skips it.
  if (!term.empty() &&
      ssh_channel_request_pty_size(channel_, term.c_str(), columns, rows) != SSH_OK)
    return ::testing::AssertionFailure() << "no terminal: " << ssh_get_error(session_);
  if (ssh_channel_request_shell(channel_) != SSH_OK)
    return ::testing::AssertionFailure() << "no shell: " << ssh_get_error(session_);
  return ::testing::AssertionSuccess();
}

// SSH sends no reply to a window change, so a test needs some round trip before it relies on the
// new size.
void SshClient::resize(int columns, int rows) {
  ssh_channel_change_pty_size(channel_, columns, rows);
}

void SshClient::send(std::string_view bytes) {
  ssh_channel_write(channel_, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

bool SshClient::read_some(int timeout_ms) {
  std::array<char, 4096> buf{};
  int n = ssh_channel_read_timeout(channel_, buf.data(), buf.size(), 0, timeout_ms);
  if (n > 0) {
    text_.append(buf.data(), static_cast<std::size_t>(n));
    return true;
  }
  // 0 is a timeout while the channel lasts; an error or its end stop the reading.
  return n == 0 && ssh_channel_is_open(channel_) && !ssh_channel_is_eof(channel_) &&
         ssh_is_connected(session_);
}

::testing::AssertionResult SshClient::expect(std::string_view fragment,
                                             std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // Looks before reading, since an earlier read may already have brought the fragment. The
    // search starts again from cursor_ each time, so a fragment split between two reads is still
    // found.
    std::size_t at = text_.find(fragment, cursor_);
    if (at != std::string::npos) {
      cursor_ = at + fragment.size();
      return ::testing::AssertionSuccess();
    }
    // Slices of 200 ms let the deadline be checked while nothing arrives; a closed channel ends
    // the wait early.
    if (std::chrono::steady_clock::now() >= deadline || !read_some(200))
      return ::testing::AssertionFailure()
             << "\"" << fragment << "\" did not arrive; after the last match came:\n"
             << text_.substr(cursor_);
  }
}

::testing::AssertionResult SshClient::expect_closed(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Output that still arrives is kept in text_ and does not count as closing.
  while (std::chrono::steady_clock::now() < deadline)
    if (!channel_ || !read_some(200)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "still open";
}

}  // namespace torvanex::e2e
