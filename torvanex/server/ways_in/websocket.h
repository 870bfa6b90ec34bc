// WebSocket framing for the server side: frames from a browser decoded with
// fixed bounds, frames to it made. No sockets here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace torvanex::server::ws {

enum class Opcode : uint8_t {
  continuation = 0,
  text = 1,
  binary = 2,
  close = 8,
  ping = 9,
  pong = 10
};

// Close codes sent back when a peer breaks the rules.
constexpr uint16_t kNormalClose = 1000;
constexpr uint16_t kProtocolError = 1002;
constexpr uint16_t kInvalidData = 1007;
constexpr uint16_t kTooBig = 1009;

// One message, its fragments put together; a message over this is refused.
constexpr std::size_t kMaxMessage = 16384;

struct Message {
  Opcode opcode = Opcode::binary;  // text, binary, close, ping or pong
  std::string payload;
};

class Decoder {
 public:
  enum class Result { message, need_more, error };

  // Takes bytes from `in` (removing what it used) and stops at the first
  // whole message. After an error, `error_code()` says which close code to
  // send, and the decoder takes nothing more.
  Result next(std::string_view &in, Message &out);
  uint16_t error_code() const { return error_; }

 private:
  Result fail(uint16_t code);

  std::string header_;      // bytes of the frame header read so far
  uint64_t remaining_ = 0;  // payload bytes of the current frame still to come
  bool in_payload_ = false;
  bool fin_ = false;
  Opcode frame_op_ = Opcode::binary;
  uint8_t mask_[4] = {};
  std::size_t mask_at_ = 0;
  std::string frame_;  // payload of the current frame, unmasked
  Opcode message_op_ = Opcode::binary;
  std::string message_;  // fragments of a data message so far
  bool fragmented_ = false;
  uint16_t error_ = 0;
};

// A whole unmasked frame, as a server sends it.
std::string frame(Opcode opcode, std::string_view payload);
// A close frame with a code and a short reason.
std::string close_frame(uint16_t code, std::string_view reason = {});

}  // namespace torvanex::server::ws
