#include "torvanex/core/key_decoder.h"

#include "torvanex/core/utf8_text.h"

namespace torvanex {
namespace {

// A control string nobody ends stops swallowing input after this many bytes.
constexpr int kStringMax = 512;
// Parameter and intermediate bytes kept of a CSI; more are swallowed unread.
constexpr std::size_t kParamsMax = 16;

bool final_byte(uint8_t c) {
  return c >= 0x40 && c <= 0x7E;
}

EditKey cursor_key(uint8_t final) {
  switch (final) {
    case 'A':
      return EditKey::up;
    case 'B':
      return EditKey::down;
    case 'C':
      return EditKey::right;
    case 'D':
      return EditKey::left;
    case 'H':
      return EditKey::home;
    case 'F':
      return EditKey::end;
    default:
      return EditKey::none;
  }
}

}  // namespace

KeyInputs KeyDecoder::feed(uint8_t c) {
  KeyInputs out;
  take(c, out);
  return out;
}

// C1 controls, typed as one byte or in UTF-8: CSI and SS3 begin key
// sequences, the string introducers a string; the others are dropped.
void KeyDecoder::control_function(int32_t c1) {
  pending_.clear();
  string_length_ = 0;
  switch (c1) {
    case 0x9B:
      state_ = State::csi;
      break;
    case 0x8F:
      state_ = State::ss3;
      break;
    case 0x90:
    case 0x98:
    case 0x9D:
    case 0x9E:
    case 0x9F:
      state_ = State::string;
      break;
    default:
      state_ = State::text;
  }
}

// xterm and the Linux console send ESC [ A to D for the arrows (with
// modifiers as parameters), xterm ESC [ H and F for Home and End, PuTTY and
// the Linux console ESC [ 1 ~ to 4 ~, rxvt 7 ~ and 8 ~, SyncTERM ESC [ K
// for End. Private sequences (mouse, focus reports) mean nothing here.
void KeyDecoder::finish_csi(uint8_t final, KeyInputs &out) {
  state_ = State::text;
  for (char p : pending_)
    if ((p >= 0x3C && p <= 0x3F) || (p >= 0x20 && p <= 0x2F)) return;
  EditKey key = EditKey::none;
  if (final == '~') {
    int number = 0;
    for (char p : pending_) {
      if (p < '0' || p > '9') break;
      number = number * 10 + (p - '0');
      if (number > 99) break;
    }
    if (number == 1 || number == 7) key = EditKey::home;
    if (number == 4 || number == 8) key = EditKey::end;
    if (number == 3) key = EditKey::del;
  } else if (final == 'K') {
    key = EditKey::end;
  } else {
    key = cursor_key(final);
  }
  if (key != EditKey::none) out.add_key(key);
}

void KeyDecoder::take(uint8_t c, KeyInputs &out) {
  for (;;) {
    switch (state_) {
      case State::text:
        if (c == 0x1B) {
          state_ = State::esc;
        } else if (c < 0x80) {
          char byte = static_cast<char>(c);
          out.add_text({&byte, 1});
        } else if (c >= 0xC2 && c <= 0xF4) {
          pending_.assign(1, static_cast<char>(c));
          state_ = State::utf8;
        } else if (c <= 0x9F) {
          control_function(c);
        } else {
          out.add_text(kReplacement);
        }
        return;
      case State::utf8: {
        pending_.push_back(static_cast<char>(c));
        Utf8Char ch = decode_utf8(pending_);
        if (ch.code < 0 && ch.size >= pending_.size()) return;  // more to come
        state_ = State::text;
        if (ch.code < 0) {
          out.add_text(kReplacement);
          continue;  // the byte that broke the sequence starts afresh
        }
        if (ch.code <= 0x9F)
          control_function(ch.code);
        else
          out.add_text(pending_);
        return;
      }
      case State::esc:
        if (c == '[' || c == 'O') {
          pending_.clear();
          state_ = c == '[' ? State::csi : State::ss3;
        } else if (c == ']' || c == 'P' || c == '_' || c == '^' || c == 'X') {
          string_length_ = 0;
          state_ = State::string;
        } else if (c == 0x1B) {
          // a second escape: the first one stood alone
        } else {
          // ESC and a character, as Alt and a key send it, is swallowed
          // whole; a control ends the escape and counts.
          state_ = State::text;
          if (c < 0x20 || c >= 0x7F) continue;
        }
        return;
      case State::csi:
        if (c == '[' && pending_.empty()) {
          state_ = State::csi_linux;  // the Linux console's ESC [ [ A for F1
        } else if (c >= 0x20 && c <= 0x3F) {
          if (pending_.size() < kParamsMax) pending_.push_back(static_cast<char>(c));
        } else if (final_byte(c)) {
          finish_csi(c, out);
        } else {
          state_ = State::text;
          continue;
        }
        return;
      case State::csi_linux:
        state_ = State::text;
        if (c >= 0x20 && c <= 0x7E) return;
        continue;
      case State::ss3:
        if (c >= 0x20 && c <= 0x3F) return;
        state_ = State::text;
        if (final_byte(c)) {
          if (EditKey key = cursor_key(c); key != EditKey::none) out.add_key(key);
          return;
        }
        continue;
      case State::string:
      case State::string_esc:
        // Ended by BEL, ST (ESC \, 9C, C2 9C), cancelled by CAN or SUB; a
        // CR or one too many bytes ends it too, so the caller's Enter is
        // never lost in an unfinished string.
        if (state_ == State::string_esc) {
          state_ = State::string;
          if (c == '\\') {
            state_ = State::text;
            return;
          }
        }
        if (c == 0x1B) {
          state_ = State::string_esc;
        } else if (c == 0x07 || c == 0x9C || c == 0x18 || c == 0x1A) {
          state_ = State::text;
        } else if (c == '\r' || ++string_length_ > kStringMax) {
          state_ = State::text;
          continue;
        }
        return;
    }
  }
}

}  // namespace torvanex
