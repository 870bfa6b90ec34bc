// A frame's header is gathered first (2 to 14 bytes), then its payload is
// unmasked as it arrives; no frame or message grows past kMaxMessage.
#include "torvanex/server/ways_in/websocket.h"

#include <algorithm>

#include "torvanex/message_format/utf8.h"

namespace torvanex::server::ws {

namespace {

bool is_control(Opcode op) {
  return static_cast<uint8_t>(op) >= 8;
}

bool known(uint8_t op) {
  return op <= 2 || (op >= 8 && op <= 10);
}

// The second byte carries the mask flag in its top bit and a 7-bit length; 126 and 127 mean that a
// 2 or 8 byte length follows. For 0xfe this gives 2 + 2 + 4 = 8.
std::size_t header_size(uint8_t second) {
  uint8_t len = second & 0x7f;
  return 2 + (len == 126 ? 2 : len == 127 ? 8 : 0) + ((second & 0x80) ? 4 : 0);
}

}  // namespace

// A nonzero code in error_ is what makes every later next() return error at once.
Decoder::Result Decoder::fail(uint16_t code) {
  error_ = code;
  return Result::error;
}

// All progress lives in members, so input may be cut at any byte and the next call resumes there.
// Fragments loop on without returning; bytes after a finished message stay in `in` for another
// call.
Decoder::Result Decoder::next(std::string_view &in, Message &out) {
  if (error_) return Result::error;
  while (true) {
    if (!in_payload_) {
      std::size_t want = header_.size() < 2 ? 2 : header_size(static_cast<uint8_t>(header_[1]));
      while (header_.size() < want && !in.empty()) {
        header_ += in.front();
        in.remove_prefix(1);
        // The full header length is known only once the second byte is in.
        if (header_.size() == 2) want = header_size(static_cast<uint8_t>(header_[1]));
      }
      if (header_.size() < want) return Result::need_more;
      auto b0 = static_cast<uint8_t>(header_[0]);
      auto b1 = static_cast<uint8_t>(header_[1]);
      if (b0 & 0x70) return fail(kProtocolError);     // no extension was agreed
      if (!(b1 & 0x80)) return fail(kProtocolError);  // a browser masks every frame
      if (!known(b0 & 0x0f)) return fail(kProtocolError);
      fin_ = (b0 & 0x80) != 0;
      frame_op_ = static_cast<Opcode>(b0 & 0x0f);
      uint64_t len = b1 & 0x7f;
      std::size_t at = 2;
      if (len == 126 || len == 127) {
        std::size_t bytes = len == 126 ? 2 : 8;
        len = 0;
        for (std::size_t i = 0; i < bytes; ++i)
          len = len << 8 | static_cast<uint8_t>(header_[at++]);
      }
      for (uint8_t &m : mask_) m = static_cast<uint8_t>(header_[at++]);
      header_.clear();
      if (is_control(frame_op_)) {
        if (!fin_ || len > 125) return fail(kProtocolError);
      } else if (frame_op_ == Opcode::continuation) {
        if (!fragmented_) return fail(kProtocolError);
      } else if (fragmented_) {
        return fail(kProtocolError);  // a new message inside a fragmented one
      }
      // A control frame may come between fragments, so it leaves message_ alone and isn't counted
      // with it. Testing len by itself first keeps held + len from wrapping on a huge 64-bit
      // length.
      std::size_t held = is_control(frame_op_) ? 0 : message_.size();
      if (len > kMaxMessage || held + len > kMaxMessage) return fail(kTooBig);
      remaining_ = len;
      mask_at_ = 0;
      frame_.clear();
      in_payload_ = true;
    }
    // With an empty payload take and remaining_ are both 0, so the frame completes even when `in`
    // is empty.
    std::size_t take = static_cast<std::size_t>(std::min<uint64_t>(remaining_, in.size()));
    for (std::size_t i = 0; i < take; ++i)
      frame_ += static_cast<char>(static_cast<uint8_t>(in[i]) ^ mask_[mask_at_++ % 4]);
    in.remove_prefix(take);
    remaining_ -= take;
    if (remaining_ > 0) return Result::need_more;
    in_payload_ = false;

    if (is_control(frame_op_)) {
      if (frame_op_ == Opcode::close && frame_.size() == 1) return fail(kProtocolError);
      out.opcode = frame_op_;
      out.payload = std::move(frame_);
      frame_.clear();
      return Result::message;
    }
    // Continuation frames keep the opcode of the message's first frame.
    if (frame_op_ != Opcode::continuation) message_op_ = frame_op_;
    message_ += frame_;
    fragmented_ = !fin_;
    if (!fin_) continue;
    // Checked only on the joined message, since a character may be split between fragments.
    if (message_op_ == Opcode::text && !utf8::valid(message_)) return fail(kInvalidData);
    out.opcode = message_op_;
    out.payload = std::move(message_);
    message_.clear();
    return Result::message;
  }
}

std::string frame(Opcode opcode, std::string_view payload) {
  std::string out;
  out += static_cast<char>(0x80 | static_cast<uint8_t>(opcode));
  std::size_t n = payload.size();
  // The shortest length form that fits is used: 300 goes out as 126, 1, 44.
  if (n < 126) {
    out += static_cast<char>(n);
  } else if (n <= 0xffff) {
    out += static_cast<char>(126);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n & 0xff);
  } else {
    out += static_cast<char>(127);
    for (int shift = 56; shift >= 0; shift -= 8)
      out += static_cast<char>((static_cast<uint64_t>(n) >> shift) & 0xff);
  }
  out += payload;
  return out;
}

std::string close_frame(uint16_t code, std::string_view reason) {
  std::string payload;
  payload += static_cast<char>(code >> 8);
  payload += static_cast<char>(code & 0xff);
  // Two code bytes and 123 of reason make 125, the most a control frame may carry.
  payload += reason.substr(0, 123);
  return frame(Opcode::close, payload);
}

}  // namespace torvanex::server::ws
