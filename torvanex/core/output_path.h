// The road of text out to the lines: each line's module output and wire
// queue, the text composed for other lines in each form the lines take it,
// and the output policy over what a line has not sent yet. It knows nothing
// of modules or sockets: the host says how each line shows text now, and
// the carrier takes the queues.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "torvanex/core/cp437.h"
#include "torvanex/core/display_attributes.h"
#include "torvanex/core/host.h"
#include "torvanex/core/line_editor.h"

namespace torvanex {

// How bytes handed to a line's queue read.
enum class Text {
  MODULE,  // module text: each "\r" ends a line and goes out as CR LF
  BYTES,   // bytes as the caller is to receive them (echo, a prompt shown again)
  DIRECT,  // bytes a module sends straight to the line (send_text, send_char)
  WIRE,    // already in the line's wire form
};

// Whether data 0xFF goes out doubled (telnet reads a lone 0xFF as IAC).
enum class Iac { PLAIN, DOUBLED };

// What the output policy takes for the bytes the carrier holds: far below
// the bounds, its count as last known will do; asked, it counts them now.
enum class CarrierCount { as_last_known, ask };

// Appends `text` in wire form: module text's "\r" as CR LF, and on a line
// whose transport reads 0xFF as a command every 0xFF doubled.
void append_wire(std::string &out, std::string_view text, Text form, Iac iac);

// What one line has on its way out.
struct LineOutput {
  std::string pending;  // the current user's output, module text ("\r" line ends)
  std::string queue;    // bytes for the wire
  // The queue up to here is, or comes before, the echo of the caller's
  // typing: what his screen shows as far as the line editor knows.
  std::size_t echo_end = 0;
  // The queue's bytes from prompt_from to prompt_to are the prompt the
  // editor put back after a text; while they end the queue they may be
  // taken back.
  std::size_t prompt_from = 0;
  std::size_t prompt_to = 0;
  DisplayAttributes attributes;     // left set by the module's direct bytes
  Iac iac = Iac::PLAIN;             // how the transport takes data 0xFF
  Charset charset = Charset::utf8;  // what the caller's terminal shows
  std::string partial;              // a CP437 line's character whose last bytes are still to come
  std::size_t carrier_unsent = 0;   // what the carrier held unsent when last asked
  bool over_soft = false;           // unsent output above the soft bound since over_since
  double over_since = 0;
  bool cut = false;  // hung up by the output policy: nothing more is queued or sent
};

// How a line shows text arriving now, as the host knows it.
struct Recipient {
  LineEditor *editor = nullptr;
  Terminal terminal;
  bool reply = false;         // the line is being served: the text is its own reply
  bool char_mode = false;     // a character routine owns the screen
  bool prompt_again = false;  // after text that ends the row the prompt comes back
  std::size_t columns = 0;    // text is wrapped to this width; 0: not at all
};

// What the output path asks of the host.
class OutputHost {
 public:
  virtual ~OutputHost() = default;
  // The line is in use and no hang-up is decided: its queue takes bytes.
  virtual bool takes_output(int16_t line) const = 0;
  virtual Recipient recipient(int16_t line) = 0;
  // Both at once, for a delivery: false, `r` untouched, when the line takes
  // no output.
  virtual bool taking_recipient(int16_t line, Recipient &r) = 0;
  // The output policy cut the line: the host notes why and hangs it up.
  virtual void output_cut(int16_t line, const std::string &why) = 0;
};

// One text composed for other lines, in the forms their wires take it: each
// form is made once per text and handed to every line of that form.
class Composed {
 public:
  struct Form {
    std::string_view bytes;
    bool new_row = false;                       // it starts with a line end
    std::size_t lead = 0;                       // the bytes of that line end
    const LineEditor::RowTail *tail = nullptr;  // what it leaves on the row
  };

  // Module text joins the text; after a delivery a new text begins.
  void add(std::string_view module_text);
  void clear();
  void delivered() { delivered_ = true; }
  // The text for a window of `columns` (0: no wrapping) and the line's IAC,
  // wrapped counting the cells of a terminal of the character set `cells`,
  // its bytes in the character set `bytes`: UTF-8 (a CP437 line then
  // encodes it as it queues it), or translated to CP437 once for every
  // CP437 line of that width.
  // Most listeners in a row take the form asked for last: that one is
  // handed back without a search.
  Form form(std::size_t columns, Iac iac, Charset cells = Charset::utf8,
            Charset bytes = Charset::utf8) {
    const Asked asked{columns, iac, cells, bytes};
    if (has_last_ && last_asked_ == asked) return last_form_;
    return find_form(asked);
  }

 private:
  struct Made {
    std::size_t columns = 0;  // 0: unwrapped
    Iac iac = Iac::PLAIN;
    Charset cells = Charset::utf8;
    Charset charset = Charset::utf8;  // of the bytes
    std::string bytes;
    LineEditor::RowTail tail;  // found on the UTF-8 text
  };
  struct Asked {
    std::size_t columns = 0;
    Iac iac = Iac::PLAIN;
    Charset cells = Charset::utf8;
    Charset charset = Charset::utf8;
    bool operator==(const Asked &) const = default;
  };
  Form find_form(const Asked &asked);
  void changed();

  std::string text_;             // CR LF line ends
  LineEditor::RowTail tail_[2];  // of the text as it is, by the character set of the cells
  bool tail_found_[2] = {};
  bool delivered_ = false;
  std::size_t widest_[2] = {};  // by the character set whose cells are counted
  bool measured_[2] = {};
  // Forms of the present text, by width in use and IAC; their buffers are
  // kept for the next text, so delivering allocates nothing once warm.
  std::vector<Made> made_;
  std::size_t forms_ = 0;  // made_[0, forms_) belong to the present text
  std::string wrapped_;    // a wrapped text before it is translated or its 0xFF doubled
  std::string translated_;
  // The form asked for last, by what it was asked with. Made again when a
  // new form may have moved it.
  bool has_last_ = false;
  Asked last_asked_;
  Form last_form_;
};

class OutputPath {
 public:
  OutputPath(const HostConfig &config, LineEvents &events, OutputHost &host, const double &clock);

  LineOutput &line(int16_t line) { return lines_[static_cast<std::size_t>(line)]; }
  const LineOutput &line(int16_t line) const { return lines_[static_cast<std::size_t>(line)]; }

  // --- the current line: where the module's output goes ----------------------
  void set_current(int16_t line);  // -1: none, what is said goes nowhere
  int16_t current() const { return current_; }
  std::string &current_pending();
  void refresh_cursor();  // output_cursor follows the current line's pending text

  // --- onto a line's queue; false when the bytes were not taken ---------------
  // Bytes for a line that is not being served its own reply arrive while its
  // caller may be typing: the editor erases and redraws the prompt and the
  // typing around them.
  bool queue(int16_t line, std::string_view bytes, Text form);
  void echo(int16_t line, std::string_view bytes);  // the editor's own bytes
  void flush(int16_t line);                         // the pending module text, queued
  // The hang-up is decided: what the user was told so far, then the notice,
  // unless the policy cut him.
  void last_words(int16_t line, std::string_view notice);
  // The line's output is dropped, but not the echo of the caller's typing
  // nor what came before it: the line he has just completed keeps its end.
  void clear(int16_t line);
  // The carrier's own words follow what is queued: display attributes the
  // module's direct bytes left set are ended first.
  void end_attributes(int16_t line);
  // A character routine takes the line over (a private chat begins): a
  // prompt just put back below the last text is taken back, since the row is
  // the routine's now (the chat's first text reaches the asker before his
  // line is in the chat's mode).
  void char_mode_begins(int16_t line);

  // --- the composed text ----------------------------------------------------
  void compose(std::string_view module_text) { composed_.add(module_text); }
  void clear_composed() { composed_.clear(); }
  void composed_delivered() { composed_.delivered(); }
  bool deliver(int16_t line);  // the composed text in the line's form

  // --- the output policy -------------------------------------------------------
  // Over the line's unsent bytes; false when it cuts the line.
  bool judge(int16_t line, CarrierCount count = CarrierCount::as_last_known);
  // When a line over the soft bound is judged again, earliest first.
  std::optional<std::pair<double, int16_t>> next_deadline() const;
  void pop_deadline();

  // --- the carrier's side -----------------------------------------------------
  std::string take(int16_t line);
  void take(int16_t line, std::string &into);
  void release(int16_t line);
  // The line is free again; a closing line keeps its queue for the carrier.
  enum class Queue { DROP, KEEP };
  void reset(int16_t line, Queue queue);

  // --- the sysop watching ---------------------------------------------------
  // `watcher` sees what the carrier takes for the line from now on (null:
  // nobody); reset() lets it go. The one before sees what was queued while
  // he watched.
  void watch(int16_t line, LineWatcher *watcher);

 private:
  // A watched line's queue as its watcher is to see it, handed over as the
  // carrier takes the queue: what a clear or a cut drops he never sees,
  // as the caller never does.
  struct Watch {
    LineWatcher *watcher = nullptr;
    std::string seen;                     // the queue's bytes, 0xFF single, private chat left out
    std::vector<std::size_t> private_at;  // where in `seen` a private chat's output was left out
    std::size_t echo_end = 0;             // `seen` as far as the queue's echo_end
  };
  // What the queue gained from `from` on, for the line's watcher if it has one.
  void show(int16_t line, std::size_t from, bool private_chat) {
    if (watches_[static_cast<std::size_t>(line)].watcher) show_watched(line, from, private_chat);
  }
  void show_watched(int16_t line, std::size_t from, bool private_chat);
  void pass_to_watcher(int16_t line) {
    const Watch &w = watches_[static_cast<std::size_t>(line)];
    if (w.watcher && (!w.seen.empty() || !w.private_at.empty())) pass_watched(line);
  }
  void pass_watched(int16_t line);
  // Module text fitted to the line's window, in wire form.
  void fit(Iac iac, Charset cells, std::size_t columns, std::string &out, std::string_view text);
  // Wire text in UTF-8 onto a CP437 line's queue, in CP437 and its 0xFF as
  // the transport takes them: the one place a line's text changes its set.
  void encode(LineOutput &l, std::string_view text);
  void append(int16_t line, const Recipient &r, std::string_view bytes, Text form);
  // The composed text for a caller who has typed nothing: his prompt
  // erased when the text starts a row, the text, and the prompt again.
  void pass_untyped(LineOutput &l, const Recipient &r, const Composed::Form &f);
  bool queued(int16_t line, bool was_empty);
  // A line known to take output. Judged on every delivery: far below the
  // bounds the carrier's count as last known will do. It only lags by a
  // transport's framing, and every change the carrier makes on its own
  // comes back exact.
  bool judge_taking(int16_t line, CarrierCount count) {
    const LineOutput &l = this->line(line);
    if (count == CarrierCount::as_last_known && !l.over_soft &&
        l.queue.size() + l.carrier_unsent <= config_.output_limit / 2)
      return true;
    return judge_exactly(line);
  }
  bool judge_exactly(int16_t line);
  void cut(int16_t line, const std::string &why);
  // Marks the bytes from `from` to the queue's end as a prompt put back.
  void prompt_back(LineOutput &l, const LineEditor &editor, std::size_t from);

  const HostConfig &config_;
  LineEvents &events_;
  OutputHost &host_;
  const double &clock_;
  std::vector<LineOutput> lines_;
  std::vector<Watch> watches_;  // by line
  int16_t current_ = -1;
  std::string discard_;
  Composed composed_;
  std::set<std::pair<double, int16_t>> deadlines_;  // (due, line)
  std::string utf8_;     // scratch: a CP437 line's text before it is encoded
  std::string encoded_;  // scratch: and after
  std::string around_;   // scratch for the editor's bytes around a text
};

}  // namespace torvanex
