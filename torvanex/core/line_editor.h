// The line a caller is typing, kept and shown: cursor keys, deletion,
// history, redrawing, and the prompt and input put back after text that
// arrives in between. The editor writes terminal bytes into a string the
// host queues; it knows nothing of lines or modules.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "torvanex/core/cp437.h"
#include "torvanex/core/key_decoder.h"

namespace torvanex {

// How the caller's terminal shows the line.
struct Terminal {
  bool ansi = true;  // takes cursor control; without it only the end of the line is edited
  int width = 80;    // columns
  int echo = 1;      // the line's echo value: 1 text, 2 to 255 that mask, else nothing
  Charset charset = Charset::utf8;  // the typing goes out in it: its cells are counted
};

class LineEditor {
 public:
  // Lines kept for Up and Down.
  static constexpr std::size_t kHistory = 32;

  // One input of typing, as the key decoder sorts the caller's bytes: a
  // whole UTF-8 character or a control byte. True when it was the Enter
  // that completes the line.
  bool put(std::string_view ch, const Terminal &t, std::string &out);
  // A run of printable ASCII typed at once: the characters that go at the
  // end of the row with room, echoed as they are, in the bytes put() gives
  // one at a time. Returns how many it took; the rest go through put().
  std::size_t put_run(std::string_view run, const Terminal &t, std::string &out);
  void key(EditKey k, const Terminal &t, std::string &out);
  // The completed line, taken into `into`; kept for Up and Down when
  // `remember`. The typing goes on in the buffer `into` held.
  void take_line(bool remember, std::string &into);
  // The typing is dropped; nothing on the screen changes.
  void clear();

  // Every byte of output the line receives passes here (not the editor's
  // own): the text after its last line end is what shows on the cursor's
  // row. In a `reply` to the caller's own line or entry it is his prompt.
  void output(std::string_view bytes, bool reply);
  // Around text that arrives while the caller may be typing. Before it:
  // the prompt and the input are erased; the count of the text's leading
  // bytes to leave out (a line end that only left the prompt's row) is
  // returned. After it (once output() has seen the text): the prompt, if
  // the text ended its row and `prompt_again`, and the input are written
  // again, the cursor where it was.
  std::size_t before_text(std::string_view text, const Terminal &t, std::string &out);
  void after_text(const Terminal &t, bool prompt_again, std::string &out);
  // What a text leaves on the row after its last line end, as the editor
  // keeps it: found once for a text that many lines take.
  struct RowTail {
    bool line_end = false;  // the text holds one: the tail is all the row shows
    std::string shown;
    int columns = 0;  // of `shown` on one row
  };
  static void row_tail(std::string_view text, Charset charset, RowTail &tail);

  // Text holding a line end, arriving while nothing is typed, goes by
  // without a walk of the row, in the same bytes as before_text(), output()
  // and after_text() give it. untyped_before_text() erases the prompt when
  // the text starts a row (`lead`: its line end's bytes, then left out, and
  // returned); untyped_after_text() follows the text, whose tail is `tail`,
  // and always comes after untyped_before_text(): it sets what the row shows.
  bool untyped() const { return text_.empty() && !foreign_; }
  std::size_t untyped_before_text(bool new_row, std::size_t lead, const Terminal &t,
                                  std::string &out);
  void untyped_after_text(const RowTail &tail, const Terminal &t, bool prompt_again,
                          std::string &out);
  // The row holds nothing: no prompt, no typing.
  bool bare() const { return shown_.empty() && text_.empty() && !foreign_; }
  // What a character routine's mode writes (a private chat's characters)
  // owns the row: nothing of it is erased or redrawn until a line end.
  void row_taken() { foreign_ = true; }
  // Writes the current prompt and the typing again on a bare row.
  void show_prompt(std::string &out);
  // The row holds the prompt alone, as after_text() or untyped_after_text()
  // put it back; prompt_withdrawn(): those bytes never went out after all.
  bool prompt_alone() const {
    return text_.empty() && !foreign_ && !shown_.empty() && shown_ == prompt_;
  }
  void prompt_withdrawn() {
    shown_.clear();
    shown_changed();
  }

 private:
  struct Pos {
    int row = 0;
    int col = 0;
    bool operator==(const Pos &) const = default;
  };
  // A place just past a row's last column: settled at the start of the
  // next row, or pending there as the terminal keeps it until the next
  // character comes.
  enum class RowEnd { settled, pending };
  Pos walk_to(std::size_t index, const Terminal &t, RowEnd end = RowEnd::settled) const;
  static void step(Pos &p, int columns, int width);  // one character further
  // Where what the row shows before the typing ends (not settled), and the
  // same for the prompt: each walked once for a width and kept until it
  // changes.
  struct Layout {
    int width = -1;  // -1: not walked
    Charset charset = Charset::utf8;
    Pos end;
  };
  Pos shown_end(int width, Charset charset) const;
  Pos prompt_end(int width, Charset charset) const;
  void shown_changed() {
    shown_layout_.width = -1;
    typed_changed();
  }
  // Where the typing ends (not settled), kept while it grows at its end.
  struct TypedLayout {
    int width = -1;  // -1: not walked
    Charset charset = Charset::utf8;
    int echo = 0;
    Pos end;
  };
  void typed_changed() { typed_layout_.width = -1; }
  std::string shown_text(std::size_t from, const Terminal &t) const;
  std::size_t previous_char(std::size_t at) const;
  std::size_t next_char(std::size_t at) const;
  int columns(std::size_t from, std::size_t to, const Terminal &t) const;
  void insert(std::string_view bytes, const Terminal &t, std::string &out);
  void erase(std::size_t from, std::size_t to, const Terminal &t, std::string &out);
  void replace(std::string text, const Terminal &t, std::string &out);
  void move_to(std::size_t index, const Terminal &t, std::string &out);
  void repaint(std::size_t from, Pos was_at, Pos was_end, const Terminal &t, std::string &out);
  enum class Draw { typing, prompt_and_typing };
  void draw(const Terminal &t, std::string &out, Draw what);
  void recall(int step, const Terminal &t, std::string &out);
  void redraw(const Terminal &t, std::string &out);

  std::string text_;        // the typing, UTF-8
  std::size_t cursor_ = 0;  // a byte index at a character's start
  std::string shown_;       // output on the cursor's row, before the typing
  std::string prompt_;      // the last prompt that showed
  mutable Layout shown_layout_;
  mutable Layout prompt_layout_;
  mutable TypedLayout typed_layout_;
  bool foreign_ = false;  // the row is a character routine's
  std::deque<std::string> history_;
  std::size_t browsing_ = 0;  // history_.size(): not browsing
  std::string draft_;         // the typing put aside while browsing
};

}  // namespace torvanex
