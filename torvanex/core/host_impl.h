// The inside of the host core, shared by its source files: per-line data,
// the units it is made of, deferred work and the running host the C services use.
#pragma once

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/pirdune.h"
#include "host/torvanex.h"
#include "torvanex/core/host.h"
#include "torvanex/core/input_gate.h"
#include "torvanex/core/key_decoder.h"
#include "torvanex/core/line_editor.h"
#include "torvanex/core/message_files.h"
#include "torvanex/core/module_registry.h"
#include "torvanex/core/output_path.h"
#include "torvanex/core/timer_queue.h"

namespace torvanex {

// What the host keeps for a line beyond its status entry, its account and
// its output.
struct LineData {
  bool in_use = false;
  bool logged_on = false;
  bool closing = false;  // a hang-up is decided: the queue takes nothing more
  bool hanging = false;  // the hang-up is being carried out
  KeyDecoder keys;       // the caller's bytes as text, controls and editing keys
  LineEditor editor;     // the line being typed, and the prompt it follows
  char_handler handler = nullptr;
  int echo = 1;
  WindowSize window;
  std::string terminal_type;
  bool dumb_terminal = false;  // the type names a terminal without cursor control
};

struct HostCore : OutputHost, GateHost {
  HostCore(HostConfig config, LineEvents &events, Console &console);

  HostConfig config;
  LineEvents &events;
  Console &console;
  double clock = 0;

  std::vector<line_status_entry> status;
  std::vector<account> accounts;
  std::vector<LineData> lines;
  account spare_account{};  // handed out for line numbers that name no line
  // Everything on its way out to the lines, and the current line's output.
  OutputPath output;

  ModuleRegistry modules;  // states, records, global and host commands
  bool shut_down = false;

  MessageFiles messages;
  std::vector<int> option_reads;
  std::string normalize_scratch;
  std::string format_scratch;

  std::string composing;  // a message for other lines, formatted before it joins the text

  HostFigures figures;
  TimerQueue timers;
  InputGate gate{config, clock, timers, *this};  // flood control and held input

  struct Mark {
    std::string name;
    int what = 0;
  };
  std::map<int16_t, Mark> marks;  // users shown marked on the console, by line

  std::vector<std::unique_ptr<void, void (*)(void *)>> allocations;

  // Deferred work, run once the outermost entry point returns.
  struct Deferred {
    enum Kind { HANGUP, RESUME, RELEASE, HELD } kind;
    int16_t line;
  };
  int depth = 0;
  std::deque<Deferred> deferred;
  // The line being served: whose own input or entry the host is answering.
  // What it is told meanwhile is its reply, written as it comes; the
  // console's events of a line carry the input line it is being served.
  // Scopes nest: a line may be entered while another's input is served.
  struct Served {
    HostCore &host;
    int16_t line;
    std::string_view input;  // the input line; empty for an entry
    const Served *outer;
    Served(HostCore &h, int16_t l, std::string_view typed = {})
        : host(h), line(l), input(typed), outer(h.served) {
      h.served = this;
    }
    ~Served() { host.served = outer; }
    Served(const Served &) = delete;
    Served &operator=(const Served &) = delete;
  };
  const Served *served = nullptr;
  int16_t served_line() const { return served ? served->line : -1; }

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
  // After the entry point under way returns; with none under way, at once
  // in an entry point of its own.
  void defer(Deferred::Kind kind, int16_t line) {
    entry([&] { deferred.push_back({kind, line}); });
  }
  int16_t configured_profanity_level() const {
    return static_cast<int16_t>(std::clamp(config.profanity_level, int(INT16_MIN), int(INT16_MAX)));
  }

  void make_current(int16_t line);
  void no_current_line();

  // What the output path asks of the host.
  bool takes_output(int16_t line) const override { return usable(line) && !lines[line].closing; }
  Recipient recipient(int16_t line) override;
  bool taking_recipient(int16_t line, Recipient &r) override;
  void fill_recipient(int16_t line, Recipient &r);
  void output_cut(int16_t line, const std::string &why) override;
  Terminal terminal(int16_t line) const;
  void fill_terminal(int16_t line, Terminal &t) const;
  bool takes_ansi(int16_t line) const;

  void request_hangup(int16_t line, std::string_view notice);
  // `decided`: the core hung the line up (not the carrier) and tells the carrier.
  enum class Decided { BY_CARRIER, BY_CORE };
  void perform_hangup(int16_t line, Decided decided);
  void free_line(int16_t line, OutputPath::Queue queue);

  // Modules.
  std::string run_startup(const std::string &label, void (*entry)(void));
  void enter_state(int16_t line, int16_t state);
  void take_user_out(int16_t line);
  void dispatch_line(int16_t line, std::string_view raw);
  void show_prompt_again(int16_t line);

  // What the input gate asks of the host.
  bool takes_input(int16_t line) const override { return usable(line) && !lines[line].closing; }
  bool holds_key(int16_t line, int key) const override;
  void run_line(int16_t line, std::string_view raw) override;
  void tell(int16_t line, const std::string &text) override;
  void flooded(int16_t line, const std::string &why, std::string_view goodbye) override;
  void after_entry(int16_t line, Work work) override;

  // The input road from the caller's bytes.
  void receive(int16_t line, std::string_view chars);
  std::size_t take_typing(int16_t line, std::string_view chars);
  std::string echo_scratch;
  std::string line_spare;   // a cleaned line's buffer, lent to one run_line at a time
  std::string typed_spare;  // a completed line's buffer, lent to one process_char at a time
  // One character or control byte: the character routine, then process_char.
  void take_char(int16_t line, std::string_view ch);
  void process_char(int16_t line, std::string_view ch);
  void process_key(int16_t line, EditKey key);

  // Messages.
  void say_entry(std::string &out, int16_t number, const msg_arg *args, int count);
  void note(int16_t line, const std::string &text);
  void console_event(ConsoleEvent e) {
    for (const Served *s = served; s && e.line >= 0; s = s->outer) {
      if (s->line != e.line || s->input.empty()) continue;
      e.input = s->input;
      break;
    }
    console.event(e);
  }
};

// The running host; null when none is.
HostCore *running_host();

}  // namespace torvanex
