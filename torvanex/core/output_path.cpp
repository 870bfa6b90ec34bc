#include "torvanex/core/output_path.h"

#include <algorithm>
#include <utility>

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

// The bytes at the end of `text` that begin a UTF-8 character and lack its
// last bytes: a character routine's bytes come one at a time.
std::size_t cut_character(std::string_view text) {
  for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    auto c = static_cast<unsigned char>(text[text.size() - back]);
    if ((c & 0xC0) == 0x80) continue;
    std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return c < 0xF8 && length > back ? back : 0;
  }
  return 0;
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
  // One byte to look for is found by a search of the text; two by a look
  // at each byte, as a search for either would look up every byte in turn.
  const char only = module_text ? '\r' : '\xff';
  auto next = [&](std::string_view rest) -> std::size_t {
    if (!(module_text && doubled)) return rest.find(only);
    for (std::size_t i = 0; i < rest.size(); ++i)
      if (rest[i] == '\r' || rest[i] == '\xff') return i;
    return std::string_view::npos;
  };
  while (!text.empty()) {
    size_t at = next(text);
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

// A form grown for one long text (a roster of everybody) is not kept for
// the next.
void Composed::changed() {
  has_last_ = false;
  measured_[0] = measured_[1] = false;
  tail_found_[0] = tail_found_[1] = false;
  for (std::size_t i = 0; i < forms_; ++i)
    if (made_[i].bytes.capacity() > kKeptOutputCapacity) std::string().swap(made_[i].bytes);
  for (std::string *scratch : {&wrapped_, &translated_})
    if (scratch->capacity() > kKeptOutputCapacity) std::string().swap(*scratch);
  forms_ = 0;
}

// The text measured once; wrapped once for each width that needs it,
// translated and its 0xFF doubled once for each form, never for each line.
Composed::Form Composed::find_form(const Asked &asked) {
  std::size_t columns = asked.columns;
  const Iac iac = asked.iac;
  const Charset cells = asked.cells;
  const Charset charset = asked.charset;
  const auto set = static_cast<std::size_t>(cells);
  if (columns > 0 && !measured_[set]) {
    widest_[set] = widest_line(text_, cells);
    measured_[set] = true;
  }
  if (columns > 0 && widest_[set] <= columns) columns = 0;
  std::string_view bytes;
  const LineEditor::RowTail *tail = &tail_[set];
  if (columns == 0 && iac == Iac::PLAIN && charset == Charset::utf8) {
    bytes = text_;
    if (!tail_found_[set]) {
      LineEditor::row_tail(text_, cells, tail_[set]);
      tail_found_[set] = true;
    }
  } else {
    Made *found = nullptr;
    for (std::size_t i = 0; i < forms_ && !found; ++i)
      if (made_[i].columns == columns && made_[i].iac == iac && made_[i].cells == cells &&
          made_[i].charset == charset)
        found = &made_[i];
    if (!found) {
      if (forms_ < kMostForms) ++forms_;
      if (made_.size() < forms_) made_.resize(forms_);
      found = &made_[forms_ - 1];
      found->columns = columns;
      found->iac = iac;
      found->cells = cells;
      found->charset = charset;
      found->bytes.clear();
      std::string_view plain = text_;
      if (columns > 0) {
        wrapped_.clear();
        wrap_into(wrapped_, text_, columns, "\r\n", cells);
        plain = wrapped_;
      }
      // The editor follows a CP437 line in UTF-8, any other in its wire form.
      if (charset == Charset::cp437) {
        LineEditor::row_tail(plain, cells, found->tail);
        translated_.clear();
        append_cp437(translated_, plain);
        plain = translated_;
      }
      append_wire(found->bytes, plain, Text::BYTES, iac);
      if (charset != Charset::cp437) LineEditor::row_tail(found->bytes, cells, found->tail);
    }
    bytes = found->bytes;
    tail = &found->tail;
  }
  Form f;
  f.bytes = bytes;
  f.new_row = !bytes.empty() && line_end(bytes.front());
  f.lead = bytes.substr(0, 2) == "\r\n" ? 2 : 1;
  f.tail = tail;
  last_asked_ = asked;
  last_form_ = f;
  has_last_ = true;
  return f;
}

// --- the output path ---------------------------------------------------------------

OutputPath::OutputPath(const HostConfig &config, LineEvents &events, OutputHost &host,
                       const double &clock)
    : config_(config),
      events_(events),
      host_(host),
      clock_(clock),
      lines_(static_cast<std::size_t>(config.line_count)),
      watches_(lines_.size()) {}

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

void OutputPath::fit(Iac iac, Charset cells, std::size_t columns, std::string &out,
                     std::string_view text) {
  if (columns == 0 || widest_line(text, cells) <= columns) {
    append_wire(out, text, Text::MODULE, iac);
    return;
  }
  std::string fitted;
  wrap_into(fitted, text, columns, "\r", cells);
  append_wire(out, fitted, Text::MODULE, iac);
}

void OutputPath::encode(LineOutput &l, std::string_view text) {
  if (!l.partial.empty()) {
    l.partial.append(text);
    text = l.partial;
  }
  std::size_t cut = cut_character(text);
  encoded_.clear();
  append_cp437(encoded_, text.substr(0, text.size() - cut));
  std::string rest(text.substr(text.size() - cut));
  l.partial.swap(rest);
  append_wire(l.queue, encoded_, Text::BYTES, l.iac);
}

// The editor learns what the row shows from the text as it goes out, broken
// to the window. A CP437 line's text is fitted and followed in UTF-8, and
// encoded once on its way into the queue.
//
// The attributes a module's direct bytes left set end before every other
// text (a private chat colours its characters and never turns the colour
// off). In a character routine's mode they are taken up again after it (a
// page in the middle of a chat), so the characters go on in the colour they
// had; out of that mode they are over.
void OutputPath::append(int16_t line, const Recipient &r, std::string_view bytes, Text form) {
  LineOutput &l = this->line(line);
  const bool cp437 = l.charset == Charset::cp437;
  std::string &out = cp437 ? utf8_ : l.queue;
  const Iac iac = cp437 ? Iac::PLAIN : l.iac;
  if (cp437) utf8_.clear();
  LineEditor &editor = *r.editor;
  bool direct = form == Text::DIRECT;
  bool resume = !direct && l.attributes.set();
  if (resume) {
    out.append(DisplayAttributes::kReset);
    if (!r.char_mode) {
      l.attributes.clear();
      resume = false;
    }
  }
  // In a character routine's mode the module owns the screen.
  bool around = !r.reply && !r.char_mode;
  if (around) {
    around_.clear();
    bytes.remove_prefix(editor.before_text(bytes, r.terminal, around_));
    out.append(around_);
  }
  std::size_t start = out.size();
  if (form == Text::MODULE)
    fit(iac, l.charset, r.columns, out, bytes);
  else
    append_wire(out, bytes, form, iac);
  editor.output(std::string_view(out).substr(start), r.reply);
  if (direct) l.attributes.feed(bytes);
  if (resume) out.append(l.attributes.sequences());
  if (r.char_mode) editor.row_taken();
  if (around) {
    around_.clear();
    editor.after_text(r.terminal, r.prompt_again, around_);
    std::size_t prompt_from = out.size();
    append_wire(out, around_, Text::BYTES, iac);
    if (!cp437) prompt_back(l, editor, prompt_from);
  }
  if (cp437) encode(l, utf8_);
}

// A client that reads takes every reply, however long; one that does not is
// found out by the next bytes that arrive while the queue is over the bound.
// The queue so holds at most the bound plus one reply.
bool OutputPath::queue(int16_t line, std::string_view bytes, Text form) {
  if (!host_.takes_output(line)) return false;
  if (bytes.empty()) return true;
  std::size_t shown_from = this->line(line).queue.size();
  Recipient r = host_.recipient(line);
  append(line, r, bytes, form);
  show(line, shown_from, r.char_mode);
  return queued(line, shown_from == 0);
}

bool OutputPath::queued(int16_t line, bool was_empty) {
  if (!judge_taking(line, CarrierCount::as_last_known)) return false;
  if (was_empty) events_.output_ready(line);
  return true;
}

void OutputPath::echo(int16_t line, std::string_view bytes) {
  if (!host_.takes_output(line) || bytes.empty()) return;
  LineOutput &l = this->line(line);
  bool was_empty = l.queue.empty();
  std::size_t shown_from = l.queue.size();
  if (l.charset == Charset::cp437)
    encode(l, bytes);
  else
    append_wire(l.queue, bytes, Text::BYTES, l.iac);
  l.echo_end = l.queue.size();
  Recipient r = host_.recipient(line);
  show(line, shown_from, r.char_mode);
  Watch &w = watches_[static_cast<std::size_t>(line)];
  w.echo_end = w.seen.size();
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
    Recipient r = host_.recipient(line);
    std::size_t shown_from = l.queue.size();
    end_attributes(line);
    const bool cp437 = l.charset == Charset::cp437;
    std::string &out = cp437 ? utf8_ : l.queue;
    const Iac iac = cp437 ? Iac::PLAIN : l.iac;
    if (cp437) utf8_.clear();
    fit(iac, l.charset, r.columns, out, l.pending);
    fit(iac, l.charset, r.columns, out, notice);
    if (cp437) encode(l, utf8_);
    show(line, shown_from, r.char_mode);
  }
  l.pending.clear();
  if (line == current_) refresh_cursor();
  if (was_empty && !l.queue.empty()) events_.output_ready(line);
}

void OutputPath::clear(int16_t line) {
  LineOutput &l = this->line(line);
  l.queue.resize(std::min(l.echo_end, l.queue.size()));
  Watch &w = watches_[static_cast<std::size_t>(line)];
  w.seen.resize(std::min(w.echo_end, w.seen.size()));
  std::erase_if(w.private_at, [&](std::size_t at) { return at > w.echo_end; });
}

void OutputPath::end_attributes(int16_t line) {
  LineOutput &l = this->line(line);
  if (l.attributes.set() && !l.cut) l.queue.append(DisplayAttributes::kReset);
  l.attributes.clear();
}

// A listener who has typed nothing takes the text of his form as it is,
// a CP437 line's translated once for all of them. Anyone else has his row
// walked and redrawn on the full road, which takes a CP437 line's text in
// UTF-8 and encodes it there.
bool OutputPath::deliver(int16_t line) {
  Recipient r;
  if (!host_.taking_recipient(line, r)) return false;
  LineOutput &l = this->line(line);
  const bool cp437 = l.charset == Charset::cp437;
  const bool untyped =
      !r.reply && !r.char_mode && r.editor->untyped() && !l.attributes.set() && l.partial.empty();
  Composed::Form f = untyped ? composed_.form(r.columns, l.iac, l.charset, l.charset)
                     : cp437 ? composed_.form(r.columns, Iac::PLAIN, Charset::cp437)
                             : composed_.form(r.columns, l.iac);
  if (f.bytes.empty()) return true;
  std::size_t shown_from = l.queue.size();
  if (untyped && f.tail->line_end) {
    pass_untyped(l, r, f);
  } else {
    if (untyped && cp437) f = composed_.form(r.columns, Iac::PLAIN, Charset::cp437);
    append(line, r, f.bytes, Text::WIRE);
  }
  show(line, shown_from, r.char_mode);
  return queued(line, shown_from == 0);
}

// What the ideal fan-out does for a listener, and the prompt after it when
// the text leaves his row bare: only a caller who has typed something has
// his row walked and redrawn.
void OutputPath::pass_untyped(LineOutput &l, const Recipient &r, const Composed::Form &f) {
  LineEditor &editor = *r.editor;
  std::size_t skip = editor.untyped_before_text(f.new_row, f.lead, r.terminal, l.queue);
  l.queue.append(f.bytes.substr(skip));
  std::size_t prompt_from = l.queue.size();
  if (l.iac == Iac::PLAIN && l.charset == Charset::utf8) {
    editor.untyped_after_text(*f.tail, r.terminal, r.prompt_again, l.queue);
  } else {
    around_.clear();
    editor.untyped_after_text(*f.tail, r.terminal, r.prompt_again, around_);
    if (l.charset == Charset::cp437)
      encode(l, around_);
    else
      append_wire(l.queue, around_, Text::BYTES, l.iac);
  }
  // As on the full road, where a CP437 line's prompt is encoded with its text.
  // Whatever followed the text here is the prompt put back alone.
  if (l.charset != Charset::cp437 && prompt_from < l.queue.size()) {
    l.prompt_from = prompt_from;
    l.prompt_to = l.queue.size();
  }
}

void OutputPath::prompt_back(LineOutput &l, const LineEditor &editor, std::size_t from) {
  if (!editor.prompt_alone() || from >= l.queue.size()) return;
  l.prompt_from = from;
  l.prompt_to = l.queue.size();
}

void OutputPath::char_mode_begins(int16_t line) {
  LineOutput &l = this->line(line);
  if (l.prompt_from >= l.prompt_to || l.prompt_to != l.queue.size()) return;
  l.queue.resize(l.prompt_from);
  l.prompt_to = 0;
  host_.recipient(line).editor->prompt_withdrawn();
}

// The one output policy. Redis's client output limits work the same way:
// a hard bound, and a soft bound that may be exceeded for a while.
bool OutputPath::judge(int16_t line, CarrierCount count) {
  return host_.takes_output(line) && judge_taking(line, count);
}

bool OutputPath::judge_exactly(int16_t line) {
  LineOutput &l = this->line(line);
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
  Watch &w = watches_[static_cast<std::size_t>(line)];
  w.seen.clear();
  w.private_at.clear();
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
  l.echo_end = 0;
  l.prompt_to = 0;
  l.carrier_unsent += out.size();
  pass_to_watcher(line);
  return out;
}

void OutputPath::take(int16_t line, std::string &into) {
  into.clear();
  if (!valid_line(line, lines_)) return;
  LineOutput &l = this->line(line);
  into.swap(l.queue);
  l.echo_end = 0;
  l.prompt_to = 0;
  l.carrier_unsent += into.size();
  if (!keep_output_buffer(l.queue.capacity(), into.size())) std::string().swap(l.queue);
  pass_to_watcher(line);
}

void OutputPath::release(int16_t line) {
  if (!valid_line(line, lines_)) return;
  LineOutput &l = this->line(line);
  if (l.queue.empty()) std::string().swap(l.queue);
  if (l.pending.empty()) std::string().swap(l.pending);
  if (line == current_) refresh_cursor();
}

void OutputPath::watch(int16_t line, LineWatcher *watcher) {
  if (!valid_line(line, lines_)) return;
  // A watcher let go still sees what was queued while he watched (the
  // caller's notice that he has stopped).
  pass_to_watcher(line);
  Watch &w = watches_[static_cast<std::size_t>(line)];
  w = Watch{};
  w.watcher = watcher;
}

// The watcher gets the bytes as the caller's terminal takes them, without
// the transport's doubled 0xFF, and of a private chat not a byte.
void OutputPath::show_watched(int16_t line, std::size_t from, bool private_chat) {
  Watch &w = watches_[static_cast<std::size_t>(line)];
  const std::string &queue = this->line(line).queue;
  if (from >= queue.size()) return;
  if (private_chat) {
    if (w.private_at.empty() || w.private_at.back() != w.seen.size())
      w.private_at.push_back(w.seen.size());
    return;
  }
  std::string_view added = std::string_view(queue).substr(from);
  const LineOutput &l = this->line(line);
  std::string single;
  if (l.iac == Iac::DOUBLED && added.find('\xff') != std::string_view::npos) {
    for (std::size_t i = 0; i < added.size(); ++i) {
      single.push_back(added[i]);
      if (added[i] == '\xff' && i + 1 < added.size() && added[i + 1] == '\xff') ++i;
    }
    added = single;
  }
  // The watcher reads UTF-8: a CP437 caller's screen, as he sees it.
  if (l.charset == Charset::cp437)
    append_from_cp437(w.seen, added);
  else
    w.seen.append(added);
}

void OutputPath::pass_watched(int16_t line) {
  Watch &w = watches_[static_cast<std::size_t>(line)];
  std::string_view seen = w.seen;
  std::size_t at = 0;
  for (std::size_t p : w.private_at) {
    if (p > at) w.watcher->shown(line, seen.substr(at, p - at));
    w.watcher->private_chat(line);
    at = p;
  }
  if (at < seen.size()) w.watcher->shown(line, seen.substr(at));
  w.seen.clear();
  w.private_at.clear();
  w.echo_end = 0;
}

// A closing line's last words are still to be taken: its watcher sees them
// before he is let go.
void OutputPath::reset(int16_t line, Queue queue) {
  Watch &w = watches_[static_cast<std::size_t>(line)];
  if (w.watcher) {
    if (queue == Queue::KEEP) pass_to_watcher(line);
    LineWatcher *watcher = w.watcher;
    w = Watch{};
    watcher->line_ended(line);
  }
  LineOutput &l = this->line(line);
  std::string kept = queue == Queue::KEEP ? std::move(l.queue) : std::string();
  l = LineOutput{};
  l.queue = std::move(kept);
  if (line == current_) refresh_cursor();
}

}  // namespace torvanex
