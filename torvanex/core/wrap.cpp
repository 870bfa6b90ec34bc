#include "torvanex/core/wrap.h"

#include <algorithm>

#include "torvanex/message_format/utf8.h"

namespace torvanex {
namespace {

bool line_end(char c) {
  return c == '\r' || c == '\n';
}

bool blank(char c) {
  return c == ' ' || c == '\t';
}

std::size_t tab_stop(std::size_t col) {
  return (col / 8 + 1) * 8;
}

// Columns and bytes of the unit at the start of `text`: an escape sequence
// (no columns) or one character.
struct Unit {
  std::size_t bytes;
  std::size_t cols;
};

Unit unit(std::string_view text, Charset cells) {
  if (text[0] == '\x1b') return {utf8::escape_length(text), 0};
  utf8::Char c = utf8::next(text);
  int cols =
      cells == Charset::cp437 ? cp437_columns(static_cast<int32_t>(c.code)) : utf8::columns(c);
  return {c.bytes, static_cast<std::size_t>(cols)};
}

// The column after the blanks `run`, written from column `col`.
std::size_t after_blanks(std::string_view run, std::size_t col) {
  for (char c : run) col = c == '\t' ? tab_stop(col) : col + 1;
  return col;
}

std::size_t word_width(std::string_view word, Charset cells) {
  std::size_t cols = 0;
  while (!word.empty()) {
    Unit u = unit(word, cells);
    cols += u.cols;
    word.remove_prefix(u.bytes);
  }
  return cols;
}

class Wrapper {
 public:
  Wrapper(std::string &out, std::size_t columns, std::string_view line_break, Charset cells)
      : out_(out), columns_(columns), break_(line_break), cells_(cells) {}

  void line(std::string_view text) {
    col_ = 0;
    hang_ = 0;
    std::size_t at = 0;
    while (at < text.size()) {
      std::size_t start = at;
      while (at < text.size() && blank(text[at])) ++at;
      std::string_view blanks = text.substr(start, at - start);
      start = at;
      while (at < text.size() && !blank(text[at])) at += unit(text.substr(at), cells_).bytes;
      word(blanks, text.substr(start, at - start));
    }
  }

 private:
  void word(std::string_view blanks, std::string_view word) {
    if (word.empty()) {
      // Blanks at the end of the line: kept while they fit.
      for (char c : blanks) {
        std::size_t next = c == '\t' ? tab_stop(col_) : col_ + 1;
        if (next > columns_) break;
        out_.push_back(c);
        col_ = next;
      }
      return;
    }
    std::size_t cols = word_width(word, cells_);
    std::size_t from = after_blanks(blanks, col_);
    if (col_ > 0 && (blanks.size() > 1 || blanks.find('\t') != std::string_view::npos))
      hang_ = room_after(from) ? from : 0;
    if (from + cols <= columns_) {
      out_.append(blanks);
      out_.append(word);
      col_ = from + cols;
      return;
    }
    if (col_ > 0) {
      break_line();  // the blanks before the word go with the break
    } else if (from < columns_) {
      out_.append(blanks);  // an indent stays
      col_ = from;
    }
    if (col_ + cols <= columns_) {
      out_.append(word);
      col_ += cols;
      return;
    }
    cut(word);
  }

  void cut(std::string_view word) {
    while (!word.empty()) {
      Unit u = unit(word, cells_);
      if (col_ + u.cols > columns_ && col_ > 0) break_line();
      out_.append(word.substr(0, u.bytes));
      col_ += u.cols;
      word.remove_prefix(u.bytes);
    }
  }

  // A column to go on from leaves room for words of a fair length.
  bool room_after(std::size_t col) const {
    return columns_ > col && columns_ - col >= std::max<std::size_t>(columns_ / 3, 8);
  }

  void break_line() {
    out_.append(break_);
    out_.append(hang_, ' ');
    col_ = hang_;
  }

  std::string &out_;
  std::size_t columns_;
  std::string_view break_;
  Charset cells_;
  std::size_t col_ = 0;
  // Where the lines a long line breaks into go on: under the column that
  // followed the last wide gap (a table's second column), else at the start.
  std::size_t hang_ = 0;
};

}  // namespace

std::size_t widest_line(std::string_view text, Charset cells) {
  std::size_t widest = 0, col = 0;
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    // A run of plain ASCII, the common case, counted without decoding.
    std::size_t run = i;
    while (run < n && static_cast<unsigned char>(text[run]) - 0x20u < 0x5Fu) ++run;
    if (run > i) {
      col += run - i;
      i = run;
      widest = std::max(widest, col);
      continue;
    }
    char c = text[i];
    if (line_end(c)) {
      col = 0;
      ++i;
      continue;
    }
    if (c == '\t') {
      col = tab_stop(col);
      ++i;
    } else {
      Unit u = unit(text.substr(i), cells);
      col += u.cols;
      i += u.bytes;
    }
    widest = std::max(widest, col);
  }
  return widest;
}

void wrap_into(std::string &out, std::string_view text, std::size_t columns,
               std::string_view line_break, Charset cells) {
  if (columns < 2) {
    out.append(text);
    return;
  }
  Wrapper w(out, columns, line_break, cells);
  while (!text.empty()) {
    std::size_t end = 0;
    while (end < text.size() && !line_end(text[end])) ++end;
    w.line(text.substr(0, end));
    while (end < text.size() && line_end(text[end])) out.push_back(text[end++]);
    text.remove_prefix(end);
  }
}

}  // namespace torvanex
