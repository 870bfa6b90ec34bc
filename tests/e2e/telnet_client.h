// A small blocking telnet client for the end-to-end tests: it answers no
// option, strips the protocol's commands and waits for expected text.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>

namespace torvanex::e2e {

using namespace std::chrono_literals;

class TelnetClient {
 public:
  // `receive_buffer` > 0 makes the socket's receive buffer that small
  // (for a caller who stops reading).
  explicit TelnetClient(int port, int receive_buffer = 0);
  ~TelnetClient();
  TelnetClient(const TelnetClient &) = delete;
  TelnetClient &operator=(const TelnetClient &) = delete;

  void send(std::string_view bytes);  // as they are
  void line(std::string_view text) { send(std::string(text) + "\r\n"); }
  void disconnect();

  // Waits until `fragment` arrives behind the text an earlier expect
  // matched; the next expect looks behind it.
  ::testing::AssertionResult expect(std::string_view fragment,
                                    std::chrono::milliseconds timeout = 30s);
  // Waits until the server closes the connection.
  ::testing::AssertionResult expect_closed(std::chrono::milliseconds timeout = 30s);
  // Everything received so far contains `fragment` (no waiting).
  bool received(std::string_view fragment);
  const std::string &text() const { return text_; }  // all data received, commands stripped

 private:
  bool read_some(int timeout_ms);  // false once the connection is closed
  void strip(const char *data, std::size_t n);

  int fd_ = -1;
  bool eof_ = false;
  std::string text_;
  std::size_t cursor_ = 0;
  enum { DATA, IAC, OPTION, SUB, SUB_IAC } state_ = DATA;
};

}  // namespace torvanex::e2e
