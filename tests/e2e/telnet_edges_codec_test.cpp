// The telnet codec at the protocol's edges: compression is never switched on
// by a client, and a subnegotiation past the limit never becomes typed input;
// either ends the call, and nothing after it is decoded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/zlib_stream.h"
#include "torvanex/server/ways_in/telnet_codec.h"

namespace torvanex::server {
namespace {

// Feeds raw telnet bytes to a TelnetCodec without a socket and compares the characters, the error
// flag and the reply bytes that come out with a table. A case says how many bytes go into one
// receive call, so sequences are tried both split over calls and whole in one. The loop stops at
// the first error and then sends one more line to see that the error lasts.
const std::string IAC = "\xff", DO = "\xfd", WONT = "\xfc", SB = "\xfa", SE = "\xf0";
const std::string COMPRESS1 = "\x55", COMPRESS2 = "\x56", PRIVATE = "\xc8";

// Nothing is escaped here, so tail must hold no 0xff byte. The option byte is not counted against
// the limit: sub(max) is accepted with PRIVATE on top.
std::string sub(std::size_t length, const std::string &tail = "") {
  return IAC + SB + PRIVATE + std::string(length, 'Q') + tail + IAC + SE;
}

struct Case {
  const char *what;
  std::string bytes;
  std::size_t batch;  // fed in batches of this size
  std::string chars;  // every batch's characters together
  bool ends;          // the call ends
  std::string replies = "";
};

TEST(TelnetEdges, CompressionAndLongSubnegotiationsEndTheCall) {
  const std::size_t max = TelnetCodec::kSubnegotiationMax;
  // In batches of 4 the first one holds IAC, SB, COMPRESS2 and IAC, and the closing SE arrives
  // with the next.
  const std::string compressed = IAC + SB + COMPRESS2 + IAC + SE + e2e::zlib_stored("Alice\r\n");
  const std::vector<Case> cases = {
      {"a subnegotiation of the longest length is taken", sub(max) + "hi\r\n", 64, "hi\r", false},
      {"doubled IACs count once",
       IAC + SB + PRIVATE +
           [] {
             std::string s;
             // Two bytes on the wire are one byte of data, so twice the limit in raw bytes must
             // still be accepted.
             for (std::size_t i = 0; i < TelnetCodec::kSubnegotiationMax; ++i) s += "\xff\xff";
             return s;
           }() +
           IAC + SE + "hi\r",
       1000, "hi\r", false},
      {"one byte longer ends the call", sub(max + 1) + "hi\r\n", 64, "", true},
      {"the rest of it is never typed", sub(16383, "Mallory\r\n") + "more\r\n", 4096, "", true},
      {"in one batch as in many", sub(16383, "Mallory\r\n"), 1 << 20, "", true},
      {"what came before it is typed", "ab\r\n" + sub(max + 1, "Mallory\r\n"), 1 << 20, "ab\r",
       true},
      {"compression started by the client", "x\r\n" + compressed, 1 << 20, "x\r", true},
      {"compression started at a batch's end", compressed, 4, "", true},
      {"compression of the first version", IAC + SB + COMPRESS1 + IAC + "\xfb" + SE + "x\r", 64, "",
       true},
      {"compression asked for is refused", IAC + DO + COMPRESS2 + "x\r", 64, "x\r", false,
       IAC + WONT + COMPRESS2},
      {"its option byte as typed data is only data", IAC + IAC + SB + COMPRESS2 + "\r", 64,
       "\xff\xfa\x56\r", false},
  };
  for (const Case &c : cases) {
    std::string wire;
    TelnetCodec codec(wire);
    TelnetCodec::Input in;
    std::string chars;
    bool ended = false;
    for (std::size_t at = 0; at < c.bytes.size() && !ended; at += c.batch) {
      codec.receive(std::string_view(c.bytes).substr(at, c.batch), in);
      // Added before the error is looked at, since the batch that fails can still carry typed
      // characters, as the "ab" case does.
      chars += in.chars;
      ended = in.error;
    }
    EXPECT_EQ(chars, c.chars) << c.what;
    EXPECT_EQ(ended, c.ends) << c.what;
    EXPECT_EQ(wire, c.replies) << c.what;
    if (ended) {
      // The same Input is used again, so this also shows that receive empties chars left by the
      // call before.
      codec.receive("later\r\n", in);
      EXPECT_TRUE(in.error) << c.what;
      EXPECT_EQ(in.chars, "") << c.what;
    }
  }
}

}  // namespace
}  // namespace torvanex::server
