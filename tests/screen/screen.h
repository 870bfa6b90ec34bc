// A caller's screen in a test: the bytes a line received, fed to a real
// terminal emulator (libvterm), read back as rows of text and a cursor.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace torvanex::testing {

struct CursorPos {
  int row = 0;
  int col = 0;
  bool operator==(const CursorPos &) const = default;
};

inline void PrintTo(const CursorPos &p, std::ostream *os) {
  *os << "{row " << p.row << ", col " << p.col << "}";
}

class Screen {
 public:
  Screen(int rows, int cols);
  ~Screen();
  Screen(const Screen &) = delete;
  Screen &operator=(const Screen &) = delete;

  // Bytes as the caller's terminal gets them (UTF-8, escape sequences).
  void feed(std::string_view bytes);

  // Every row of the screen, top to bottom, in UTF-8, blanks at the end of a
  // row dropped; a wide character counts once.
  std::vector<std::string> rows() const;
  // The rows that scrolled off the top so far, oldest first.
  const std::vector<std::string> &scrolled() const;
  // What the caller has seen: the rows scrolled off, then the screen's rows,
  // with the empty rows at the bottom dropped.
  std::vector<std::string> history() const;
  // The rows as rows() gives them, each run of characters in a colour
  // other than the terminal's own written "{N:text}", N the colour's index
  // in the palette (2 green, 3 yellow, ...).
  std::vector<std::string> coloured_rows() const;
  // The colour the next character would get; -1: the terminal's own.
  int pen_colour() const;
  CursorPos cursor() const;
  int bells() const;  // BEL characters received

 private:
  std::vector<std::string> rows_text(bool coloured) const;

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace torvanex::testing
