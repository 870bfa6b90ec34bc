// The compiled message file: a faithful round trip, and damaged, truncated,
// forged or foreign files refused with a one-line reason.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "torvanex/message_format/messages.h"

using torvanex::msg::Catalog;
using torvanex::msg::deserialize;
using torvanex::msg::serialize;

namespace {

// Builds the catalog the tests start from. It puts entries at both ends of the number range (1 and
// 32767), an empty text, a text of raw byte values and one of 5000 bytes, so that length fields
// above one byte are used too.
Catalog sample() {
  Catalog c;
  c.module_name = "Teleconference";
  c.origin = "/srv/ZEMTOK.MDF\n1234 00ff00ff00ff00ff";
  c.entries[1] = "-32767";
  c.entries[17] = "\r: ";
  c.entries[18] = "";
  std::string every_byte;
  // Starts at 1 because a NUL in a text is refused on loading, so byte 0 would make the round trip
  // fail.
  for (int b = 1; b < 256; ++b) every_byte += static_cast<char>(b);
  c.entries[400] = every_byte;
  c.entries[32767] = std::string(5000, 'z');
  return c;
}

// Reference CRC-32, bit by bit, to forge files whose checksum is right.
uint32_t crc32(const std::string &b, std::size_t from) {
  // The register starts as all ones and is inverted at the end. Each bit step shifts right and
  // folds in the constant when the bit shifted out was 1.
  uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = from; i < b.size(); ++i) {
    c ^= static_cast<unsigned char>(b[i]);
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  }
  return ~c;
}
// Overwrites four bytes in place, lowest byte first, so b must already reach at + 4. Writing 3 at
// offset 8 gives 03 00 00 00.
void put32(std::string &b, std::size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}
std::string u16(uint16_t v) {
  // The braces build a string of exactly two characters, low byte first: 40000 is 0x9C40 and
  // becomes 40 9C.
  return {static_cast<char>(v), static_cast<char>(v >> 8)};
}
std::string u32(uint32_t v) {
  std::string s(4, '\0');
  put32(s, 0, v);
  return s;
}
// A file with the given body after the checksum, its length and checksum right.
std::string forge(const std::string &body) {
  // The length 8 is explicit. The version then lies at offset 8, the file length at 12, the
  // checksum at 16 and the body at 20, which are the offsets the patches below rely on.
  std::string b = std::string("TVXMSG\r\n", 8) + u32(2) + u32(0) + u32(0) + body;
  put32(b, 12, static_cast<uint32_t>(b.size()));
  // Covers offset 20 onwards only, so the checksum field is not part of its own sum.
  put32(b, 16, crc32(b, 20));
  return b;
}
// One entry as it lies in the body: two bytes of number, four of text length, then the text.
// entry(9, "a") takes seven bytes: 09 00 01 00 00 00 61.
std::string entry(uint16_t number, const std::string &text) {
  return u16(number) + u32(static_cast<uint32_t>(text.size())) + text;
}

TEST(CompiledFile, RoundTrips) {
  Catalog in = sample();
  Catalog out;
  std::string why;
  ASSERT_TRUE(deserialize(serialize(in), out, why)) << why;
  EXPECT_EQ(out.module_name, in.module_name);
  EXPECT_EQ(out.origin, in.origin);
  EXPECT_EQ(out.entries, in.entries);

  Catalog empty;
  // Reuses out, which still holds the sample, so a load must replace the old content and not add
  // to it.
  ASSERT_TRUE(deserialize(serialize(empty), out, why)) << why;
  EXPECT_EQ(out.module_name, "");
  EXPECT_TRUE(out.entries.empty());
}

TEST(CompiledFile, RefusesEveryFlippedByteAndEveryTruncation) {
  const std::string good = serialize(sample());
  for (std::size_t i = 0; i < good.size(); ++i) {
    std::string bad = good;
    bad[i] = static_cast<char>(bad[i] ^ 0x01);
    Catalog out;
    std::string why;
    EXPECT_FALSE(deserialize(bad, out, why)) << "byte " << i;
  }
  // Stops one short of the full size, since the whole file is valid.
  for (std::size_t n = 0; n < good.size(); ++n) {
    Catalog out;
    std::string why;
    EXPECT_FALSE(deserialize(good.substr(0, n), out, why)) << "length " << n;
  }
}

TEST(CompiledFile, SaysWhyInOneLine) {
  const std::string good = serialize(sample());
  std::string flipped = good;
  // The run of 5000 'z' fills most of the file, so the middle byte is text and only the checksum
  // can give the change away.
  flipped[good.size() / 2] ^= 0x40;
  std::string version3 = good;
  // The version lies before the bytes the checksum covers, so the version is the only thing wrong
  // here.
  put32(version3, 8, 3);
  struct Case {
    const char *name;
    std::string bytes;
    const char *says;
  };
  const std::vector<Case> cases = {
      {"empty file", "", "not a compiled message file"},
      {"a source file", "module \"Teleconference\"\n17 = \": \"\n", "not a compiled message file"},
      {"a PNG", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "not a compiled message file"},
      {"header cut", good.substr(0, 12), "truncated"},
      {"body cut", good.substr(0, good.size() - 1), "truncated"},
      {"flipped byte", flipped, "checksum does not match"},
      {"newer format", version3, "format version 3"},
      {"bytes appended", good + "x", "after the end"},
      {"entry longer than the file",
       forge(u32(1) + u16(1) + "T" + u16(0) + u16(17) + u32(0xFFFFFFFFu)), "runs past the end"},
      {"more entries than there are", forge(u32(0xFFFFFFFFu) + u16(1) + "T" + u16(0)),
       "runs past the end"},
      {"name longer than the file", forge(u32(0) + u16(0xFFFF) + "T"), "module name runs past"},
      {"origin longer than the file", forge(u32(0) + u16(1) + "T" + u16(9)), "origin runs past"},
      {"name too long", forge(u32(0) + u16(30) + std::string(30, 'n')), "module name is not valid"},
      {"entry number 0", forge(u32(1) + u16(1) + "T" + u16(0) + entry(0, "a")), "out of range"},
      {"entry number above the range", forge(u32(1) + u16(1) + "T" + u16(0) + entry(40000, "a")),
       "out of range"},
      {"entries out of order",
       forge(u32(2) + u16(1) + "T" + u16(0) + entry(9, "a") + entry(8, "b")), "out of order"},
      {"duplicate entries", forge(u32(2) + u16(1) + "T" + u16(0) + entry(9, "a") + entry(9, "b")),
       "out of order"},
      {"NUL in a text", forge(u32(1) + u16(1) + "T" + u16(0) + entry(9, std::string("a\0b", 3))),
       "NUL"},
      {"bytes after the last entry", forge(u32(1) + u16(1) + "T" + u16(0) + entry(9, "a") + "zz"),
       "after the last entry"},
  };
  for (const Case &c : cases) {
    Catalog out;
    // A marker to show that a refused load leaves the caller's catalog as it was.
    out.module_name = "kept";
    std::string why;
    EXPECT_FALSE(deserialize(c.bytes, out, why)) << c.name;
    EXPECT_NE(why.find(c.says), std::string::npos) << c.name << ": " << why;
    EXPECT_EQ(why.find('\n'), std::string::npos) << c.name;
    EXPECT_EQ(out.module_name, "kept") << c.name;
  }
}

TEST(CompiledFile, ForgedFileOfRightShapeLoads) {
  Catalog out;
  std::string why;
  // Uses the same helpers as the refused cases, which shows that those fail for their planted
  // error and not for a mistake in forge(). The numbers rise and an empty text is allowed.
  ASSERT_TRUE(
      deserialize(forge(u32(2) + u16(1) + "T" + u16(0) + entry(8, "b") + entry(9, "")), out, why))
      << why;
  EXPECT_EQ(out.entries, (std::map<int, std::string>{{8, "b"}, {9, ""}}));
}

TEST(CompiledFile, LoadReportsAMissingFile) {
  Catalog out;
  std::string why;
  EXPECT_FALSE(torvanex::msg::load_compiled("/nonexistent-folder/zemtok.mcv", out, why));
  EXPECT_NE(why.find("cannot open"), std::string::npos) << why;
}

}  // namespace
