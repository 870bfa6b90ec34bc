// A small blocking SSH client on libssh for the tests: it logs on with a
// password or a key, asks for a terminal of a given size and a shell, and
// waits for expected text like the telnet client does.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>

struct ssh_session_struct;
struct ssh_channel_struct;
struct ssh_key_struct;

namespace torvanex::e2e {

class SshClient {
 public:
  // Connected, not yet authenticated; throws std::runtime_error when the
  // server will not talk. `source`: the loopback address to call from.
  SshClient(int port, const std::string &user, const char *source = nullptr);
  ~SshClient();
  SshClient(const SshClient &) = delete;
  SshClient &operator=(const SshClient &) = delete;

  // The libssh verdict: SSH_AUTH_SUCCESS, SSH_AUTH_DENIED, SSH_AUTH_ERROR.
  int none();  // no credentials at all
  int password(const std::string &password);
  int key(ssh_key_struct *private_key);
  // The server's SHA-256 host key fingerprint, as "SHA256:...".
  std::string host_fingerprint();
  bool connected() const;

  // A session channel with a terminal (when `term` is not empty) and a shell.
  ::testing::AssertionResult shell(const std::string &term, int columns, int rows);
  void resize(int columns, int rows);
  void send(std::string_view bytes);
  void line(std::string_view text) { send(std::string(text) + "\r"); }
  ::testing::AssertionResult expect(std::string_view fragment,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(30));
  ::testing::AssertionResult expect_closed(
      std::chrono::milliseconds timeout = std::chrono::seconds(30));
  const std::string &text() const { return text_; }  // every byte received

 private:
  bool read_some(int timeout_ms);  // false once the channel has ended

  ssh_session_struct *session_ = nullptr;
  ssh_channel_struct *channel_ = nullptr;
  std::string text_;
  std::size_t cursor_ = 0;
};

}  // namespace torvanex::e2e
