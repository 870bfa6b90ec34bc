/*
 * Bytes fed in go to a libvterm terminal, and the reading methods turn its grid of cells back into
 * UTF-8 rows when asked. While feed() runs, libvterm calls back into Impl, which keeps the text of
 * rows pushed off the top and counts bells. Grid rows and scrolled rows both pass through
 * cells_text(), so history() can join them as like text. The cursor and the pen colour come from
 * the terminal's state, not from the grid.
 */
#include "tests/screen/screen.h"

#include <vterm.h>

#include <stdexcept>

namespace torvanex::testing {
namespace {

// The first byte carries the top bits and each byte after it six more: U+65E5 gives E6, 97, A5.
void append_utf8(std::string &out, uint32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

void trim_right(std::string &s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
}

// The default is tested first, because a default colour also carries an index or RGB value. 256
// lies just past the palette's 0 to 255 and stands for any RGB colour.
int colour_index(const VTermColor &c) {
  if (VTERM_COLOR_IS_DEFAULT_FG(&c)) return -1;
  return VTERM_COLOR_IS_INDEXED(&c) ? c.indexed.idx : 256;
}

// A run of cells as text; the right half of a wide character holds nothing.
// With `colours`, a run in a colour of its own is marked "{N:...}".
std::string cells_text(const VTermScreenCell *cells, int count, bool colours = false) {
  std::string out;
  // The colour whose brace is open now, -1 when none is.
  int open = -1;
  std::size_t plain_end = 0;  // blanks after this in the default colour are trimmed
  // A wide character has width 2, so its right half is stepped over; a width below 1 still moves
  // on by one.
  for (int col = 0; col<count; col += cells[col].width> 1 ? cells[col].width : 1) {
    const VTermScreenCell &cell = cells[col];
    bool blank = cell.chars[0] == 0 || cell.chars[0] == static_cast<uint32_t>(-1);
    // A blank takes over the open colour, so two green words with a space between stay one run,
    // "{2:a b}". Without `colours` this stays -1 and no brace is written.
    int colour = colours && !blank ? colour_index(cell.fg) : open;
    if (colours && colour != open) {
      if (open >= 0) out += "}";
      if (colour >= 0) out += "{" + std::to_string(colour) + ":";
      open = colour;
    }
    if (blank) {
      out.push_back(' ');
      continue;
    }
    // A cell holds a letter and its combining marks, ended by a zero unless the array is full,
    // hence both conditions.
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i]; ++i)
      append_utf8(out, cell.chars[i]);
    plain_end = out.size();
  }
  // Blanks behind the last character would sit inside the brace, out of trim_right's reach, so
  // they are cut before it closes: "{2:x   " becomes "{2:x}". A brace opens only at a character,
  // so plain_end always lies behind the open one.
  if (open >= 0) {
    out.resize(plain_end);
    out += "}";
  }
  trim_right(out);
  return out;
}

}  // namespace

// libvterm holds this object's address as its callbacks' user pointer.
struct Screen::Impl {
  int rows = 0;
  int cols = 0;
  VTerm *vt = nullptr;
  VTermScreen *screen = nullptr;
  std::vector<std::string> scrolled;
  int bells = 0;

  static int pushline(int count, const VTermScreenCell *cells, void *user) {
    static_cast<Impl *>(user)->scrolled.push_back(cells_text(cells, count));
    return 1;
  }
  static int bell(void *user) {
    ++static_cast<Impl *>(user)->bells;
    return 1;
  }
};

Screen::Screen(int rows, int cols) : impl_(std::make_unique<Impl>()) {
  impl_->rows = rows;
  impl_->cols = cols;
  impl_->vt = vterm_new(rows, cols);
  if (!impl_->vt) throw std::runtime_error("vterm_new failed");
  vterm_set_utf8(impl_->vt, 1);
  impl_->screen = vterm_obtain_screen(impl_->vt);
  // Static, because libvterm keeps the pointer to this table and does not copy it.
  static const VTermScreenCallbacks callbacks = {
      .damage = nullptr,
      .moverect = nullptr,
      .movecursor = nullptr,
      .settermprop = nullptr,
      .bell = &Impl::bell,
      .resize = nullptr,
      .sb_pushline = &Impl::pushline,
      .sb_popline = nullptr,
  };
  vterm_screen_set_callbacks(impl_->screen, &callbacks, impl_.get());
  vterm_screen_reset(impl_->screen, 1);
}

Screen::~Screen() {
  // This frees the screen and the state along with the terminal, so neither is released
  // separately.
  vterm_free(impl_->vt);
}

void Screen::feed(std::string_view bytes) {
  vterm_input_write(impl_->vt, bytes.data(), bytes.size());
  vterm_screen_flush_damage(impl_->screen);
}

std::vector<std::string> Screen::rows_text(bool coloured) const {
  std::vector<std::string> out;
  std::vector<VTermScreenCell> cells(static_cast<std::size_t>(impl_->cols));
  for (int row = 0; row < impl_->rows; ++row) {
    for (int col = 0; col < impl_->cols; ++col)
      vterm_screen_get_cell(impl_->screen, VTermPos{row, col},
                            &cells[static_cast<std::size_t>(col)]);
    out.push_back(cells_text(cells.data(), impl_->cols, coloured));
  }
  return out;
}

std::vector<std::string> Screen::rows() const {
  return rows_text(false);
}

std::vector<std::string> Screen::coloured_rows() const {
  return rows_text(true);
}

int Screen::pen_colour() const {
  // The pen is what escape sequences have set so far, even if no cell has been written with it
  // yet.
  VTermValue value;
  vterm_state_get_penattr(vterm_obtain_state(impl_->vt), VTERM_ATTR_FOREGROUND, &value);
  return colour_index(value.color);
}

const std::vector<std::string> &Screen::scrolled() const {
  return impl_->scrolled;
}

std::vector<std::string> Screen::history() const {
  std::vector<std::string> out = impl_->scrolled;
  std::vector<std::string> now = rows();
  while (!now.empty() && now.back().empty()) now.pop_back();
  out.insert(out.end(), now.begin(), now.end());
  return out;
}

CursorPos Screen::cursor() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(impl_->vt), &pos);
  return {pos.row, pos.col};
}

int Screen::bells() const {
  return impl_->bells;
}

}  // namespace torvanex::testing
