// The inside of the host core, shared by its source files: per-line data,
// the module registry, deferred work and the running host the C services use.
#pragma once

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/pirdune.h"
#include "host/torvanex.h"
#include "torvanex/core/display_attributes.h"
#include "torvanex/core/host.h"
#include "torvanex/core/key_decoder.h"
#include "torvanex/core/line_editor.h"
#include "torvanex/core/message_files.h"
#include "torvanex/core/timer_queue.h"
#include "torvanex/core/token_bucket.h"

namespace torvanex {

// How bytes handed to a line's queue read.
enum class Text {
  MODULE,  // module text: each "\r" ends a line and goes out as CR LF
  BYTES,   // bytes as the caller is to receive them (echo, a prompt shown again)
  DIRECT,  // bytes a module sends straight to the line (send_text, send_char)
  WIRE,    // already in the line's wire form
};

// Appends `text` in wire form: module text's "\r" as CR LF, and on a line
// whose transport reads 0xFF as a command (telnet's IAC) every 0xFF doubled.
void append_wire(std::string &out, std::string_view text, bool module_text, bool double_iac);

// The largest buffer for a line's module output kept from one reply to the
// next: what a command usually says, not what a listing of everybody takes.
constexpr std::size_t kKeptPendingCapacity = 1024;

// What the host keeps for a line beyond its status entry and account.

struct LineData {
  bool in_use = false;
  bool logged_on = false;
  bool closing = false;  // a hang-up is decided: the queue takes nothing more
  bool hanging = false;  // the hang-up is being carried out
  KeyDecoder keys;       // the caller's bytes as text, controls and editing keys
  LineEditor editor;     // the line being typed, and the prompt it follows
  std::string pending;   // the current user's output, module text ("\r" line ends)
  std::string queue;     // bytes for the wire
  // The queue up to here is, or comes before, the echo of the caller's
  // typing: clearing the line's output leaves it, so the line he just
  // completed keeps its line end.
  std::size_t echo_end = 0;
  DisplayAttributes attributes;    // left set by the module's direct bytes
  bool double_iac = false;         // the transport reads 0xFF as a command: data 0xFF goes doubled
  std::size_t carrier_unsent = 0;  // what the carrier held unsent when last asked
  bool over_soft = false;          // unsent output above the soft bound since over_since
  double over_since = 0;
  bool cut = false;  // hung up by the output policy: nothing more is queued or sent
  char_handler handler = nullptr;
  int echo = 1;
  // Input waiting to reach the module, and the pace it may go at.
  bool hold_input = false;
  bool buckets_started = false;
  TokenBucket flood;
  TokenBucket hangup_rate;
  std::deque<std::string> held;
  WindowSize window;
  std::string terminal_type;
};

struct LoadedModule {
  module_record *record = nullptr;
  int16_t state = 0;
  int owner = 0;
};

struct GlobalHandler {
  int16_t (*routine)(void) = nullptr;
  int owner = 0;
};

struct DlHandleCloser {
  void operator()(void *handle) const;
};

struct HostCore {
  HostCore(HostConfig config, LineEvents &events, Console &console);

  HostConfig config;
  LineEvents &events;
  Console &console;

  std::vector<line_status_entry> status;
  std::vector<account> accounts;
  std::vector<LineData> lines;
  account spare_account{};  // handed out for line numbers that name no line

  // Registry. States 1 and up; host modules and loaded modules share them.
  int16_t next_state = 1;
  std::vector<LoadedModule> loaded;  // in the order of loading
  std::map<int16_t, HostModule *> host_modules;
  std::vector<std::unique_ptr<module_record>> host_records;
  std::vector<GlobalHandler> global_handlers;
  std::vector<std::unique_ptr<void, DlHandleCloser>> libraries;
  int16_t home_state = 0;
  bool shut_down = false;

  // Start-up of a module in progress: who it is and what went wrong.
  int loading_owner = 0;
  int next_owner = 1;
  std::vector<std::string> startup_errors;

  MessageFiles messages;
  std::vector<int> option_reads;
  std::string normalize_scratch;
  std::string format_scratch;
  std::map<std::string, std::string> module_names;

  // Output: the host's current line (-1: none, output goes nowhere).
  int16_t out_line = -1;
  std::string discard;
  std::string outgoing;  // composed for other lines, with CR LF line ends
  std::string composing;
  bool outgoing_delivered = false;
  // The outgoing text with 0xFF doubled, made once for the first line that
  // needs it and kept for the others until the text changes.
  std::string outgoing_doubled;
  bool outgoing_doubled_made = false;
  // The composed text measured once, and wrapped once for the last width
  // that needed it: most windows take the shared copy as it is.
  std::size_t outgoing_widest = 0;
  bool outgoing_measured = false;
  std::string outgoing_wrapped;
  std::size_t wrapped_columns = 0;

  TimerQueue timers;
  // When lines over the soft bound are judged again: (due, line).
  std::set<std::pair<double, int16_t>> output_deadlines;
  double clock = 0;

  struct Mark {
    std::string name;
    int what = 0;
  };
  std::map<int16_t, Mark> marks;  // users shown marked on the console, by line

  std::vector<std::unique_ptr<void, void (*)(void *)>> allocations;

  // Deferred work, run once the outermost entry point returns.
  struct Deferred {
    enum Kind { HANGUP, RESUME, RELEASE } kind;
    int16_t line;
  };
  int depth = 0;
  std::deque<Deferred> deferred;
  // The line whose own input or entry is being served (-1: none): what it
  // is told now is its reply, written as it comes.
  int16_t serving = -1;
  struct Serving {
    HostCore &host;
    int16_t saved;
    Serving(HostCore &h, int16_t line) : host(h), saved(h.serving) { h.serving = line; }
    ~Serving() { host.serving = saved; }
    Serving(const Serving &) = delete;
    Serving &operator=(const Serving &) = delete;
  };

  // --- helpers used by Host and by the C services -----------------------
  bool valid(int16_t line) const { return line >= 0 && line < config.line_count; }
  bool usable(int16_t line) const { return valid(line) && lines[line].in_use; }
  template <typename F>
  void entry(F &&f) {
    ++depth;
    f();
    if (--depth == 0) run_deferred();
  }
  void run_deferred();
  int16_t configured_profanity_level() const {
    return static_cast<int16_t>(std::clamp(config.profanity_level, int(INT16_MIN), int(INT16_MAX)));
  }

  void make_current(int16_t line);
  void no_current_line();
  std::string &current_pending();
  void refresh_cursor();

  // Output queues. False when the bytes were not taken (the line is gone,
  // closing, or not reading).
  // Output for a line that is not being served its own reply is text that
  // arrives while its caller may be typing: the editor erases and redraws
  // the prompt and the typing around it.
  bool queue_bytes(int16_t line, std::string_view bytes, Text form);
  void queue_echo(int16_t line, std::string_view bytes);  // the editor's own bytes
  Terminal terminal(int16_t line) const;
  bool queue_composed(int16_t line);  // the outgoing text, fitted to the line
  // The outgoing text as `line`'s transport takes it, unwrapped.
  std::string_view outgoing_wire(int16_t line);
  void outgoing_changed();
  std::size_t wrap_columns(int16_t line) const;  // 0: no wrapping
  // Module text, fitted to the line's window, in wire form.
  void append_fitted(int16_t line, std::string &out, std::string_view text);
  void flush(int16_t line);
  void request_hangup(int16_t line, std::string_view notice);
  // The output policy over the line's unsent bytes; false when it hangs the
  // line up (or the line takes no output).
  bool judge_output(int16_t line, bool exact = false);
  void cut_output(int16_t line, const std::string &why);
  void perform_hangup(int16_t line, bool decided);
  void free_line(int16_t line, bool keep_queue);

  // Modules.
  const LoadedModule *loaded_for_state(int16_t state) const;
  HostModule *host_module_for_state(int16_t state) const;
  int16_t register_record(module_record *record);
  std::string run_startup(const std::string &label, void (*entry)(void));
  void forget_owner(int owner, void *hook_before);
  void enter_state(int16_t line, int16_t state);
  void take_user_out(int16_t line);
  void dispatch_line(int16_t line, std::string_view raw);
  void show_prompt_again(int16_t line);
  // Flood control and held input (input_gate.cpp). admit_line() says whether
  // a completed line may go to the module now; otherwise it is kept, or the
  // line is hung up for flooding.
  bool admit_line(int16_t line, std::string_view raw);
  void release_held(int16_t line);
  void schedule_release(double due);
  void run_line(int16_t line, std::string_view raw);
  double release_due = -1;  // of the earliest release timer armed; -1: none
  void receive(int16_t line, std::string_view chars);
  void take_char(int16_t line, uint8_t c);  // the character routine, then process_char
  void process_char(int16_t line, uint8_t c);
  void process_key(int16_t line, EditKey key);

  // Messages.
  void say_entry(std::string &out, int16_t number, const msg_arg *args, int count);
  void note(int16_t line, const std::string &text);
  void console_event(ConsoleEvent e) {
    if (e.line >= 0 && e.line == input_line) e.input = input_text_now;
    console.event(e);
  }
  // The line being dispatched and its text, for the console's events.
  int16_t input_line = -1;
  std::string input_text_now;
};

// The running host; null when none is.
HostCore *running_host();

}  // namespace torvanex
