// The test client's socket, its protocol stripping and its waiting.
#include "tests/support/telnet_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "tests/support/loopback.h"

namespace torvanex::e2e {

TelnetClient::TelnetClient(int port, int receive_buffer, const char *source) {
  fd_ = torvanex::testing::connect_loopback(port,
                                            {.source = source, .receive_buffer = receive_buffer});
  if (fd_ < 0)
    throw std::runtime_error("cannot connect to port " + std::to_string(port) +
                             (source ? std::string(" from ") + source : std::string()) + ": " +
                             std::strerror(errno));
}

TelnetClient::~TelnetClient() {
  disconnect();
}

// May be called twice. Setting eof_ keeps read_some from polling a closed descriptor, while text
// already received can still be matched.
void TelnetClient::disconnect() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  eof_ = true;
}

// Blocks until all is sent. A failure is not reported; the caller notices it when the next expect
// fails. MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
// would end the test program.
void TelnetClient::send(std::string_view bytes) {
  while (!bytes.empty() && fd_ >= 0) {
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::size_t TelnetClient::offer(std::string_view bytes) {
  std::size_t taken = 0;
  while (taken < bytes.size() && fd_ >= 0) {
    ssize_t n =
        ::send(fd_, bytes.data() + taken, bytes.size() - taken, MSG_NOSIGNAL | MSG_DONTWAIT);
    // A full buffer ends the loop just as an error does. The count tells the caller where to go on
    // from.
    if (n <= 0) break;
    taken += static_cast<std::size_t>(n);
  }
  return taken;
}

namespace {

constexpr unsigned char kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250,
                        kSe = 240;
constexpr unsigned char kEcho = 1, kSga = 3, kTtype = 24, kNaws = 31;

std::string command(unsigned char verb, unsigned char option) {
  return {static_cast<char>(kIac), static_cast<char>(verb), static_cast<char>(option)};
}

// A byte of a subnegotiation, IAC doubled.
std::string sub_byte(int b) {
  std::string s(1, static_cast<char>(b));
  return b == kIac ? s + s : s;
}

}  // namespace

// Sends nothing itself. Call it before reading the server's first options: those that arrive
// earlier are dropped by answer() and not remembered for later.
void TelnetClient::negotiate_as_terminal(int width, int height, std::string type) {
  terminal_ = true;
  width_ = width;
  height_ = height;
  type_ = std::move(type);
}

void TelnetClient::resize(int width, int height) {
  width_ = width;
  height_ = height;
  send_window();
}

// Width and height go out as two bytes each, high byte first: 80 by 24 is 0 80 0 24. A width of
// 255 is sent as 0 255 255, since a single 255 would read as the start of a command.
void TelnetClient::send_window() {
  std::string sb{static_cast<char>(kIac), static_cast<char>(kSb), static_cast<char>(kNaws)};
  for (int v : {width_ >> 8, width_ & 255, height_ >> 8, height_ & 255}) sb += sub_byte(v);
  send(sb + static_cast<char>(kIac) + static_cast<char>(kSe));
}

void TelnetClient::answer(unsigned char verb, unsigned char option) {
  if (!terminal_ || verb == kWont || verb == kDont) return;
  // insert reports false for a pair seen before, so a repeated request gets no second reply and
  // the two sides cannot answer each other forever. WILL ECHO is stored as 251 << 8 | 1 = 64257.
  if (!answered_.insert(verb << 8 | option).second) return;
  if (verb == kWill) {
    send(command(option == kEcho || option == kSga ? kDo : kDont, option));
    return;
  }
  // Only DO gets this far: WONT and DONT returned at the top, WILL just above.
  if (option != kSga && option != kNaws && option != kTtype) {
    send(command(kWont, option));
    return;
  }
  // The agreement goes first, then the window size it allows. For the terminal type nothing more
  // is sent until the server asks in a subnegotiation.
  send(command(kWill, option));
  if (option == kNaws) {
    send_window();
  }
}

void TelnetClient::answer_subnegotiation() {
  // TTYPE SEND: IS and the type.
  if (!terminal_ || sub_.size() < 2 || static_cast<unsigned char>(sub_[0]) != kTtype ||
      sub_[1] != 1)
    return;
  // Built from a list of characters, so the 0 is a real byte of the string and not its end.
  std::string is{static_cast<char>(kIac), static_cast<char>(kSb), static_cast<char>(kTtype), 0};
  send(is + type_ + static_cast<char>(kIac) + static_cast<char>(kSe));
}

// state_, command_ and sub_ outlive the call because a read can end in the middle of a command.
// The bytes 'a' 255 251 1 'b', however they are split, add "ab" to text_ and all five to wire_,
// and answer one WILL ECHO.
void TelnetClient::strip(const char *data, std::size_t n) {
  wire_.append(data, n);
  for (std::size_t i = 0; i < n; ++i) {
    auto b = static_cast<unsigned char>(data[i]);
    switch (state_) {
      case DATA:
        if (b == kIac)
          state_ = IAC;
        else
          text_ += static_cast<char>(b);
        break;
      case IAC:
        // A doubled IAC is one data byte of 255.
        if (b == kIac) {
          text_ += static_cast<char>(b);
          state_ = DATA;
        } else if (b >= kWill) {
          command_ = b;  // WILL, WONT, DO, DONT: one option byte follows
          state_ = OPTION;
        } else if (b == kSb) {
          sub_.clear();
          state_ = SUB;
        } else {
          // Other commands have no option byte, so they are dropped and the next byte is data
          // again.
          state_ = DATA;
        }
        break;
      case OPTION:
        answer(command_, b);
        state_ = DATA;
        break;
      case SUB:
        if (b == kIac)
          state_ = SUB_IAC;
        else
          sub_ += static_cast<char>(b);
        break;
      case SUB_IAC:
        if (b == kSe) {
          answer_subnegotiation();
          state_ = DATA;
        } else {
          // After an IAC, anything but SE belongs to the content, so a doubled IAC leaves one 255
          // in sub_.
          sub_ += static_cast<char>(b);
          state_ = SUB;
        }
        break;
    }
  }
}

// True means the connection is not known to be closed, not that something came: a timeout and an
// interrupted poll return true as well. Callers must check the text or the clock themselves.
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
  // One deadline covers all reads, so a server sending a little at a time cannot stretch the wait.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Searches again from cursor_ after each read, since a fragment may arrive in two pieces. A
    // match at 10 of three characters moves cursor_ to 13; a failure leaves it where it was.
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

::testing::AssertionResult TelnetClient::give_name_and_password(std::string_view name,
                                                                std::string_view password) {
  // Each answer waits for its prompt, and a failed expect is returned unchanged, so the message
  // names the prompt that did not come.
  if (auto r = expect(kNamePrompt); !r) return r;
  line(name);
  if (auto r = expect(kPasswordPrompt); !r) return r;
  line(password);
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult TelnetClient::log_on(std::string_view name, std::string_view password,
                                                std::string_view then) {
  if (auto r = give_name_and_password(name, password); !r) return r;
  return expect(then);
}

::testing::AssertionResult TelnetClient::expect_closed(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!eof_) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return ::testing::AssertionFailure() << "the connection stayed open";
    // What arrives before the close is still stripped and kept, so a farewell can be checked
    // afterwards in text().
    read_some(static_cast<int>(left.count()));
  }
  return ::testing::AssertionSuccess();
}

bool TelnetClient::received(std::string_view fragment) {
  // read_some(0) also returns true when nothing is there, so the poll below is what ends the loop
  // on an open connection. The search then covers all text from the start and leaves cursor_
  // alone.
  while (read_some(0) && !eof_) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) break;
  }
  return text_.find(fragment) != std::string::npos;
}

}  // namespace torvanex::e2e
