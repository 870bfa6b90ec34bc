// A zlib stream in one stored (uncompressed) deflate block: what a client
// that has switched on compression sends, made without zlib itself.
#pragma once

#include <cstdint>
#include <string>

namespace torvanex::e2e {

inline std::string zlib_stored(const std::string &data) {
  uint32_t a = 1, b = 0;
  for (unsigned char c : data) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  uint32_t adler = b << 16 | a;
  auto n = static_cast<uint16_t>(data.size());
  std::string z = "\x78\x01";
  z += '\x01';  // the last block, stored
  z += static_cast<char>(n & 0xFF);
  z += static_cast<char>(n >> 8);
  z += static_cast<char>(~n & 0xFF);
  z += static_cast<char>((~n >> 8) & 0xFF);
  z += data;
  for (int shift = 24; shift >= 0; shift -= 8) z += static_cast<char>((adler >> shift) & 0xFF);
  return z;
}

}  // namespace torvanex::e2e
