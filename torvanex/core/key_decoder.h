// What a caller's keys send, sorted out byte by byte before anything else
// sees it: escape sequences (CSI and SS3 in their 7-bit and 8-bit forms, as
// xterm, PuTTY, SyncTERM and the Linux console send them) become editing
// keys or nothing, control strings (OSC, DCS, ...) are swallowed, C1
// controls never pass, and bytes that are not UTF-8 become U+FFFD. What
// comes out is whole UTF-8 characters and C0 control bytes: nothing after
// it decodes the caller's bytes again.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace torvanex {

enum class EditKey : uint8_t { none, up, down, right, left, home, end, del };

struct KeyInput {
  EditKey key = EditKey::none;  // none: text() is one character or one control byte
  uint8_t size = 0;
  char bytes[4] = {};
  std::string_view text() const { return {bytes, size}; }
};

// The inputs one received byte gives: at most a replacement character for
// a sequence it broke, and what the byte itself completes.
struct KeyInputs {
  std::array<KeyInput, 4> items;
  std::size_t count = 0;
  void add_key(EditKey k) { items[count++].key = k; }
  // One character of 1 to 4 bytes, or a control byte.
  void add_text(std::string_view ch) {
    KeyInput &k = items[count++];
    k.size = static_cast<uint8_t>(ch.copy(k.bytes, sizeof k.bytes));
  }
  const KeyInput *begin() const { return items.data(); }
  const KeyInput *end() const { return items.data() + count; }
};

class KeyDecoder {
 public:
  KeyInputs feed(uint8_t c);
  void reset() { *this = KeyDecoder{}; }
  // Between sequences: a printable ASCII byte fed now is that character.
  bool at_rest() const { return state_ == State::text; }

 private:
  enum class State : uint8_t { text, utf8, esc, csi, csi_linux, ss3, string, string_esc };
  void take(uint8_t c, KeyInputs &out);
  void control_function(int32_t c1);
  void finish_csi(uint8_t final, KeyInputs &out);

  State state_ = State::text;
  std::string pending_;    // a UTF-8 character arriving, or a CSI's parameter bytes
  int string_length_ = 0;  // bytes of a control string swallowed so far
};

}  // namespace torvanex
