// The host core: lines, line discipline, input words, output queues, message
// files, timers, the module registry and the console, with no socket in sight.
//
// Whoever carries the lines (the telnet front-end, the test harness, a
// benchmark) feeds characters in with receive() and takes bytes out with
// take_output(). One Host exists at a time; it owns every global of host/.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/torvanex.h"
#include "torvanex/core/cp437.h"
#include "torvanex/core/limits.h"

// The core library exports this API and the host interface, nothing of
// its insides.
#pragma GCC visibility push(default)

namespace torvanex {

struct ForumSpec {
  std::string name;
  int key = 0;                     // privilege key needed; 0: none
  std::vector<std::string> users;  // if not empty, only these accounts (case ignored)
  bool operator==(const ForumSpec &) const = default;
};

// The output policy's bounds, unless configured (see HostConfig).
constexpr std::size_t kDefaultOutputLimit = 64 * 1024;
constexpr std::size_t kDefaultOutputHardLimit = 1024 * 1024;
constexpr double kDefaultOutputSeconds = 30;

struct HostConfig {
  int line_count = 16;                // 1 to HOST_MAX_LINES
  std::filesystem::path message_dir;  // compiled message files (*.mcv) are opened here
  std::vector<ForumSpec> forums;
  int profanity_level = 0;
  std::vector<std::string> profanity_words;  // matched as whole words, case ignored
  // The output policy, over every unsent byte of a line: the host's queue
  // and what its carrier still holds (LineEvents::unsent), whatever made
  // them. Above output_hard_limit the line is hung up at once. Above
  // output_limit (the soft bound) its input is no longer read, so it makes
  // no more replies, and it is hung up once it has stayed above for
  // output_seconds of the host's clock. A client that reads comes back
  // below and goes on, however long one reply was; the hard bound must
  // exceed the longest reply.
  std::size_t output_limit = kDefaultOutputLimit;
  // Flood control over completed input lines, on the host's clock: a line
  // may send `flood_lines` at once, then `flood_per_second`; lines beyond
  // that wait, in order, and none is lost. Lines arriving faster than
  // `flood_hangup_per_second` (after a burst of ten times `flood_lines`) or
  // more than kMaxHeldLines waiting hang the line up. 0 lines: off. An
  // account holding key `flood_exempt_key` (1 to 31; 0: nobody) is exempt.
  int flood_lines = 0;
  double flood_per_second = 2;
  double flood_hangup_per_second = 20;
  int flood_exempt_key = 0;
  std::size_t output_hard_limit = kDefaultOutputHardLimit;
  double output_seconds = kDefaultOutputSeconds;
  // Text is broken between words to fit each caller's window; off, it goes
  // out as written and the terminal breaks it where it must.
  bool wrap = true;
  // Off: the bells in the message file's texts are not sent.
  bool bells = true;
  bool operator==(const HostConfig &) const = default;
};

// A caller's window, as the front end learns it; 80 x 24 until then.
struct WindowSize {
  int columns = 80;
  int rows = 24;
};

// Completed input lines a line may have waiting before it is hung up.
constexpr std::size_t kMaxHeldLines = 256;

// What the module and the host see of an account.
struct AccountInfo {
  std::string name;
  int account_class = 4;
  uint32_t keys = 0;        // bit n: key n
  uint32_t host_flags = 0;  // becomes the line's flag word at logon
  bool ansi = false;
  uint8_t echo = 0;
  char sex = 'M';
};

// How a line the core hung up ends at its carrier.
enum class Farewell {
  write_queued,  // what is queued is written, then the connection closes
  drop_unsent,   // the caller does not read: whatever is unsent is dropped
};

// Implemented by whoever carries the lines.
class LineEvents {
 public:
  virtual ~LineEvents() = default;
  // The line's output queue turned non-empty: write it before the loop sleeps.
  virtual void output_ready(int16_t line) = 0;
  // The core has hung the line up (logoff, line_command, output policy) and
  // the line is already free.
  virtual void close_line(int16_t line, Farewell farewell) = 0;
  // Bytes the carrier still holds for the line beyond the core's queue
  // (encoded, in flight, its own protocol replies): the output policy
  // counts them with the queue.
  virtual std::size_t unsent(int16_t /*line*/) const { return 0; }
  // The output policy's word: stop reading the line's input while it is
  // over the soft bound, and read again once it is below.
  virtual void set_reading(int16_t /*line*/, bool /*on*/) {}
};

struct ConsoleEvent {
  enum Kind { LOGON, LOGOFF, TONE, PRINT, TONE_END, SHOW, NOTE } kind;
  int16_t line = -1;
  std::string text;   // the name (LOGON, LOGOFF, SHOW), the printed text, or a note
  int value = 0;      // the tone value (TONE), the `what` of console_show (SHOW)
  int attribute = 0;  // console_show's attribute: non-zero marks the user
  // The input line the event's line was handling when the module raised it
  // (a page's own words); empty when raised from a timer or another line.
  std::string input;
};

class Console {
 public:
  virtual ~Console() = default;
  virtual void event(const ConsoleEvent &e) = 0;
};

// What the host has counted since it started, for monitoring.
struct HostFigures {
  uint64_t logons = 0;        // logons completed, by any way in
  uint64_t input_lines = 0;   // completed input lines handed to a module
  uint64_t lines_spoken = 0;  // of those, lines whose handling delivered a text
  uint64_t deliveries = 0;    // texts delivered to a line (a channel's each listener, a whisper)
  uint64_t flood_hangups = 0;
  uint64_t output_hangups =
      0;  // hung up by the output policy (a bound held too long, or the hard one)
};

// Sees what one line's caller sees, as it is queued for him (the sysop
// watching the line). Nothing of a private chat reaches it: while the line
// has a per-character routine it hears only that one is under way.
class LineWatcher {
 public:
  virtual ~LineWatcher() = default;
  virtual void shown(int16_t line,
                     std::string_view bytes) = 0;  // as the caller's terminal takes them
  virtual void private_chat(int16_t line) = 0;  // output of a private chat went to the line, unseen
  virtual void line_ended(int16_t line) = 0;    // hung up; the watcher is let go
};

// A module of the host's own (logon, main menu, forums). It has a state
// number like a loaded module, and a description in module_table.
class HostModule {
 public:
  virtual ~HostModule() = default;
  virtual const char *description() const = 0;
  // The line has just been put into this module, or handed back to it.
  virtual void enter(int16_t line) = 0;
  // A completed input line: the words are parsed into the globals and `raw`
  // holds the line as typed. cur_line names the line.
  virtual void input(int16_t line, std::string_view raw) = 0;
  // A global command took a line typed here ("/p" at a menu): the module
  // may show its prompt again.
  virtual void line_taken(int16_t /*line*/) {}
  virtual void hangup(int16_t /*line*/) {}
};

class Host {
 public:
  Host(HostConfig config, LineEvents &events, Console &console);
  ~Host();  // shuts down if not yet done; frees everything the globals point at
  Host(const Host &) = delete;
  Host &operator=(const Host &) = delete;

  const HostConfig &config() const;

  // --- modules -------------------------------------------------------------
  // Loads a module's shared object and runs its entry (`entry` names the
  // exported symbol). Returns the empty text, or one line saying why not.
  std::string load_module(const std::filesystem::path &so, const char *entry);
  // The same for a module linked into the program.
  std::string init_module(void (*entry)(void));
  int16_t add_host_module(HostModule &module);  // its state number
  // State the host puts a line in when a module's input returns 0.
  void set_home_state(int16_t state);
  std::vector<int16_t> loaded_states() const;  // modules registered by entries
  // Message numbers read through option_* and message_text, in order.
  const std::vector<int> &option_reads() const;

  // --- lines ---------------------------------------------------------------
  int16_t open_line();  // a free line, in `state` (the logon module, say); -1: all busy
  void set_line_state(int16_t line, int16_t state);  // no entry call
  // Logon complete: account, class, flags; every module's slot 1; LOGON on
  // the console; then enter(line, state).
  void logon(int16_t line, const AccountInfo &account, int16_t state);
  // State and substate 0, then the module's first call (an empty input line
  // for a loaded module, enter() for a host module).
  void enter(int16_t line, int16_t state);
  // Characters as typed, after the transport's own decoding; CR ends a line.
  void receive(int16_t line, std::string_view chars);
  // A completed input line, handed over whole: no echo, no character
  // routine, but profanity counting, global commands and the module as usual.
  void type_line(int16_t line, std::string_view text);
  // The connection is gone: every module's on_hangup once, the line freed.
  void hangup(int16_t line);
  // Decided inside an entry point; takes effect once that entry point returns.
  void request_hangup(int16_t line, std::string_view notice = {});
  bool line_in_use(int16_t line) const;
  // While held, completed input lines of the line wait, in order, instead of
  // reaching its module (a password check is under way); released, they go
  // on at the pace flood control allows, once the current entry point is done.
  void hold_input(int16_t line, bool hold);
  bool logged_on(int16_t line) const;     // past the logon, until the hang-up
  std::string take_output(int16_t line);  // the queue, emptied
  // The queue's bytes move to `into` (emptied first), and the line keeps the
  // buffer `into` had for its next bytes (as keep_output_buffer() allows): a
  // busy line and its front end swap their buffers instead of growing a
  // fresh one every round.
  void take_output(int16_t line, std::string &into);
  // Nothing is left to send: the line's empty buffers (its queue, its
  // module output) go back to the heap, so an idle line holds none.
  void release_output(int16_t line);
  // The line's transport reads 0xFF as a command (telnet's IAC): every data
  // 0xFF queued for it from now on is doubled, once per text, not per line.
  void set_double_iac(int16_t line, bool on);
  // Words of the carrier's own follow what is queued (a goodbye): display
  // attributes a module's direct bytes left set are ended first.
  void end_attributes(int16_t line);
  std::size_t queued_bytes(int16_t line) const;
  // The carrier's own unsent bytes for the line changed (a write finished,
  // or it queued protocol replies): the output policy looks again.
  void output_changed(int16_t line);
  int echo_value(int16_t line) const;
  void set_echo(int16_t line, int value);  // 0: typing is not shown (a password)

  // What the front end learns of the caller's terminal. A size of 0 is
  // unknown: the defaults stay. Output from then on fits the new width.
  void set_window(int16_t line, int columns, int rows);
  WindowSize window(int16_t line) const;
  void set_terminal_type(int16_t line, std::string_view name);
  std::string terminal_type(int16_t line) const;  // empty until the terminal says
  // Whether the caller's terminal takes ANSI escape codes (cursor control,
  // colour): its terminal type says, else his account's ANSI flag, and
  // before logon nearly every client does.
  bool takes_ansi(int16_t line) const;
  // The character set the caller's terminal shows; UTF-8 until set. Text
  // stays UTF-8 inside the host: what the line sends and receives is turned
  // from and into this set at its edge, and its window counts its cells.
  void set_charset(int16_t line, Charset charset);
  Charset charset(int16_t line) const;

  // --- for the host's own modules (logon, menu, forums) ---------------------
  // They reach the lines through these, never through the module's globals.
  // (Their text goes out by tell(), the callers are in callers().)
  std::string module_description(int16_t state) const;  // empty: no module there
  // The forums the caller on the line may use, by index, with their names.
  std::vector<std::pair<int16_t, std::string>> forums_for(int16_t line);
  // Into a forum's channel through the module that offers the entry hook;
  // false when no module does.
  bool enter_forum(int16_t line, int16_t forum);

  // A command of the host's own for every logged-on caller, wherever he is:
  // a line whose first word is `word` (letter case ignored) goes to `run`
  // with the rest of the line, before any module's global command sees it;
  // then the prompt he was at comes back.
  void add_command(std::string_view word,
                   std::function<void(int16_t line, std::string_view rest)> run);

  // Runs `f` as an entry point: hang-ups decided inside it (the output bound,
  // a logoff) take effect once it returns, so whoever carries the lines can
  // call into the host from its own timers and finished work and still find
  // its line in place.
  void call(const std::function<void()> &f);

  // --- time ----------------------------------------------------------------
  void advance(double seconds);  // the clock moves on; due timers run in order
  double now() const;
  std::optional<double> seconds_to_next_timer() const;
  std::size_t timers_armed() const;  // the host's own and the modules', not yet run
  // A countdown on the host's clock for whoever carries the lines: `f` runs
  // as an entry point once the clock has moved `seconds` on, unless the
  // countdown is cancelled first (a cancelled or finished one is no harm).
  struct Countdown {
    double due = 0;
    uint64_t seq = 0;
  };
  Countdown after(double seconds, std::function<void()> f);
  void cancel(const Countdown &countdown);

  // --- the sysop -----------------------------------------------------------
  struct Caller {
    int16_t line = -1;
    std::string name;
    std::string where;  // the description of the module he is in
    bool invisible = false;
  };
  std::vector<Caller> callers() const;  // every logged-on line, in line order
  // The logged-on line of the account `name` (whole name, letter case
  // ignored); -1 when he is not on.
  int16_t find_caller(std::string_view name) const;
  // Host text for a caller, "\r" ending its lines as in module text; false
  // when the line takes nothing (free, or being hung up).
  bool tell(int16_t line, std::string_view text);

  // --- monitoring ----------------------------------------------------------
  const HostFigures &figures() const;
  int lines_over_soft_bound() const;  // lines whose input is stopped by the output policy
  // From now on `watcher` sees the line's output; null: no more. A watcher
  // is let go when the line hangs up.
  void watch(int16_t line, LineWatcher *watcher);

  // --- stop ----------------------------------------------------------------
  void shutdown();  // every module's on_shutdown, once; nothing is called after

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace torvanex

#pragma GCC visibility pop
