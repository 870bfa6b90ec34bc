// The Host: line life cycle, the input road, deferred hang-ups, module
// start-up and shut-down, and the clock.
#include "torvanex/core/host.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "host/fostir.h"
#include "torvanex/core/host_impl.h"
#include "torvanex/core/input_words.h"
#include "torvanex/core/utf8_text.h"

namespace torvanex {
namespace {

HostCore *g_running = nullptr;

// Every global the module sees starts afresh with each host.
void reset_globals() {
  line_count = 0;
  line_status = nullptr;
  cur_line = 0;
  cur_status = nullptr;
  cur_account = nullptr;
  other_line = 0;
  other_status = nullptr;
  other_account = nullptr;
  word_count = 0;
  std::memset(input_text, 0, sizeof input_text);
  for (int i = 0; i < WORDS_MAX; ++i) word_start[i] = word_end[i] = nullptr;
  output_cursor = "";
  for (auto &m : module_table) m = nullptr;
  enter_channel_hook = nullptr;
  profanity_level = 0;
  char_mask = 0xFF;
}

}  // namespace

HostCore *running_host() {
  return g_running;
}

HostCore::HostCore(HostConfig cfg, LineEvents &ev, Console &con)
    : config(std::move(cfg)), events(ev), console(con), output(config, events, *this, clock) {
  status.resize(config.line_count);
  accounts.resize(config.line_count);
  lines.resize(config.line_count);
}

// --- current line and output ------------------------------------------------

void HostCore::make_current(int16_t line) {
  if (!valid(line)) {
    no_current_line();
    return;
  }
  cur_line = line;
  cur_status = &status[line];
  cur_account = &accounts[line];
  output.set_current(line);
}

// Entry points that serve no line (timers, shut-down) still find the globals
// pointing at real entries; what they say goes nowhere.
void HostCore::no_current_line() {
  cur_line = 0;
  cur_status = &status[0];
  cur_account = &accounts[0];
  output.set_current(-1);
}

// A terminal type the client reports says whether the terminal takes cursor
// control ("dumb" does not); without one the account's ANSI flag does, and
// before logon nearly every client has it. In a character routine's mode
// the typing is only ever echoed at its end.
bool HostCore::takes_ansi(int16_t line) const {
  const LineData &l = lines[line];
  return !l.terminal_type.empty() ? !l.dumb_terminal
         : l.logged_on            ? (accounts[line].terminal & 1) != 0
                                  : true;
}

// Written out field by field where it is built on every delivery.
void HostCore::fill_terminal(int16_t line, Terminal &t) const {
  const LineData &l = lines[line];
  t.ansi = takes_ansi(line) && !l.handler;
  t.width = l.window.columns;
  t.echo = l.echo;
  t.charset = output.line(line).charset;
}

Terminal HostCore::terminal(int16_t line) const {
  Terminal t;
  fill_terminal(line, t);
  return t;
}

// Before logon each prompt is asked once, by the logon itself.
void HostCore::fill_recipient(int16_t line, Recipient &r) {
  LineData &l = lines[line];
  r.editor = &l.editor;
  fill_terminal(line, r.terminal);
  r.reply = served && served->line == line;
  r.char_mode = l.handler != nullptr;
  r.prompt_again = l.logged_on;
  r.columns = config.wrap ? static_cast<std::size_t>(l.window.columns) : 0;  // 0: no wrapping
}

Recipient HostCore::recipient(int16_t line) {
  Recipient r;
  fill_recipient(line, r);
  return r;
}

// On every delivery: one call from the output path for both questions.
bool HostCore::taking_recipient(int16_t line, Recipient &r) {
  if (!takes_output(line)) return false;
  fill_recipient(line, r);
  return true;
}

void HostCore::output_cut(int16_t line, const std::string &why) {
  note(line, why);
  ++figures.output_hangups;
  request_hangup(line, {});
}

// --- hang-ups -----------------------------------------------------------------

void HostCore::request_hangup(int16_t line, std::string_view notice) {
  if (!usable(line) || lines[line].closing || lines[line].hanging) return;
  output.last_words(line, notice);
  lines[line].closing = true;
  defer(Deferred::HANGUP, line);
}

void HostCore::perform_hangup(int16_t line, Decided decided) {
  if (!usable(line) || lines[line].hanging) return;
  LineData &l = lines[line];
  l.hanging = true;
  l.closing = true;
  if (!shut_down) {
    for (const LoadedModule &m : modules.loaded()) {
      if (!m.record->on_hangup) continue;
      make_current(line);
      m.record->on_hangup();
    }
  }
  if (HostModule *hm = modules.host_module_for_state(status[line].state)) {
    make_current(line);
    hm->hangup(line);
  }
  if (l.logged_on) console_event({ConsoleEvent::LOGOFF, line, accounts[line].name, 0, 0, {}});
  if (auto it = marks.find(line); it != marks.end()) {
    console_event({ConsoleEvent::SHOW, line, it->second.name, it->second.what, 0, {}});
    marks.erase(it);
  }
  Farewell farewell = output.line(line).cut ? Farewell::drop_unsent : Farewell::write_queued;
  bool by_core = decided == Decided::BY_CORE;
  free_line(line, by_core ? OutputPath::Queue::KEEP : OutputPath::Queue::DROP);
  if (by_core) events.close_line(line, farewell);
}

void HostCore::free_line(int16_t line, OutputPath::Queue queue) {
  gate.forget(line);
  lines[line] = LineData{};
  output.reset(line, queue);
  status[line] = line_status_entry{};
  accounts[line] = account{};
}

void HostCore::run_deferred() {
  while (!deferred.empty()) {
    Deferred d = deferred.front();
    deferred.pop_front();
    ++depth;
    if (d.kind == Deferred::HANGUP) {
      perform_hangup(d.line, Decided::BY_CORE);
    } else if (d.kind == Deferred::RELEASE) {
      gate.release(d.line);
    } else if (d.kind == Deferred::HELD) {
      gate.tell_waiting(d.line);
    } else if (usable(d.line)) {
      Served served_line(*this, d.line);
      if (HostModule *hm = modules.host_module_for_state(status[d.line].state)) {
        make_current(d.line);
        hm->enter(d.line);
      }
    }
    --depth;
  }
}

// --- modules ------------------------------------------------------------------

std::string HostCore::run_startup(const std::string &label, void (*entry_routine)(void)) {
  if (shut_down) return label + ": the host has shut down";
  ModuleRegistry::Loading loading = modules.begin_loading();
  entry([&] {
    no_current_line();
    entry_routine();
  });
  std::string error = modules.end_loading(loading);
  if (error.empty()) return {};
  timers.drop_owner(loading.owner);
  return label + ": " + error;
}

void HostCore::enter_state(int16_t line, int16_t state) {
  if (!usable(line)) return;
  Served served_line(*this, line);
  status[line].state = static_cast<uint16_t>(state);
  status[line].substate = 0;
  if (const LoadedModule *m = modules.loaded_for_state(state)) {
    if (shut_down) return;
    make_current(line);
    parse_input_line({});
    if (m->record->on_input() == 0) take_user_out(line);
  } else if (HostModule *hm = modules.host_module_for_state(state)) {
    make_current(line);
    hm->enter(line);
  }
}

void HostCore::take_user_out(int16_t line) {
  if (!usable(line)) return;
  status[line].state = static_cast<uint16_t>(modules.home_state());
  status[line].substate = 0;
  if (HostModule *hm = modules.host_module_for_state(modules.home_state())) {
    make_current(line);
    hm->enter(line);
  }
}

// --- the input road -------------------------------------------------------------

// A global command answered a line typed at a prompt; the module behind it
// never saw the line, so the prompt comes back unless something shows it.
void HostCore::show_prompt_again(int16_t line) {
  if (!usable(line) || lines[line].closing || lines[line].handler) return;
  std::string prompt;
  lines[line].editor.show_prompt(prompt);
  if (!prompt.empty()) output.queue(line, prompt, Text::BYTES);
}

void HostCore::dispatch_line(int16_t line, std::string_view raw) {
  if (!usable(line) || lines[line].closing) return;
  if (gate.admit(line, raw)) run_line(line, raw);
}

bool HostCore::holds_key(int16_t line, int key) const {
  return lines[line].logged_on && (accounts[line].keys >> key & 1u) != 0;
}

void HostCore::tell(int16_t line, const std::string &text) {
  output.queue(line, text, Text::MODULE);
}

void HostCore::flooded(int16_t line, const std::string &why, std::string_view goodbye) {
  note(line, why);
  ++figures.flood_hangups;
  request_hangup(line, goodbye);
}

void HostCore::after_entry(int16_t line, Work work) {
  defer(work == Work::RELEASE ? Deferred::RELEASE : Deferred::HELD, line);
}

void HostCore::run_line(int16_t line, std::string_view raw) {
  // A line spoken is one whose handling delivered a text, whatever command
  // word it began with.
  ++figures.input_lines;
  struct Spoken {
    HostFigures &f;
    uint64_t before;
    ~Spoken() {
      if (f.deliveries != before) ++f.lines_spoken;
    }
  } spoken{figures, figures.deliveries};
  // The cleaned line is written into a buffer borrowed for the call: a line
  // served inside this one finds none to borrow and makes its own.
  std::string text = std::move(line_spare);
  line_spare.clear();
  clean_input_line(raw, text);
  entry([&] {
    Served served_line(*this, line, text);
    line_status_entry &st = status[line];
    bool listed = holds_listed_word(text, config.profanity_words);
    if (listed && st.profanity_count < INT16_MAX) ++st.profanity_count;
    // The teleconference silences every line at level 3 and up; a sysop
    // who sets it means the lines that hold a listed word. Clean lines see
    // level 2, whose rule about repeated offenders still holds.
    profanity_level =
        listed ? configured_profanity_level() : std::min<int16_t>(configured_profanity_level(), 2);
    parse_input_line(text);
    if (st.line_class >= 4 && !shut_down && word_count > 0) {
      if (HostCommand run = modules.command(word_start[0])) {
        std::string_view rest = text;
        rest.remove_prefix(std::min(rest.size(), rest.find_first_not_of(" \t")));
        rest.remove_prefix(std::min(rest.size(), rest.find_first_of(" \t")));
        rest.remove_prefix(std::min(rest.size(), rest.find_first_not_of(" \t")));
        run(line, rest);
        if (!usable(line)) return;
        if (HostModule *hm = modules.host_module_for_state(static_cast<int16_t>(st.state))) {
          make_current(line);
          hm->line_taken(line);
        }
        show_prompt_again(line);
        return;
      }
    }
    if (st.line_class >= 4 && !shut_down && !modules.global_handlers().empty()) {
      // A handler may register another; walk the list as it stood.
      std::vector<GlobalHandler> handlers = modules.global_handlers();
      for (const GlobalHandler &h : handlers) {
        make_current(line);
        if (h.routine() != 1) continue;
        if (HostModule *hm = modules.host_module_for_state(static_cast<int16_t>(st.state))) {
          make_current(line);
          hm->line_taken(line);
        }
        show_prompt_again(line);
        return;
      }
    }
    int16_t state = static_cast<int16_t>(st.state);
    if (const LoadedModule *m = modules.loaded_for_state(state)) {
      if (shut_down) return;
      make_current(line);
      if (m->record->on_input() == 0) take_user_out(line);
    } else if (HostModule *hm = modules.host_module_for_state(state)) {
      make_current(line);
      hm->input(line, text);
    }
  });
  line_spare = std::move(text);
}

// The decoder turns what the caller's keys sent into text, control bytes and
// editing keys: no escape sequence, C1 control or invalid UTF-8 gets past
// it, to a character routine or into a line.
// A CP437 caller's bytes become UTF-8 before the decoder sees them; his
// controls stay controls, refused as anybody's.
void HostCore::receive(int16_t line, std::string_view chars) {
  std::string decoded;
  if (usable(line) && output.line(line).charset == Charset::cp437) {
    append_from_cp437(decoded, chars);
    chars = decoded;
  }
  for (std::size_t i = 0; i < chars.size(); ++i) {
    if (!usable(line) || lines[line].closing) return;
    if (std::size_t typed = take_typing(line, chars.substr(i)); typed > 0) {
      i += typed - 1;
      continue;
    }
    KeyInputs inputs = lines[line].keys.feed(static_cast<uint8_t>(chars[i]));
    for (const KeyInput &in : inputs) {
      if (!usable(line) || lines[line].closing) return;
      if (in.key != EditKey::none)
        process_key(line, in.key);
      else
        take_char(line, in.text());
    }
  }
}

// Plain typing at the end of a row is taken a run at a time, not key by
// key: the same text and echo, one call for the lot.
std::size_t HostCore::take_typing(int16_t line, std::string_view chars) {
  LineData &l = lines[line];
  if (l.handler || !l.keys.at_rest()) return 0;
  std::size_t run = 0;
  while (run < chars.size() && chars[run] >= 0x20 && chars[run] < 0x7f) ++run;
  if (run < 2) return 0;
  echo_scratch.clear();
  std::size_t took = l.editor.put_run(chars.substr(0, run), terminal(line), echo_scratch);
  output.echo(line, echo_scratch);
  return took;
}

// A character routine takes the caller's bytes one at a time and may change
// or drop each; what it gives back is sorted into characters again by the
// one UTF-8 decoder, so the editor still gets whole characters.
void HostCore::take_char(int16_t line, std::string_view ch) {
  char_handler handler = lines[line].handler;
  if (!handler || shut_down) {
    process_char(line, ch);
    return;
  }
  std::string kept;
  for (char b : ch) {
    auto c = static_cast<uint8_t>(b);
    entry([&] {
      make_current(line);
      c = handler(line, c);
    });
    if (!usable(line) || lines[line].closing) return;
    if (c != 0) kept += static_cast<char>(c);
  }
  for (std::string_view rest = kept; !rest.empty() && usable(line) && !lines[line].closing;) {
    Utf8Char u = decode_utf8(rest);
    process_char(line, u.code < 0 ? kReplacement : rest.substr(0, u.size));
    rest.remove_prefix(u.size);
  }
}

// Editing keys belong to the line editor; a character routine gets none.
void HostCore::process_key(int16_t line, EditKey key) {
  if (lines[line].handler) return;
  std::string echo;
  lines[line].editor.key(key, terminal(line), echo);
  output.echo(line, echo);
}

// Lines typed behind a mask or with echo off (passwords) are never kept for
// recall, nor any typed before logon.
void HostCore::process_char(int16_t line, std::string_view ch) {
  LineData &l = lines[line];
  std::string echo;
  bool done = l.editor.put(ch, terminal(line), echo);
  output.echo(line, echo);
  if (!done || !usable(line)) return;
  // As with the cleaned line, the buffer is lent to one call at a time.
  std::string text = std::move(typed_spare);
  typed_spare.clear();
  l.editor.take_line(l.logged_on && l.echo == 1 && !l.handler, text);
  dispatch_line(line, text);
  typed_spare = std::move(text);
}

// --- messages ---------------------------------------------------------------------

void HostCore::say_entry(std::string &out, int16_t number, const msg_arg *args, int count) {
  const std::string *text = messages.entry(number);
  if (!text) {
    if (messages.first_miss(number))
      note(output.current(),
           "message " + std::to_string(number) + " is missing from the message file");
    return;
  }
  std::size_t start = out.size();
  msg::format_into(out, text->c_str(), args, count);
  // Bells come only from the message file's own texts (a page, a chat
  // request); a caller's typed text never holds one.
  if (!config.bells) out.erase(std::remove(out.begin() + start, out.end(), '\a'), out.end());
}

void HostCore::note(int16_t line, const std::string &text) {
  console_event({ConsoleEvent::NOTE, line, text, 0, 0, {}});
}

// --- Host -------------------------------------------------------------------------

// The Host's private part is the core state itself.
struct Host::Impl : HostCore {
  using HostCore::HostCore;
};

Host::Host(HostConfig config, LineEvents &events, Console &console) {
  if (g_running) throw std::logic_error("another host is running");
  if (config.line_count < 1 || config.line_count > HOST_MAX_LINES)
    throw std::invalid_argument("line count must be 1 to " + std::to_string(HOST_MAX_LINES));
  impl_ = std::make_unique<Impl>(std::move(config), events, console);
  reset_globals();
  line_count = static_cast<int16_t>(impl_->config.line_count);
  line_status = impl_->status.data();
  profanity_level = impl_->configured_profanity_level();
  g_running = impl_.get();
  impl_->no_current_line();
  other_line = 0;
  other_status = &impl_->status[0];
  other_account = &impl_->accounts[0];
}

Host::~Host() {
  shutdown();
  reset_globals();
  g_running = nullptr;
}

const HostConfig &Host::config() const {
  return impl_->config;
}

std::string Host::load_module(const std::filesystem::path &so, const char *entry) {
  const std::string label = so.string();
  Library lib(dlopen(so.c_str(), RTLD_NOW | RTLD_LOCAL));
  if (!lib) {
    const char *why = dlerror();
    return "cannot load " + label + ": " + (why ? why : "unknown error");
  }
  auto routine = reinterpret_cast<void (*)(void)>(dlsym(lib.get(), entry));
  if (!routine) return label + ": no entry " + entry;
  std::string error = impl_->run_startup(label, routine);
  if (error.empty()) impl_->modules.keep_library(std::move(lib));
  return error;
}

std::string Host::init_module(void (*entry)(void)) {
  if (!entry) return "linked module: no entry";
  return impl_->run_startup("linked module", entry);
}

int16_t Host::add_host_module(HostModule &module) {
  return impl_->modules.add_host_module(module);
}

void Host::set_home_state(int16_t state) {
  impl_->modules.set_home_state(state);
}

std::vector<int16_t> Host::loaded_states() const {
  std::vector<int16_t> states;
  for (const LoadedModule &m : impl_->modules.loaded()) states.push_back(m.state);
  return states;
}

const std::vector<int> &Host::option_reads() const {
  return impl_->option_reads;
}

int16_t Host::open_line() {
  for (int16_t i = 0; i < impl_->config.line_count; ++i) {
    if (impl_->lines[i].in_use) continue;
    impl_->free_line(i, OutputPath::Queue::DROP);
    impl_->lines[i].in_use = true;
    return i;
  }
  return -1;
}

void Host::set_line_state(int16_t line, int16_t state) {
  if (impl_->usable(line)) impl_->status[line].state = static_cast<uint16_t>(state);
}

void Host::logon(int16_t line, const AccountInfo &info, int16_t state) {
  Impl &h = *impl_;
  if (!h.usable(line) || h.lines[line].closing) return;
  h.entry([&] {
    HostCore::Served served_line(h, line);
    account &a = h.accounts[line];
    a = account{};
    copy_bounded(a.name, info.name.c_str(), sizeof a.name);
    a.terminal = info.ansi ? 1 : 0;
    a.echo = info.echo;
    a.sex = static_cast<uint8_t>(info.sex);
    a.account_class = static_cast<int16_t>(std::clamp(info.account_class, 0, int(INT16_MAX)));
    a.keys = info.keys;
    a.host_flags = info.host_flags;
    line_status_entry &st = h.status[line];
    st = line_status_entry{};
    st.line_class = a.account_class;
    st.state = static_cast<uint16_t>(state);
    st.flags = info.host_flags;
    st.console_value = static_cast<uint16_t>(line);
    h.lines[line].logged_on = true;
    ++h.figures.logons;
    if (!h.shut_down) {
      for (const LoadedModule &m : h.modules.loaded()) {
        if (!m.record->on_logon) continue;
        h.make_current(line);
        m.record->on_logon();
      }
    }
    h.console_event({ConsoleEvent::LOGON, line, a.name, 0, 0, {}});
    h.enter_state(line, state);
  });
}

void Host::enter(int16_t line, int16_t state) {
  impl_->entry([&] { impl_->enter_state(line, state); });
}

void Host::receive(int16_t line, std::string_view chars) {
  impl_->entry([&] { impl_->receive(line, chars); });
}

void Host::type_line(int16_t line, std::string_view text) {
  impl_->dispatch_line(line, text);
}

void Host::hangup(int16_t line) {
  Impl &h = *impl_;
  if (!h.usable(line)) return;
  std::erase_if(h.deferred, [&](const HostCore::Deferred &d) { return d.line == line; });
  h.entry([&] { h.perform_hangup(line, HostCore::Decided::BY_CARRIER); });
}

void Host::request_hangup(int16_t line, std::string_view notice) {
  impl_->request_hangup(line, notice);
}

bool Host::line_in_use(int16_t line) const {
  return impl_->usable(line);
}

void Host::hold_input(int16_t line, bool hold) {
  Impl &h = *impl_;
  if (h.usable(line)) h.gate.hold(line, hold);
}

bool Host::logged_on(int16_t line) const {
  return impl_->usable(line) && impl_->lines[line].logged_on;
}

std::string Host::take_output(int16_t line) {
  return impl_->output.take(line);
}

void Host::take_output(int16_t line, std::string &into) {
  impl_->output.take(line, into);
}

void Host::release_output(int16_t line) {
  impl_->output.release(line);
}

void Host::set_double_iac(int16_t line, bool on) {
  if (impl_->usable(line)) impl_->output.line(line).iac = on ? Iac::DOUBLED : Iac::PLAIN;
}

void Host::output_changed(int16_t line) {
  impl_->entry([&] { impl_->output.judge(line, CarrierCount::ask); });
}

void Host::end_attributes(int16_t line) {
  if (impl_->usable(line)) impl_->output.end_attributes(line);
}

std::size_t Host::queued_bytes(int16_t line) const {
  return impl_->valid(line) ? impl_->output.line(line).queue.size() : 0;
}

int Host::echo_value(int16_t line) const {
  return impl_->valid(line) ? impl_->lines[line].echo : 0;
}

void Host::set_window(int16_t line, int columns, int rows) {
  if (!impl_->usable(line)) return;
  WindowSize &w = impl_->lines[line].window;
  w.columns = fit_window_side(columns, w.columns);
  w.rows = fit_window_side(rows, w.rows);
}

WindowSize Host::window(int16_t line) const {
  return impl_->usable(line) ? impl_->lines[line].window : WindowSize{};
}

// A terminal type is a word of printable ASCII; anything else a client sends
// there is dropped, as it may reach the caller's screen.
void Host::set_terminal_type(int16_t line, std::string_view name) {
  if (!impl_->usable(line)) return;
  std::string &type = impl_->lines[line].terminal_type;
  type.clear();
  for (char c : name)
    if (c > ' ' && c < 0x7F) type.push_back(c);
  impl_->lines[line].dumb_terminal = same_text(type.c_str(), "dumb");
}

bool Host::takes_ansi(int16_t line) const {
  return impl_->usable(line) && impl_->takes_ansi(line);
}

void Host::set_charset(int16_t line, Charset charset) {
  if (!impl_->usable(line)) return;
  LineOutput &l = impl_->output.line(line);
  l.charset = charset;
  l.partial.clear();
}

Charset Host::charset(int16_t line) const {
  return impl_->usable(line) ? impl_->output.line(line).charset : Charset::utf8;
}

std::string Host::terminal_type(int16_t line) const {
  return impl_->usable(line) ? impl_->lines[line].terminal_type : std::string();
}

void Host::set_echo(int16_t line, int value) {
  if (impl_->usable(line)) impl_->lines[line].echo = value;
}

std::string Host::module_description(int16_t state) const {
  const module_record *m = impl_->modules.record_for_state(state);
  return m ? m->description : std::string();
}

std::vector<std::pair<int16_t, std::string>> Host::forums_for(int16_t line) {
  Impl &h = *impl_;
  std::vector<std::pair<int16_t, std::string>> out;
  if (!h.usable(line)) return out;
  // The access rule reads the current line's keys and name.
  h.make_current(line);
  for (size_t i = 0; i < h.config.forums.size() && i < INT16_MAX; ++i)
    if (forum_access(static_cast<int16_t>(i)))
      out.emplace_back(static_cast<int16_t>(i), h.config.forums[i].name);
  return out;
}

bool Host::enter_forum(int16_t line, int16_t forum) {
  Impl &h = *impl_;
  if (!h.usable(line) || !enter_channel_hook) return false;
  h.entry([&] {
    h.make_current(line);
    enter_channel_hook(forum);
  });
  return true;
}

void Host::add_command(std::string_view word, std::function<void(int16_t, std::string_view)> run) {
  impl_->modules.add_command(word, std::move(run));
}

void Host::call(const std::function<void()> &f) {
  impl_->entry(f);
}

void Host::advance(double seconds) {
  Impl &h = *impl_;
  double target = h.clock + std::max(0.0, seconds);
  while (!h.shut_down) {
    // Output deadlines and timers in the order they fall due.
    if (auto deadline = h.output.next_deadline()) {
      auto [due, line] = *deadline;
      std::optional<double> timer_due = h.timers.next_due();
      if (due <= target && (!timer_due || due <= *timer_due)) {
        h.output.pop_deadline();
        h.clock = std::max(h.clock, due);
        h.entry([&h, line = line] { h.output.judge(line); });
        continue;
      }
    }
    auto timer = h.timers.pop_due(target);
    if (!timer) break;
    h.clock = std::max(h.clock, timer->due);
    h.entry([&] {
      h.no_current_line();
      if (timer->routine)
        timer->routine();
      else if (timer->action)
        timer->action();
    });
  }
  h.clock = std::max(h.clock, target);
}

double Host::now() const {
  return impl_->clock;
}

std::optional<double> Host::seconds_to_next_timer() const {
  if (impl_->shut_down) return std::nullopt;
  auto due = impl_->timers.next_due();
  if (auto deadline = impl_->output.next_deadline()) {
    double output_due = deadline->first;
    if (!due || output_due < *due) due = output_due;
  }
  if (!due) return std::nullopt;
  return std::max(0.0, *due - impl_->clock);
}

std::size_t Host::timers_armed() const {
  return impl_->timers.size();
}

Host::Countdown Host::after(double seconds, std::function<void()> f) {
  TimerQueue::Timer t = impl_->timers.schedule(impl_->clock + std::max(0.0, seconds), std::move(f));
  return {t.due, t.seq};
}

void Host::cancel(const Countdown &countdown) {
  TimerQueue::Timer key;
  key.due = countdown.due;
  key.seq = countdown.seq;
  impl_->timers.cancel(key);
}

std::vector<Host::Caller> Host::callers() const {
  const Impl &h = *impl_;
  std::vector<Caller> out;
  for (int16_t i = 0; i < h.config.line_count; ++i) {
    if (!h.lines[i].in_use || !h.lines[i].logged_on) continue;
    const line_status_entry &st = h.status[i];
    const module_record *m = h.modules.record_for_state(static_cast<int16_t>(st.state));
    const account &a = h.accounts[i];
    out.push_back({i, std::string(a.name, strnlen(a.name, sizeof a.name)),
                   m ? std::string(m->description, strnlen(m->description, sizeof m->description))
                     : std::string(),
                   (st.flags & LINE_INVISIBLE) != 0});
  }
  return out;
}

int16_t Host::find_caller(std::string_view name) const {
  const Impl &h = *impl_;
  std::string wanted(name.substr(0, sizeof(account::name) - 1));
  if (wanted.size() != name.size()) return -1;
  for (int16_t i = 0; i < h.config.line_count; ++i)
    if (h.lines[i].in_use && h.lines[i].logged_on && same_text(h.accounts[i].name, wanted.c_str()))
      return i;
  return -1;
}

bool Host::tell(int16_t line, std::string_view text) {
  bool taken = false;
  // After what the line's module has said and not yet flushed.
  impl_->entry([&] {
    impl_->output.flush(line);
    taken = impl_->output.queue(line, text, Text::MODULE);
  });
  return taken;
}

const HostFigures &Host::figures() const {
  return impl_->figures;
}

int Host::lines_over_soft_bound() const {
  int over = 0;
  for (int16_t l = 0; l < impl_->config.line_count; ++l)
    over += impl_->usable(l) && impl_->output.line(l).over_soft;
  return over;
}

void Host::watch(int16_t line, LineWatcher *watcher) {
  if (impl_->usable(line)) impl_->output.watch(line, watcher);
}

void Host::shutdown() {
  Impl &h = *impl_;
  if (h.shut_down) return;
  h.entry([&] {
    const std::vector<LoadedModule> &loaded = h.modules.loaded();
    for (auto it = loaded.rbegin(); it != loaded.rend(); ++it) {
      if (!it->record->on_shutdown) continue;
      h.no_current_line();
      it->record->on_shutdown();
    }
    h.shut_down = true;
    h.timers.clear();
    h.gate.stop();
    h.modules.shut_down();
  });
}

}  // namespace torvanex
