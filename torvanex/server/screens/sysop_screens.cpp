/*
 * Loads up to three screen files when a SysopScreens is constructed and turns each into UTF-8 text
 * with "\r" row ends. An .ans file loses its trailing record and has its CP437 bytes translated; a
 * .txt file is only filtered. Both share one row-splitting helper, which hands the remaining bytes
 * to a converter. The result keeps its escape codes, and text() strips them on each call for a
 * caller without ANSI.
 */
#include "torvanex/server/screens/sysop_screens.h"

#include <fstream>

#include "torvanex/core/cp437.h"
#include "torvanex/message_format/utf8.h"

namespace torvanex::server {

namespace {

constexpr char kEndOfFile = '\x1a';
constexpr std::size_t kSauceSize = 128;
constexpr std::size_t kCommentLine = 64;
constexpr std::size_t kCommentCount = 104;  // the record's byte that counts the comment lines

// What CP437 terminals draw for the control bytes, as the IBM PC's screen
// showed them; 0 where the byte stays a control.
constexpr char16_t kControlGlyphs[32] = {
    u' ',      u'\u263A', u'\u263B', u'\u2665', u'\u2666', u'\u2663', u'\u2660', u'\u2022',
    u'\u25D8', 0,         0,         u'\u2642', u'\u2640', 0,         u'\u266B', u'\u263C',
    u'\u25BA', u'\u25C4', u'\u2195', u'\u203C', u'\u00B6', u'\u00A7', u'\u25AC', u'\u21A8',
    u'\u2191', u'\u2193', u'\u2192', 0,         u'\u221F', u'\u2194', u'\u25B2', u'\u25BC',
};
constexpr char16_t kDeleteGlyph = u'\u2302';

// CR LF, a lone LF and a lone CR each end one row, as "\r".
template <typename Put>
void rows(std::string_view bytes, std::string &out, Put put) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    if (c == '\r' || c == '\n') {
      out.push_back('\r');
      // The LF of a CR LF pair is stepped over, or it would add an empty row: "A\r\nB" becomes
      // "A\rB".
      if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
      continue;
    }
    put(c);
  }
}

std::optional<std::string> read_screen(const std::filesystem::path &file, MainConsole &console) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    console.log("screen " + file.string() + " not used: it cannot be read");
    return std::nullopt;
  }
  // Room for one byte beyond the limit tells a file of exactly 262144 bytes, which passes, from a
  // longer one, which fills the buffer and is refused without being read whole.
  std::string bytes(kScreenFileMax + 1, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  if (bytes.size() > kScreenFileMax) {
    console.log("screen " + file.string() + " not used: it is larger than " +
                std::to_string(kScreenFileMax / 1024) + " KiB");
    return std::nullopt;
  }
  return bytes;
}

}  // namespace

std::string_view without_sauce(std::string_view bytes) {
  if (bytes.size() >= kSauceSize && bytes.substr(bytes.size() - kSauceSize, 7) == "SAUCE00") {
    std::string_view record = bytes.substr(bytes.size() - kSauceSize);
    bytes.remove_suffix(kSauceSize);
    // Five bytes for the "COMNT" mark plus 64 for each comment line: a count of 2 gives 133, a
    // count of 0 gives 5 and means no block. The unsigned cast keeps counts above 127 from turning
    // negative.
    std::size_t comments = static_cast<unsigned char>(record[kCommentCount]) * kCommentLine + 5;
    if (comments > 5 && bytes.size() >= comments &&
        bytes.substr(bytes.size() - comments, 5) == "COMNT")
      bytes.remove_suffix(comments);
  }
  // Without a mark, find() gives npos and substr() keeps everything.
  return bytes.substr(0, bytes.find(kEndOfFile));
}

std::string ans_screen(std::string_view bytes) {
  std::string out;
  rows(without_sauce(bytes), out, [&](char c) {
    auto b = static_cast<uint8_t>(c);
    // Tab and ESC are let through here, and rows() has already taken CR and LF, so the zero
    // entries of kControlGlyphs are never looked up.
    if (b == '\t' || b == '\x1b')
      out.push_back(c);
    else if (b < 0x20)
      utf8::append(out, kControlGlyphs[b]);
    else if (b == 0x7F)
      utf8::append(out, kDeleteGlyph);
    else
      utf8::append(out, cp437_char(b));
  });
  return out;
}

std::string txt_screen(std::string_view bytes) {
  std::string out;
  rows(bytes, out, [&](char c) {
    auto b = static_cast<uint8_t>(c);
    // Bytes from 0x80 up pass unchanged, which keeps multi-byte UTF-8 characters whole; the
    // unsigned b matters, as a signed char would compare as below 0x20.
    if (b >= 0x20 || b == '\t' || b == '\x1b') out.push_back(c);
  });
  return out;
}

std::string without_escapes(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    std::size_t at = text.find('\x1b');
    out.append(text.substr(0, at));
    if (at == std::string_view::npos) break;
    text.remove_prefix(at);
    std::size_t length = utf8::escape_length(text);
    std::string_view sequence = text.substr(0, length);
    // Only a cursor move to the right leaves something behind: "\x1b[12C" becomes 12 blanks and
    // "\x1b[C" becomes one.
    if (sequence.size() >= 3 && sequence[1] == '[' && sequence.back() == 'C') {
      std::size_t blanks = 0;
      for (char c : sequence.substr(2, sequence.size() - 3))
        blanks = c >= '0' && c <= '9' ? std::min<std::size_t>(blanks * 10 + (c - '0'), 255) : 0;
      out.append(std::max<std::size_t>(blanks, 1), ' ');
    }
    text.remove_prefix(length);
  }
  return out;
}

SysopScreens::SysopScreens(const std::filesystem::path &dir, MainConsole &console) {
  // Same order as ScreenName, whose values index screens_ in has() and text().
  static constexpr const char *kNames[] = {"logon", "welcome", "goodbye"};
  for (std::size_t i = 0; i < screens_.size(); ++i) {
    for (const char *kind : {".ans", ".txt"}) {
      std::filesystem::path file = dir / (std::string(kNames[i]) + kind);
      std::error_code ec;
      // With the error_code overload, a missing folder or file means going on to the next kind
      // instead of an exception at start-up.
      if (!std::filesystem::is_regular_file(file, ec)) continue;
      std::optional<std::string> bytes = read_screen(file, console);
      // An .ans file that is refused ends the search for this name, so a .txt file beside it is
      // not tried.
      if (!bytes) break;
      screens_[i] = std::string_view(kind) == ".ans" ? ans_screen(*bytes) : txt_screen(*bytes);
      console.log("screen " + file.string() + " used for the " + kNames[i] + " screen");
      break;
    }
  }
}

std::string SysopScreens::text(ScreenName name, bool ansi) const {
  const std::optional<std::string> &screen = screens_[static_cast<std::size_t>(name)];
  if (!screen) return {};
  return ansi ? *screen : without_escapes(*screen);
}

}  // namespace torvanex::server
