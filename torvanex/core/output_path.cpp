#include "torvanex/core/output_path.h"

#include "host/torvanex.h"
#include "torvanex/core/wrap.h"

namespace torvanex {
namespace {

// Forms of one text kept at once: one per width in use and IAC, and a
// host's windows come in few widths. Past that the last is made again.
constexpr std::size_t kMostForms = 16;

bool line_end(char c) {
  return c == '\r' || c == '\n';
}

bool valid_line(int16_t line, const std::vector<LineOutput> &lines) {
  return line >= 0 && static_cast<std::size_t>(line) < lines.size();
}

}  // namespace

// Whole runs between the bytes that change are copied at once: this is on
// the path of every delivery.
void append_wire(std::string &out, std::string_view text, Text form, Iac iac) {
  const bool module_text = form == Text::MODULE;
  const bool doubled = iac == Iac::DOUBLED && form != Text::WIRE;
  if (!module_text && !doubled) {
    out.append(text);
    return;
  }
  if (text.size() <= 16) {
    // An echoed key or a prompt: a look at each byte costs less than a search.
    for (char c : text) {
      out.push_back(c);
      if (module_text && c == '\r') out.push_back('\n');
      if (doubled && c == '\xff') out.push_back(c);
    }
    return;
  }
  const std::string_view special = module_text && doubled ? std::string_view("\r\xff", 2)
                                   : module_text          ? std::string_view("\r", 1)
                                                          : std::string_view("\xff", 1);
  while (!text.empty()) {
    size_t at = text.find_first_of(special);
    size_t run = at == std::string_view::npos ? text.size() : at + 1;
    out.append(text.substr(0, run));
    if (at != std::string_view::npos) out.push_back(text[at] == '\r' ? '\n' : '\xff');
    text.remove_prefix(run);
  }
}

// --- the composed text ----------------------------------------------------------

void Composed::add(std::string_view module_text) {
  if (delivered_) {
    text_.clear();
    delivered_ = false;
  }
  // Converted to wire form once here, not again for every recipient.
  append_wire(text_, module_text, Text::MODULE, Iac::PLAIN);
  changed();
}

void Composed::clear() {
  text_.clear();
  delivered_ = false;
  changed();
}

void Composed::changed() {
  measured_ = false;
  tail_found_ = false;
  forms_ = 0;
}

// The text measured once; wrapped once for each width that needs it, and
// its 0xFF doubled once for each form, never for each line.
Composed::Form Composed::form(std::size_t columns, Iac iac) {
  if (columns > 0 && !measured_) {
    widest_ = widest_line(text_);
    measured_ = true;
  }
  if (columns > 0 && widest_ <= columns) columns = 0;
  std::string_view bytes;
  const LineEditor::RowTail *tail = &tail_;
  if (columns == 0 && iac == Iac::PLAIN) {
    bytes = text_;
    if (!tail_found_) {
      LineEditor::row_tail(text_, tail_);
      tail_found_ = true;
    }
  } else {
    Made *found = nullptr;
    for (std::size_t i = 0; i < forms_ && !found; ++i)
      if (made_[i].columns == columns && made_[i].iac == iac) found = &made_[i];
    if (!found) {
      if (forms_ < kMostForms) ++forms_;
      if (made_.size() < forms_) made_.resize(forms_);
      found = &made_[forms_ - 1];
      found->columns = columns;
      found->iac = iac;
      found->bytes.clear();
      std::string_view plain = text_;
      if (columns > 0) {
        std::string &into = iac == Iac::PLAIN ? found->bytes : wrapped_;
        into.clear();
        wrap_into(into, text_, columns, "\r\n");
        plain = into;
      }
      if (iac == Iac::DOUBLED) append_wire(found->bytes, plain, Text::BYTES, iac);
      LineEditor::row_tail(found->bytes, found->tail);
    }
    bytes = found->bytes;
    tail = &found->tail;
  }
  Form f;
  f.bytes = bytes;
  f.new_row = !bytes.empty() && line_end(bytes.front());
  f.lead = bytes.substr(0, 2) == "\r\n" ? 2 : 1;
  f.tail = tail;
  return f;
}

// --- the output path ---------------------------------------------------------------

OutputPath::OutputPath(const HostConfig &config, LineEvents &events, OutputHost &host,
                       const double &clock)
    : config_(config),
      events_(events),
      host_(host),
      clock_(clock),
      lines_(static_cast<std::size_t>(config.line_count)) {}

void OutputPath::set_current(int16_t line) {
  current_ = valid_line(line, lines_) ? line : -1;
  if (current_ < 0) discard_.clear();
  refresh_cursor();
}

std::string &OutputPath::current_pending() {
  return current_ >= 0 ? line(current_).pending : discard_;
}

void OutputPath::refresh_cursor() {
  output_cursor = current_pending().c_str();
}

void OutputPath::fit(LineOutput &l, std::size_t columns, std::string &out, std::string_view text) {
  if (columns == 0 || widest_line(text) <= columns) {
    append_wire(out, text, Text::MODULE, l.iac);
    return;
  }
  std::string fitted;
  wrap_into(fitted, text, columns, "\r");
  append_wire(out, fitted, Text::MODULE, l.iac);
}

// The editor learns what the row shows from the text as it goes out, broken
// to the window.
void OutputPath::append(int16_t line, const Recipient &r, std::string_view bytes, Text form) {
  LineOutput &l = this->line(line);
  LineEditor &editor = *r.editor;
  // In a character routine's mode the module owns the screen.
  bool around = !r.reply && !r.char_mode;
  if (around) {
    around_.clear();
    bytes.remove_prefix(editor.before_text(bytes, r.terminal, around_));
    l.queue.append(around_);
  }
  std::size_t start = l.queue.size();
  if (form == Text::MODULE)
    fit(l, r.columns, l.queue, bytes);
  else
    append_wire(l.queue, bytes, form, l.iac);
  editor.output(std::string_view(l.queue).substr(start), r.reply);
  if (r.char_mode) editor.row_taken();
  if (around) {
    around_.clear();
    editor.after_text(r.terminal, r.prompt_again, around_);
    append_wire(l.queue, around_, Text::BYTES, l.iac);
  }
}

// A client that reads takes every reply, however long; one that does not is
// found out by the next bytes that arrive while the queue is over the bound.
// The queue so holds at most the bound plus one reply.
bool OutputPath::queue(int16_t line, std::string_view bytes, Text form) {
  if (!host_.takes_output(line)) return false;
  if (bytes.empty()) return true;
  bool was_empty = this->line(line).queue.empty();
  append(line, host_.recipient(line), bytes, form);
  return queued(line, was_empty);
}

bool OutputPath::queued(int16_t line, bool was_empty) {
  if (!judge_taking(line, false)) return false;
  if (was_empty) events_.output_ready(line);
  return true;
}

void OutputPath::echo(int16_t line, std::string_view bytes) {
  if (!host_.takes_output(line) || bytes.empty()) return;
  LineOutput &l = this->line(line);
  bool was_empty = l.queue.empty();
  append_wire(l.queue, bytes, Text::BYTES, l.iac);
  Recipient r = host_.recipient(line);
  if (r.char_mode) r.editor->row_taken();
  queued(line, was_empty);
}

void OutputPath::flush(int16_t line) {
  if (!valid_line(line, lines_)) return;
  // Taken out first, so an overflow's hang-up finds nothing pending to send
  // twice; the buffer goes back afterwards to be filled again, unless one
  // long reply (a scan of everybody) grew it.
  std::string text = std::move(this->line(line).pending);
  this->line(line).pending.clear();
  queue(line, text, Text::MODULE);
  LineOutput &l = this->line(line);
  if (l.pending.empty() && text.capacity() <= kKeptPendingCapacity) {
    text.clear();
    l.pending.swap(text);
  }
  if (line == current_) refresh_cursor();
}

void OutputPath::last_words(int16_t line, std::string_view notice) {
  LineOutput &l = this->line(line);
  bool was_empty = l.queue.empty();
  if (!l.cut) {
    std::size_t columns = host_.recipient(line).columns;
    fit(l, columns, l.queue, l.pending);
    fit(l, columns, l.queue, notice);
  }
  l.pending.clear();
  if (line == current_) refresh_cursor();
  if (was_empty && !l.queue.empty()) events_.output_ready(line);
}

bool OutputPath::deliver(int16_t line) {
  if (!host_.takes_output(line)) return false;
  LineOutput &l = this->line(line);
  Recipient r = host_.recipient(line);
  Composed::Form f = composed_.form(r.columns, l.iac);
  if (f.bytes.empty()) return true;
  bool was_empty = l.queue.empty();
  if (r.reply || r.char_mode || !f.tail->line_end || !r.editor->untyped())
    append(line, r, f.bytes, Text::WIRE);
  else
    pass_untyped(l, r, f);
  return queued(line, was_empty);
}

// What the ideal fan-out does for a listener, and the prompt after it: only
// a caller who has typed something has his row walked and redrawn.
void OutputPath::pass_untyped(LineOutput &l, const Recipient &r, const Composed::Form &f) {
  LineEditor &editor = *r.editor;
  std::size_t skip = editor.untyped_before_text(f.new_row, f.lead, r.terminal, l.queue);
  l.queue.append(f.bytes.substr(skip));
  if (l.iac == Iac::PLAIN) {
    editor.untyped_after_text(*f.tail, r.terminal, r.prompt_again, l.queue);
    return;
  }
  around_.clear();
  editor.untyped_after_text(*f.tail, r.terminal, r.prompt_again, around_);
  append_wire(l.queue, around_, Text::BYTES, l.iac);
}

// The one output policy. Redis's client output limits work the same way:
// a hard bound, and a soft bound that may be exceeded for a while.
bool OutputPath::judge(int16_t line, bool exact) {
  return host_.takes_output(line) && judge_taking(line, exact);
}

bool OutputPath::judge_taking(int16_t line, bool exact) {
  LineOutput &l = this->line(line);
  // Judged on every delivery: far below the bounds the carrier's count as
  // last known will do. It only lags by a transport's framing, and every
  // change the carrier makes on its own comes back exact.
  if (!exact && !l.over_soft && l.queue.size() + l.carrier_unsent <= config_.output_limit / 2)
    return true;
  l.carrier_unsent = events_.unsent(line);
  std::size_t unsent = l.queue.size() + l.carrier_unsent;
  auto why = [&](const std::string &how) {
    return "line " + std::to_string(line) + " hung up: output not read, " + std::to_string(unsent) +
           " bytes unsent" + how;
  };
  if (unsent > config_.output_hard_limit) {
    cut(line, why(" (hard bound " + std::to_string(config_.output_hard_limit) + ")"));
    return false;
  }
  if (unsent <= config_.output_limit) {
    if (l.over_soft) {
      l.over_soft = false;
      events_.set_reading(line, true);
    }
    return true;
  }
  if (!l.over_soft) {
    l.over_soft = true;
    l.over_since = clock_;
    deadlines_.insert({l.over_since + config_.output_seconds, line});
    events_.set_reading(line, false);
  }
  if (clock_ >= l.over_since + config_.output_seconds) {
    cut(line, why(" for " + std::to_string(static_cast<long>(clock_ - l.over_since)) +
                  " seconds (soft bound " + std::to_string(config_.output_limit) + ")"));
    return false;
  }
  return true;
}

// A caller who does not read hears nothing more: what is queued for him goes.
void OutputPath::cut(int16_t line, const std::string &why) {
  LineOutput &l = this->line(line);
  l.cut = true;
  std::string().swap(l.queue);
  l.pending.clear();
  if (line == current_) refresh_cursor();
  host_.output_cut(line, why);
}

std::optional<std::pair<double, int16_t>> OutputPath::next_deadline() const {
  if (deadlines_.empty()) return std::nullopt;
  return *deadlines_.begin();
}

void OutputPath::pop_deadline() {
  if (!deadlines_.empty()) deadlines_.erase(deadlines_.begin());
}

std::string OutputPath::take(int16_t line) {
  if (!valid_line(line, lines_)) return {};
  LineOutput &l = this->line(line);
  std::string out;
  out.swap(l.queue);
  l.carrier_unsent += out.size();
  return out;
}

void OutputPath::take(int16_t line, std::string &into) {
  into.clear();
  if (!valid_line(line, lines_)) return;
  LineOutput &l = this->line(line);
  into.swap(l.queue);
  l.carrier_unsent += into.size();
  if (l.queue.capacity() > kKeptOutputCapacity) std::string().swap(l.queue);
}

void OutputPath::release(int16_t line) {
  if (!valid_line(line, lines_)) return;
  LineOutput &l = this->line(line);
  if (l.queue.empty()) std::string().swap(l.queue);
  if (l.pending.empty()) std::string().swap(l.pending);
  if (line == current_) refresh_cursor();
}

void OutputPath::reset(int16_t line, Queue queue) {
  LineOutput &l = this->line(line);
  std::string kept = queue == Queue::KEEP ? std::move(l.queue) : std::string();
  l = LineOutput{};
  l.queue = std::move(kept);
  if (line == current_) refresh_cursor();
}

}  // namespace torvanex
