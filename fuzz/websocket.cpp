// WebSocket frames from a browser, as the web front end decodes them before
// anyone has logged on: the decoder fed the bytes whole and in batches of
// changing size, as reads from a socket would split them.
//
// Promises: the batches change nothing (the same messages, then the same
// end); no message is larger than kMaxMessage, no control message larger
// than a frame may carry, every text message is UTF-8; after an error the
// decoder takes nothing more and answers with one of the close codes it
// knows; and each message decoded, framed again as a browser would, decodes
// to itself.
#include "torvanex/server/ways_in/websocket.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "torvanex/message_format/utf8.h"

using namespace torvanex::server;

namespace {

struct Decoded {
  std::vector<ws::Message> messages;
  uint16_t error = 0;  // the close code, when the bytes broke a rule
};

void check_message(const ws::Message &m) {
  // A continuation is never a message of its own.
  FUZZ_CHECK(m.opcode != ws::Opcode::continuation);
  switch (m.opcode) {
    case ws::Opcode::text:
      FUZZ_CHECK(torvanex::utf8::valid(m.payload));
      [[fallthrough]];
    case ws::Opcode::binary:
      FUZZ_CHECK(m.payload.size() <= ws::kMaxMessage);
      break;
    case ws::Opcode::close:
      FUZZ_CHECK(m.payload.size() != 1);
      [[fallthrough]];
    case ws::Opcode::ping:
    case ws::Opcode::pong:
      FUZZ_CHECK(m.payload.size() <= 125);
      break;
    case ws::Opcode::continuation:
      break;
  }
}

Decoded decode(std::string_view input, const std::size_t *batches, std::size_t batch_count) {
  ws::Decoder d;
  Decoded out;
  for (std::size_t at = 0, n = 0; at < input.size(); ++n) {
    std::string_view batch = input.substr(at, batches ? batches[n % batch_count] : input.size());
    at += batch.size();
    for (;;) {
      ws::Message m;
      std::size_t before = batch.size();
      ws::Decoder::Result r = d.next(batch, m);
      if (r == ws::Decoder::Result::need_more) {
        FUZZ_CHECK(batch.empty());
        break;
      }
      if (r == ws::Decoder::Result::error) {
        out.error = d.error_code();
        FUZZ_CHECK(out.error == ws::kProtocolError || out.error == ws::kInvalidData ||
                   out.error == ws::kTooBig);
        std::string_view more("\x81\x80\0\0\0\0", 6);
        FUZZ_CHECK(d.next(more, m) == ws::Decoder::Result::error && more.size() == 6);
        return out;
      }
      FUZZ_CHECK(batch.size() < before);  // a message ends with a byte of this batch
      check_message(m);
      out.messages.push_back(std::move(m));
    }
  }
  return out;
}

// A message as a browser would frame it, masked with `mask`.
std::string client_frame(const ws::Message &m, const uint8_t mask[4]) {
  std::string plain = ws::frame(m.opcode, m.payload);
  std::size_t header = plain.size() - m.payload.size();
  std::string out = plain.substr(0, header);
  out[1] = static_cast<char>(static_cast<uint8_t>(out[1]) | 0x80);
  out.append(reinterpret_cast<const char *>(mask), 4);
  for (std::size_t i = 0; i < m.payload.size(); ++i)
    out += static_cast<char>(static_cast<uint8_t>(m.payload[i]) ^ mask[i % 4]);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view input(reinterpret_cast<const char *>(data), size);
  Decoded whole = decode(input, nullptr, 0);

  static const std::size_t kBatches[] = {1, 3, 64, 7, 4096, 2, 512, 14};
  Decoded split = decode(input, kBatches, std::size(kBatches));
  FUZZ_CHECK(whole.error == split.error);
  FUZZ_CHECK(whole.messages.size() == split.messages.size());
  for (std::size_t i = 0; i < whole.messages.size(); ++i)
    FUZZ_CHECK(whole.messages[i].opcode == split.messages[i].opcode &&
               whole.messages[i].payload == split.messages[i].payload);

  const uint8_t mask[4] = {0x5a, 0x01, 0xc3, 0x7e};
  std::string again;
  for (const ws::Message &m : whole.messages) again += client_frame(m, mask);
  Decoded round = decode(again, nullptr, 0);
  FUZZ_CHECK(round.error == 0 && round.messages.size() == whole.messages.size());
  for (std::size_t i = 0; i < round.messages.size(); ++i)
    FUZZ_CHECK(round.messages[i].opcode == whole.messages[i].opcode &&
               round.messages[i].payload == whole.messages[i].payload);
  return 0;
}
