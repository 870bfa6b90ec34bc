// WebSocket framing: what a browser sends, decoded in any split, and every
// rule a peer may break answered with its close code.
#include "torvanex/server/ways_in/websocket.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "torvanex/message_format/utf8.h"

namespace torvanex::server::ws {
namespace {

// A frame as a browser makes it: masked, with the header byte given whole.
std::string client_frame(uint8_t first, std::string_view payload, bool masked = true) {
  const uint8_t mask[4] = {0x37, 0xfa, 0x21, 0x3d};
  std::string out(1, static_cast<char>(first));
  std::size_t n = payload.size();
  // The mask bit shares its byte with the length, so it is combined with whichever of the three
  // length forms is chosen below.
  uint8_t m = masked ? 0x80 : 0;
  if (n < 126) {
    out += static_cast<char>(m | n);
  } else if (n <= 0xffff) {
    // 126 announces a 16-bit length, high byte first: 300 is sent as 0x01 0x2c.
    out += static_cast<char>(m | 126);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n & 0xff);
  } else {
    out += static_cast<char>(m | 127);
    // Widening to 64 bits first keeps the shift by 56 defined where size_t is narrower.
    for (int s = 56; s >= 0; s -= 8) out += static_cast<char>((uint64_t{n} >> s) & 0xff);
  }
  if (masked)
    for (uint8_t b : mask) out += static_cast<char>(b);
  for (std::size_t i = 0; i < n; ++i)
    out += masked ? static_cast<char>(static_cast<uint8_t>(payload[i]) ^ mask[i % 4]) : payload[i];
  return out;
}

// Every message the bytes hold, fed `chunk` bytes at a time; "error N" ends it.
std::vector<std::string> decode(const std::string &bytes, std::size_t chunk) {
  // One decoder serves all chunks, because a header or payload cut at a chunk's end must be
  // resumed with the next.
  Decoder d;
  std::vector<std::string> got;
  for (std::size_t at = 0; at < bytes.size(); at += chunk) {
    std::string_view in = std::string_view(bytes).substr(at, chunk);
    // A chunk may complete several messages, so the same view is offered again until the decoder
    // asks for more.
    while (true) {
      Message m;
      Decoder::Result r = d.next(in, m);
      if (r == Decoder::Result::error) {
        got.push_back("error " + std::to_string(d.error_code()));
        return got;
      }
      if (r == Decoder::Result::need_more) break;
      got.push_back(std::to_string(static_cast<int>(m.opcode)) + ":" + m.payload);
    }
  }
  return got;
}

TEST(WebSocketDecoder, MessagesInAnySplit) {
  std::string big(300, 'b');
  // The empty pong sits between the two halves of "fragment". Control frames may interrupt a
  // fragmented message, so "10:" is expected before "1:fragment".
  std::string bytes = client_frame(0x82, "hello") + client_frame(0x89, "p") +
                      client_frame(0x01, "frag") + client_frame(0x8a, "") +
                      client_frame(0x80, "ment") + client_frame(0x81, "size 80 24") +
                      client_frame(0x82, big) + client_frame(0x88, "\x03\xe8");
  const std::vector<std::string> expected = {"2:hello",      "9:p",      "10:",       "1:fragment",
                                             "1:size 80 24", "2:" + big, "8:\x03\xe8"};
  // Chunks of 1 split every header and length field, while 1000 exceeds the 376 bytes in total and
  // delivers them all at once.
  for (std::size_t chunk : {1u, 3u, 7u, 1000u}) EXPECT_EQ(decode(bytes, chunk), expected) << chunk;
}

TEST(WebSocketDecoder, BrokenRulesClose) {
  struct Case {
    std::string bytes;
    std::string expected;
  };
  // The last case shows that the size limit covers the joined message: the first fragment is
  // exactly at the limit and one more byte breaks it.
  const std::vector<Case> cases = {
      {client_frame(0x82, "x", false), "error 1002"},             // not masked
      {client_frame(0xc2, "x"), "error 1002"},                    // RSV1 without an extension
      {client_frame(0x83, "x"), "error 1002"},                    // unknown opcode
      {client_frame(0x09, "x"), "error 1002"},                    // fragmented ping
      {client_frame(0x89, std::string(126, 'p')), "error 1002"},  // long ping
      {client_frame(0x80, "x"), "error 1002"},                    // continuation of nothing
      {client_frame(0x01, "a") + client_frame(0x82, "b"), "error 1002"},
      {client_frame(0x88, "\x03"), "error 1002"},      // close with half a code
      {client_frame(0x81, "\xc0\xaf"), "error 1007"},  // overlong UTF-8
      {client_frame(0x82, std::string(kMaxMessage + 1, 'x')), "error 1009"},
      {client_frame(0x02, std::string(kMaxMessage, 'x')) + client_frame(0x80, "y"), "error 1009"},
  };
  for (const Case &c : cases) {
    std::vector<std::string> got = decode(c.bytes, 1000);
    ASSERT_FALSE(got.empty());
    // The error is compared with the last entry because decode stops there, and valid messages
    // could come before it.
    EXPECT_EQ(got.back(), c.expected) << c.bytes.substr(0, 16);
  }
  // A huge announced length is refused from the header alone.
  std::string header = "\x82\xff\x7f\xff\xff\xff\xff\xff\xff\xff" + std::string(4, '\0');
  // The announced length is 2^63 - 1, the largest the protocol allows, and no payload byte follows
  // the mask.
  EXPECT_EQ(decode(header, 1000), std::vector<std::string>{"error 1009"});
}

TEST(WebSocketFrames, ServerFramesAndUtf8) {
  EXPECT_EQ(frame(Opcode::binary, "hi"), std::string("\x82\x02hi"));
  std::string mid(300, 'm');
  EXPECT_EQ(frame(Opcode::binary, mid), std::string("\x82\x7e\x01\x2c", 4) + mid);
  std::string large(70000, 'l');
  // 70000 is 0x11170, written in eight bytes. The explicit size of 10 is needed because the zero
  // bytes would otherwise end the literal.
  EXPECT_EQ(frame(Opcode::text, large).substr(0, 10),
            std::string("\x81\x7f\x00\x00\x00\x00\x00\x01\x11\x70", 10));
  // The length 5 counts two code bytes and three of text. The literal is split because "b" is a
  // hex digit and would be read as part of the escape before it.
  EXPECT_EQ(close_frame(1000, "bye"), std::string("\x88\x05\x03\xe8"
                                                  "bye"));

  struct Case {
    std::string text;
    bool valid;
  };
  // The refused texts include cut-off sequences, the surrogate U+D800 (ed a0 80), U+110000, which
  // is just past the last code point (f4 90 80 80), and a slash stretched to three bytes (e0 80
  // af).
  const std::vector<Case> cases = {
      {"plain", true},         {"caf\xc3\xa9", true},
      {"\xe2\x82\xac", true},  {"\xf0\x9f\x98\x80", true},
      {"\xc3", false},         {"\xe2\x82", false},
      {"\xed\xa0\x80", false}, {"\xf4\x90\x80\x80", false},
      {"\xe0\x80\xaf", false}, {"\xff", false},
  };
  for (const Case &c : cases) EXPECT_EQ(utf8::valid(c.text), c.valid) << c.text;
}

}  // namespace
}  // namespace torvanex::server::ws
