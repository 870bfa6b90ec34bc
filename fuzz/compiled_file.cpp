// The compiled message file loader on any bytes: it refuses with a reason,
// or accepts only a file that it would write itself byte for byte.
//
// The first byte of an input chooses whether the length and checksum fields
// are put right before loading; without that, almost every mutation would
// stop at the checksum and the entry reader behind it would go unexercised.
#include <array>
#include <cstdint>
#include <string>

#include "fuzz/check.h"
#include "torvanex/message_format/messages.h"

using namespace torvanex::msg;

namespace {

uint32_t crc32(const char *data, std::size_t size) {
  uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) {
    c ^= static_cast<unsigned char>(data[i]);
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  }
  return c ^ 0xFFFFFFFFu;
}

void set_u32(std::string &b, std::size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  bool mend = data[0] & 1;
  std::string bytes(reinterpret_cast<const char *>(data) + 1, size - 1);
  if (mend && bytes.size() >= 24) {
    set_u32(bytes, 12, static_cast<uint32_t>(bytes.size()));
    set_u32(bytes, 16, crc32(bytes.data() + 20, bytes.size() - 20));
  }
  Catalog catalog;
  std::string error;
  if (!deserialize(bytes, catalog, error)) {
    FUZZ_CHECK(!error.empty());
    FUZZ_CHECK(error.find('\n') == std::string::npos);
    return 0;
  }
  FUZZ_CHECK(serialize(catalog) == bytes);
  return 0;
}
