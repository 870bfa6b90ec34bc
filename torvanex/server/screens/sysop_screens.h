// The sysop's own screens: files in the data folder that replace the
// built-in logon banner (logon.ans or logon.txt), the welcome after logon
// (welcome.*) and the goodbye (goodbye.*). A .ans file is CP437 with ANSI
// escape codes, as BBS art is drawn and saved; its SAUCE record and
// end-of-file mark are not part of the picture. A .txt file is UTF-8, with
// or without escape codes. They are read once, at start-up, and kept in
// UTF-8 like every text of the host: each caller gets them in his own
// character set, and a caller without ANSI without the escape codes.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "torvanex/server/operations/console.h"

namespace torvanex::server {

enum class ScreenName { logon, welcome, goodbye };

// A screen file of at most this many bytes is read; a bigger one is refused.
constexpr std::size_t kScreenFileMax = 256 * 1024;

// The bytes of a .ans file up to its end-of-file mark (0x1A), without the
// SAUCE record and its comment block after it.
std::string_view without_sauce(std::string_view bytes);
// The picture of a .ans file as host text: UTF-8, each row ended by "\r".
// The glyphs CP437 draws for the control bytes become their characters;
// only the tab, the line ends and ESC stay controls.
std::string ans_screen(std::string_view bytes);
// A .txt file as host text: its line ends as "\r", controls other than the
// tab and ESC left out.
std::string txt_screen(std::string_view bytes);
// For a caller without ANSI: the escape codes taken out, a move of the
// cursor to the right (how art skips blanks) written as the blanks.
std::string without_escapes(std::string_view text);

class SysopScreens {
 public:
  SysopScreens() = default;  // none: the built-in texts
  // Reads the screens in `dir`, saying on the console which are used; one
  // that cannot be read is said and left out. For each name a .ans file
  // comes before a .txt file.
  SysopScreens(const std::filesystem::path &dir, MainConsole &console);

  bool has(ScreenName name) const { return screens_[static_cast<std::size_t>(name)].has_value(); }
  // The screen as host text for a caller who takes ANSI codes or not; empty
  // when the sysop has none.
  std::string text(ScreenName name, bool ansi) const;

 private:
  std::array<std::optional<std::string>, 3> screens_;
};

}  // namespace torvanex::server
