#include "torvanex/core/line_editor.h"

#include <algorithm>

#include "host/torvanex.h"
#include "torvanex/core/cp437.h"
#include "torvanex/core/utf8_text.h"
#include "torvanex/message_format/utf8.h"

namespace torvanex {
namespace {

// A prompt's few bytes compared without a call to the library.
bool same_bytes(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// What output leaves on a row is kept up to this many bytes; a prompt is
// at most this long.
constexpr std::size_t kShownMax = 1024;
constexpr std::size_t kPromptMax = 256;

bool continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

void csi(std::string &out, int n, char final) {
  out += "\x1b[";
  if (n != 1) out += std::to_string(n);
  out += final;
}

// Cells a character takes on a terminal of the character set; a CP437
// terminal shows every character in one, as its byte or a '?'.
int cells(int32_t code, Charset charset) {
  return charset == Charset::cp437 ? cp437_columns(code) : char_columns(code);
}

// Calls f(columns) for every character of output text: escape sequences and
// controls take no column, a byte that is not UTF-8 one (as utf8::width
// measures the formatter's texts).
template <typename F>
void each_output_char(std::string_view s, Charset charset, F f) {
  while (!s.empty()) {
    if (s[0] == '\x1b') {
      s.remove_prefix(utf8::escape_length(s));
      continue;
    }
    Utf8Char ch = decode_utf8(s);
    f(cells(ch.code, charset));
    s.remove_prefix(ch.size);
  }
}

}  // namespace

// --- layout ---------------------------------------------------------------
//
// Rows and columns counted from the start of the prompt's row. A character
// that does not fit the rest of a row starts the next one, as terminals do
// with wide characters. Settled, a position at the right margin is the start
// of the next row: the editor writes CR LF there itself, so it never
// depends on how a terminal holds its cursor at the margin.

void LineEditor::step(Pos &p, int w, int width) {
  if (w <= 0) return;
  if (p.col + w > width) {
    ++p.row;
    p.col = 0;
  }
  p.col += w;
}

LineEditor::Pos LineEditor::shown_end(int width, Charset charset) const {
  if (shown_layout_.width != width || shown_layout_.charset != charset) {
    Pos p;
    each_output_char(shown_, charset, [&](int w) { step(p, w, width); });
    shown_layout_ = {width, charset, p};
  }
  return shown_layout_.end;
}

LineEditor::Pos LineEditor::prompt_end(int width, Charset charset) const {
  if (prompt_layout_.width != width || prompt_layout_.charset != charset) {
    Pos p;
    each_output_char(prompt_, charset, [&](int w) { step(p, w, width); });
    prompt_layout_ = {width, charset, p};
  }
  return prompt_layout_.end;
}

LineEditor::Pos LineEditor::walk_to(std::size_t index, const Terminal &t, RowEnd end) const {
  const int width = std::max(2, t.width);
  const bool to_end = index >= text_.size();
  Pos p;
  if (to_end && typed_layout_.width == width && typed_layout_.charset == t.charset &&
      typed_layout_.echo == t.echo) {
    p = typed_layout_.end;
  } else {
    p = shown_end(width, t.charset);
    for (std::size_t i = 0; i < index && i < text_.size();) {
      Utf8Char ch = decode_utf8(std::string_view(text_).substr(i));
      int w = cells(ch.code, t.charset);
      step(p, t.echo == 1 ? w : (t.echo >= 2 && t.echo <= 255 && w > 0) ? 1 : 0, width);
      i += ch.size;
    }
    if (to_end) typed_layout_ = {width, t.charset, t.echo, p};
  }
  if (end == RowEnd::settled && p.col >= width) {
    ++p.row;
    p.col = 0;
  }
  return p;
}

// The typing from `from` on as the screen shows it: itself, one mask
// character for each character, or nothing.
std::string LineEditor::shown_text(std::size_t from, const Terminal &t) const {
  if (t.echo == 1) return text_.substr(std::min(from, text_.size()));
  std::string out;
  if (t.echo < 2 || t.echo > 255) return out;
  for (std::size_t i = from; i < text_.size();) {
    Utf8Char ch = decode_utf8(std::string_view(text_).substr(i));
    if (cells(ch.code, t.charset) > 0) out.push_back(static_cast<char>(t.echo));
    i += ch.size;
  }
  return out;
}

int LineEditor::columns(std::size_t from, std::size_t to, const Terminal &t) const {
  int n = 0;
  for (std::size_t i = from; i < to;) {
    Utf8Char ch = decode_utf8(std::string_view(text_).substr(i));
    int w = cells(ch.code, t.charset);
    n += t.echo == 1 ? w : (t.echo >= 2 && t.echo <= 255 && w > 0) ? 1 : 0;
    i += ch.size;
  }
  return n;
}

// Characters as the cursor steps over them: a character with the marks of
// no width that follow it (accents, joiners, variation selectors).
std::size_t LineEditor::previous_char(std::size_t at) const {
  while (at > 0) {
    --at;
    while (at > 0 && continuation(text_[at])) --at;
    if (char_columns(decode_utf8(std::string_view(text_).substr(at)).code) > 0) break;
  }
  return at;
}

std::size_t LineEditor::next_char(std::size_t at) const {
  if (at >= text_.size()) return at;
  at += decode_utf8(std::string_view(text_).substr(at)).size;
  while (at < text_.size()) {
    Utf8Char ch = decode_utf8(std::string_view(text_).substr(at));
    if (char_columns(ch.code) > 0) break;
    at += ch.size;
  }
  return at;
}

namespace {

void move(std::string &out, int from_row, int from_col, int to_row, int to_col) {
  if (to_row < from_row) csi(out, from_row - to_row, 'A');
  if (to_row > from_row) csi(out, to_row - from_row, 'B');
  if (to_col == from_col) return;
  if (to_col == 0)
    out += '\r';
  else if (to_col == from_col - 1)
    out += '\b';
  else if (to_col < from_col)
    csi(out, from_col - to_col, 'D');
  else
    csi(out, to_col - from_col, 'C');
}

}  // namespace

// --- changes to the typing ----------------------------------------------------

// The screen from `from` on is written anew. `was_at` and `was_end` are the
// cursor and the end of the typing before the change; the layout before
// `from` is the same before and after.
void LineEditor::repaint(std::size_t from, Pos was_at, Pos was_end, const Terminal &t,
                         std::string &out) {
  Pos start = walk_to(from, t);
  if (from == text_.size() && was_at == was_end && start.row == was_at.row &&
      start.col < was_at.col) {
    // Erasing at the end of the row, the way any terminal takes.
    int n = was_at.col - start.col;
    out.append(n, '\b');
    out.append(n, ' ');
    out.append(n, '\b');
    return;
  }
  move(out, was_at.row, was_at.col, start.row, start.col);
  if (was_end != start) out += "\x1b[J";
  std::string tail = shown_text(from, t);
  out += tail;
  Pos end = walk_to(text_.size(), t);
  if (!tail.empty() && walk_to(text_.size(), t, RowEnd::pending).col >= std::max(2, t.width))
    out += "\r\n";
  Pos at = walk_to(cursor_, t);
  move(out, end.row, end.col, at.row, at.col);
}

void LineEditor::insert(std::string_view bytes, const Terminal &t, std::string &out) {
  if (text_.size() + bytes.size() > INPUT_MAX) {
    out += '\a';
    return;
  }
  if (!t.ansi) cursor_ = text_.size();
  if (cursor_ == text_.size() && t.echo == 1 && bytes.size() == 1 && bytes[0] >= 0x20 &&
      bytes[0] < 0x7f && walk_to(cursor_, t, RowEnd::pending).col + 1 < std::max(2, t.width)) {
    // Typing at the end of a row with room: the character is all that
    // changes, and the end it walked to moves one column on.
    text_ += bytes;
    ++cursor_;
    ++typed_layout_.end.col;
    out += bytes;
    return;
  }
  Pos at = walk_to(cursor_, t), end = walk_to(text_.size(), t);
  std::size_t from = cursor_;
  text_.insert(cursor_, bytes);
  typed_changed();
  cursor_ += bytes.size();
  repaint(from, at, end, t, out);
}

std::size_t LineEditor::put_run(std::string_view run, const Terminal &t, std::string &out) {
  if (t.echo != 1 || text_.size() >= std::size_t{INPUT_MAX}) return 0;
  if (!t.ansi) cursor_ = text_.size();
  if (cursor_ != text_.size()) return 0;
  const int room = std::max(2, t.width) - 1 - walk_to(cursor_, t, RowEnd::pending).col;
  if (room <= 0) return 0;
  std::size_t n =
      std::min({run.size(), static_cast<std::size_t>(room), std::size_t{INPUT_MAX} - text_.size()});
  text_.append(run.substr(0, n));
  cursor_ += n;
  typed_layout_.end.col += static_cast<int>(n);
  out.append(run.substr(0, n));
  return n;
}

// Without cursor control only the end of the line can be erased.
void LineEditor::erase(std::size_t from, std::size_t to, const Terminal &t, std::string &out) {
  if (from >= to || (!t.ansi && to != text_.size())) return;
  Pos at = walk_to(cursor_, t), end = walk_to(text_.size(), t);
  if (!t.ansi) {
    int n = columns(from, to, t);
    out.append(n, '\b');
    out.append(n, ' ');
    out.append(n, '\b');
    text_.erase(from, to - from);
    typed_changed();
    cursor_ = text_.size();
    return;
  }
  text_.erase(from, to - from);
  typed_changed();
  cursor_ = from;
  repaint(from, at, end, t, out);
}

void LineEditor::replace(std::string text, const Terminal &t, std::string &out) {
  erase(0, text_.size(), t, out);
  cursor_ = text_.size();
  insert(text, t, out);
}

void LineEditor::move_to(std::size_t index, const Terminal &t, std::string &out) {
  if (!t.ansi || index == cursor_) return;
  Pos from = walk_to(cursor_, t);
  cursor_ = index;
  Pos to = walk_to(cursor_, t);
  move(out, from.row, from.col, to.row, to.col);
}

// Up and Down walk the lines typed before; the line being typed waits below
// the newest. Nothing typed behind a mask or with echo off is kept or shown.
void LineEditor::recall(int step, const Terminal &t, std::string &out) {
  if (t.echo != 1) return;
  if (step < 0) {
    if (browsing_ == 0 || history_.empty()) return;
    if (browsing_ >= history_.size()) {
      browsing_ = history_.size();
      draft_ = text_;
    }
    --browsing_;
    replace(history_[browsing_], t, out);
  } else {
    if (browsing_ >= history_.size()) return;
    ++browsing_;
    replace(browsing_ == history_.size() ? draft_ : history_[browsing_], t, out);
  }
}

// --- whole rows ---------------------------------------------------------------

// The prompt (when asked) and the typing, from the cursor's place at the
// start of the row (or right after the prompt), the cursor put back.
void LineEditor::draw(const Terminal &t, std::string &out, Draw what) {
  const bool with_prompt = what == Draw::prompt_and_typing;
  std::string tail = shown_text(0, t);
  if (with_prompt) out += shown_;
  out += tail;
  if (!t.ansi) {
    cursor_ = text_.size();
    return;
  }
  if ((with_prompt || !tail.empty()) &&
      walk_to(text_.size(), t, RowEnd::pending).col >= std::max(2, t.width))
    out += "\r\n";
  Pos end = walk_to(text_.size(), t), at = walk_to(cursor_, t);
  move(out, end.row, end.col, at.row, at.col);
}

void LineEditor::redraw(const Terminal &t, std::string &out) {
  out += t.ansi ? "\x1b[H\x1b[2J" : "\r\n";
  draw(t, out, Draw::prompt_and_typing);
}

// --- typing -------------------------------------------------------------------

bool LineEditor::put(std::string_view ch, const Terminal &t, std::string &out) {
  auto c = static_cast<uint8_t>(ch[0]);
  if (ch.size() > 1 || c >= 0x80) {
    insert(ch, t, out);
    return false;
  }
  switch (c) {
    case '\r':
      if (t.echo > 0) {
        if (t.ansi) {
          Pos at = walk_to(cursor_, t), end = walk_to(text_.size(), t);
          move(out, at.row, at.col, end.row, end.col);
          // At the start of a row the typing already filled the one before.
          if (end.col != 0 || end.row == 0) out += "\r\n";
        } else {
          out += "\r\n";
        }
        shown_.clear();
        shown_changed();
      }
      return true;
    case 8:
    case 127:
      erase(previous_char(t.ansi ? cursor_ : text_.size()), t.ansi ? cursor_ : text_.size(), t,
            out);
      break;
    case '\t':
      insert(" ", t, out);
      break;
    case 1:  // Ctrl-A
      move_to(0, t, out);
      break;
    case 5:  // Ctrl-E
      move_to(text_.size(), t, out);
      break;
    case 2:  // Ctrl-B
      move_to(previous_char(cursor_), t, out);
      break;
    case 6:  // Ctrl-F
      move_to(next_char(cursor_), t, out);
      break;
    case 4:  // Ctrl-D
      erase(cursor_, next_char(cursor_), t, out);
      break;
    case 11:  // Ctrl-K
      erase(cursor_, text_.size(), t, out);
      break;
    case 21:  // Ctrl-U
      erase(0, cursor_, t, out);
      break;
    case 23: {  // Ctrl-W: the word before the cursor and the blanks after it
      std::size_t from = cursor_;
      while (from > 0 && text_[from - 1] == ' ') --from;
      while (from > 0 && text_[from - 1] != ' ') --from;
      erase(from, cursor_, t, out);
      break;
    }
    case 12:  // Ctrl-L
      redraw(t, out);
      break;
    case 14:  // Ctrl-N
      recall(1, t, out);
      break;
    case 16:  // Ctrl-P
      recall(-1, t, out);
      break;
    default:
      if (c >= 32) insert(ch, t, out);
  }
  return false;
}

void LineEditor::key(EditKey k, const Terminal &t, std::string &out) {
  switch (k) {
    case EditKey::up:
      recall(-1, t, out);
      break;
    case EditKey::down:
      recall(1, t, out);
      break;
    case EditKey::left:
      move_to(previous_char(cursor_), t, out);
      break;
    case EditKey::right:
      move_to(next_char(cursor_), t, out);
      break;
    case EditKey::home:
      move_to(0, t, out);
      break;
    case EditKey::end:
      move_to(text_.size(), t, out);
      break;
    case EditKey::del:
      erase(cursor_, next_char(cursor_), t, out);
      break;
    case EditKey::none:
      break;
  }
}

void LineEditor::take_line(bool remember, std::string &into) {
  into.swap(text_);
  text_.clear();
  const std::string &line = into;
  typed_changed();
  cursor_ = 0;
  if (remember && !line.empty() && (history_.empty() || history_.back() != line)) {
    history_.push_back(line);
    if (history_.size() > kHistory) history_.pop_front();
  }
  browsing_ = history_.size();
  draft_.clear();
}

void LineEditor::clear() {
  text_.clear();
  typed_changed();
  cursor_ = 0;
  browsing_ = history_.size();
  draft_.clear();
}

// --- output around the typing -------------------------------------------------

void LineEditor::output(std::string_view bytes, bool reply) {
  std::size_t end = bytes.find_last_of("\r\n");
  if (end != std::string_view::npos) {
    shown_.clear();
    foreign_ = false;
    bytes.remove_prefix(end + 1);
  }
  // A bell or a backspace is not part of the prompt to show again.
  for (char c : bytes)
    if (static_cast<unsigned char>(c) >= 0x20 || c == '\x1b') shown_.push_back(c);
  if (shown_.size() > kShownMax) shown_.erase(0, shown_.size() - kShownMax);
  shown_changed();
  if (reply && !shown_.empty() && shown_.size() <= kPromptMax && prompt_ != shown_) {
    prompt_ = shown_;
    prompt_layout_.width = -1;
  }
}

std::size_t LineEditor::before_text(std::string_view text, const Terminal &t, std::string &out) {
  bool new_row = !text.empty() && (text[0] == '\r' || text[0] == '\n');
  bool typed = !shown_text(0, t).empty();
  if (!t.ansi) {
    // The row stays as it is; the text and the input follow below it.
    if (typed && !new_row) {
      out += "\r\n";
      shown_.clear();
      shown_changed();
    }
    return 0;
  }
  if (foreign_) return 0;
  Pos at = walk_to(cursor_, t);
  if (new_row && (typed || !shown_.empty())) {
    move(out, at.row, at.col, 0, 0);
    out += "\x1b[J";
    shown_.clear();
    shown_changed();
    return text.substr(0, 2) == "\r\n" ? 2 : 1;
  }
  if (typed) {
    // The text goes on from the prompt, without the typing.
    Pos start = walk_to(0, t);
    move(out, at.row, at.col, start.row, start.col);
    out += "\x1b[J";
  }
  return 0;
}

void LineEditor::after_text(const Terminal &t, bool prompt_again, std::string &out) {
  if (foreign_) return;
  if (!shown_.empty()) {
    draw(t, out, Draw::typing);
    return;
  }
  if (prompt_again) {
    shown_ = prompt_;
    shown_layout_ = prompt_layout_;
    typed_changed();
  }
  if (shown_.empty() && text_.empty()) return;
  draw(t, out, Draw::prompt_and_typing);
}

std::size_t LineEditor::untyped_before_text(bool new_row, std::size_t lead, const Terminal &t,
                                            std::string &out) {
  if (!t.ansi || !new_row || shown_.empty()) return 0;
  const int width = std::max(2, t.width);
  Pos at = shown_end(width, t.charset);
  if (at.col >= width) at = {at.row + 1, 0};
  move(out, at.row, at.col, 0, 0);
  out += "\x1b[J";
  // What the row shows now untyped_after_text() sets, whatever it was.
  return lead;
}

void LineEditor::row_tail(std::string_view text, Charset charset, RowTail &tail) {
  tail.shown.clear();
  tail.columns = 0;
  std::size_t end = text.find_last_of("\r\n");
  tail.line_end = end != std::string_view::npos;
  if (tail.line_end) text.remove_prefix(end + 1);
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x20 || c == '\x1b') tail.shown.push_back(c);
  if (tail.shown.size() > kShownMax) tail.shown.erase(0, tail.shown.size() - kShownMax);
  each_output_char(tail.shown, charset, [&](int w) { tail.columns += std::max(0, w); });
}

// After the text the row shows its tail, which a row of the width holds
// whole when it is no wider; a bare row brings the prompt back, the cursor
// after it.
void LineEditor::untyped_after_text(const RowTail &tail, const Terminal &t, bool prompt_again,
                                    std::string &out) {
  const int width = std::max(2, t.width);
  // Most often the row shows what it showed after the last text: a prompt.
  if (!same_bytes(shown_, tail.shown)) shown_ = tail.shown;
  typed_changed();
  if (!shown_.empty()) {
    if (tail.columns <= width)
      shown_layout_ = {width, t.charset, {0, tail.columns}};
    else
      shown_changed();
    return;
  }
  shown_changed();
  if (!prompt_again || prompt_.empty()) return;
  shown_ = prompt_;
  shown_layout_ = {width, t.charset, prompt_end(width, t.charset)};
  out += prompt_;
  if (t.ansi && shown_layout_.end.col >= width) out += "\r\n";
}

// Written as output, which then records it as what the row shows.
void LineEditor::show_prompt(std::string &out) {
  if (bare()) out += prompt_;
}

}  // namespace torvanex
