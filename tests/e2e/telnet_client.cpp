// The test client's socket, its protocol stripping and its waiting.
#include "tests/e2e/telnet_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace torvanex::e2e {

TelnetClient::TelnetClient(int port, int receive_buffer) {
  fd_ = socket(AF_INET, SOCK_STREAM, 0);
  // Set before connect, because TCP settles its window scaling in the handshake.
  if (receive_buffer > 0)
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
    throw std::runtime_error("cannot connect to port " + std::to_string(port));
}

TelnetClient::~TelnetClient() {
  disconnect();
}

// Can be called again, as the destructor does: fd_ is -1 by then. Setting eof_ keeps read_some off
// the closed descriptor, while text_ can still be searched.
void TelnetClient::disconnect() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  eof_ = true;
}

void TelnetClient::send(std::string_view bytes) {
  while (!bytes.empty() && fd_ >= 0) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would end the test process. A short write loops for the rest; an error drops it unreported.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The state lives in state_ between calls, so a command split over two reads is still removed. The
// bytes 255 251 1 'a' leave just "a".
void TelnetClient::strip(const char *data, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    auto b = static_cast<unsigned char>(data[i]);
    switch (state_) {
      case DATA:
        if (b == 255)
          state_ = IAC;
        else
          text_ += static_cast<char>(b);
        break;
      case IAC:
        // A doubled 255 is one data byte of that value.
        if (b == 255) {
          text_ += static_cast<char>(b);
          state_ = DATA;
        } else if (b >= 251) {
          state_ = OPTION;  // WILL, WONT, DO, DONT: one option byte follows
        } else if (b == 250) {
          state_ = SUB;
        } else {
          state_ = DATA;
        }
        break;
      case OPTION:
        state_ = DATA;
        break;
      case SUB:
        if (b == 255) state_ = SUB_IAC;
        break;
      case SUB_IAC:
        // Only 255 240 ends a subnegotiation; a 255 followed by another byte, such as a doubled
        // 255, stays inside it.
        state_ = b == 240 ? DATA : SUB;
        break;
    }
  }
}

// True means "not closed", not "bytes arrived": a timeout returns true as well, so callers keep
// their own deadline.
bool TelnetClient::read_some(int timeout_ms) {
  if (eof_) return false;
  pollfd p{fd_, POLLIN, 0};
  int r = poll(&p, 1, timeout_ms);
  if (r <= 0) return true;
  char buf[4096];
  ssize_t n = recv(fd_, buf, sizeof buf, 0);
  if (n <= 0) {
    if (n < 0 && errno == EINTR) return true;
    eof_ = true;
    return false;
  }
  strip(buf, static_cast<std::size_t>(n));
  return true;
}

::testing::AssertionResult TelnetClient::expect(std::string_view fragment,
                                                std::chrono::milliseconds timeout) {
  // Fixed once, so output that trickles in doesn't extend the wait.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Searches again from cursor_ after each read, which finds a fragment that came in two pieces.
    // With "abab" received, expecting "ab" twice moves cursor_ to 2, then 4.
    std::size_t at = text_.find(fragment, cursor_);
    if (at != std::string::npos) {
      cursor_ = at + fragment.size();
      return ::testing::AssertionSuccess();
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !read_some(static_cast<int>(left.count())))
      return ::testing::AssertionFailure()
             << "\"" << fragment << "\" did not arrive" << (eof_ ? " (connection closed)" : "")
             << "; since the last match: \"" << text_.substr(cursor_) << "\"";
  }
}

::testing::AssertionResult TelnetClient::expect_closed(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!eof_) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return ::testing::AssertionFailure() << "the connection stayed open";
    // What arrives while waiting is kept in text_, so a later expect can still match it.
    read_some(static_cast<int>(left.count()));
  }
  return ::testing::AssertionSuccess();
}

bool TelnetClient::received(std::string_view fragment) {
  while (read_some(0) && !eof_) {
    // read_some(0) returns true even when nothing was waiting, so this second poll is what ends
    // the loop.
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) break;
  }
  // Searches from the start and leaves cursor_ alone, so text an earlier expect matched counts
  // too.
  return text_.find(fragment) != std::string::npos;
}

}  // namespace torvanex::e2e
