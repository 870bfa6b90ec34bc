// A small blocking telnet client for the end-to-end tests: it strips the
// protocol's commands, waits for expected text, and answers no option unless
// told to negotiate like a terminal's client.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <string_view>

#include "tests/support/prompts.h"

namespace torvanex::e2e {

using namespace std::chrono_literals;
using torvanex::testing::kMenuPrompt;
using torvanex::testing::kNamePrompt;
using torvanex::testing::kPasswordPrompt;

class TelnetClient {
 public:
  // `receive_buffer` > 0 makes the socket's receive buffer that small
  // (for a caller who stops reading). `source`: the loopback address to
  // call from (all of 127/8 is local), for callers of different addresses.
  explicit TelnetClient(int port, int receive_buffer = 0, const char *source = nullptr);
  ~TelnetClient();
  TelnetClient(const TelnetClient &) = delete;
  TelnetClient &operator=(const TelnetClient &) = delete;

  // From now on answers options as a real client does: DO for the server's
  // ECHO and SGA, WILL SGA, NAWS (with this window size) and TTYPE, and
  // refusals for anything else.
  void negotiate_as_terminal(int width, int height, std::string type);
  // The caller resizes his window: the new size goes out at once.
  void resize(int width, int height);

  void send(std::string_view bytes);  // as they are
  // As much of `bytes` as the connection takes without waiting: less than
  // all once the server stops reading and the buffers between are full.
  std::size_t offer(std::string_view bytes);
  void line(std::string_view text) { send(std::string(text) + "\r\n"); }
  void disconnect();

  // Waits until `fragment` arrives behind the text an earlier expect
  // matched; the next expect looks behind it.
  ::testing::AssertionResult expect(std::string_view fragment,
                                    std::chrono::milliseconds timeout = 30s);
  // The name at its prompt, then the password at its.
  ::testing::AssertionResult give_name_and_password(std::string_view name,
                                                    std::string_view password);
  // The whole logon: name and password, then `then` (the main menu's prompt
  // unless told otherwise).
  ::testing::AssertionResult log_on(std::string_view name, std::string_view password,
                                    std::string_view then = kMenuPrompt);
  // Waits until the server closes the connection.
  ::testing::AssertionResult expect_closed(std::chrono::milliseconds timeout = 30s);
  // Everything received so far contains `fragment` (no waiting).
  bool received(std::string_view fragment);
  const std::string &text() const { return text_; }  // all data received, commands stripped
  const std::string &wire() const { return wire_; }  // every byte received, as it came

 private:
  bool read_some(int timeout_ms);  // false once the connection is closed
  void strip(const char *data, std::size_t n);
  void answer(unsigned char command, unsigned char option);
  void answer_subnegotiation();
  void send_window();

  int fd_ = -1;
  bool eof_ = false;
  std::string text_;
  std::string wire_;
  std::size_t cursor_ = 0;
  enum { DATA, IAC, OPTION, SUB, SUB_IAC } state_ = DATA;
  unsigned char command_ = 0;
  std::string sub_;
  bool terminal_ = false;
  int width_ = 0, height_ = 0;
  std::string type_;
  std::set<int> answered_;  // command << 8 | option: each is answered once
};

}  // namespace torvanex::e2e
