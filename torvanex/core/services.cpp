// The host's globals and the services a module calls: lines, input words,
// output, message files and options, timers, registration and the console.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "torvanex/core/host_impl.h"

using torvanex::running_host;

extern "C" {

// Modules and host share these as plain globals. line_count bounds each scan below over the host's
// status, line and account tables, and other_line, other_status and other_account are set together
// by find_online_user, whose line deliver_to_other then uses.
int16_t line_count = 0;
line_status_entry *line_status = nullptr;
int16_t cur_line = 0;
line_status_entry *cur_status = nullptr;
account *cur_account = nullptr;
int16_t other_line = 0;
line_status_entry *other_status = nullptr;
account *other_account = nullptr;
int16_t word_count = 0;
char *word_start[WORDS_MAX];
char *word_end[WORDS_MAX];
char input_text[INPUT_MAX + 1];
// Points into the current line's pending text, so whatever appends there must call refresh_cursor
// afterwards: a string that grows may move its buffer.
const char *output_cursor = "";
module_record *module_table[64];
int16_t (*enter_channel_hook)(int16_t forum) = nullptr;
int16_t profanity_level = 0;
uint8_t char_mask = 0xFF;

}  // extern "C"

namespace {

bool blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The entry's text read as a whole number, blanks around allowed.
bool read_number(const std::string *text, long long &value) {
  if (!text) return false;
  const char *p = text->c_str();
  while (blank(*p)) ++p;
  if (!*p) return false;
  errno = 0;
  char *end = nullptr;
  long long v = std::strtoll(p, &end, 10);
  if (end == p) return false;
  while (blank(*end)) ++end;
  // Anything but blanks after the digits refuses the whole entry: " 42 " reads as 42, while "42 x"
  // and "12abc" are no numbers.
  if (*end) return false;
  value = v;  // strtoll saturates at its range, which the bounds then clamp
  return true;
}

// The number is recorded before the lookup, so a read of an entry that does not exist is noted
// too.
const std::string *read_entry(int16_t number) {
  auto *h = running_host();
  if (!h) return nullptr;
  h->option_reads.push_back(number);
  return h->messages.entry(number);
}

}  // namespace

extern "C" {

// --- lines and accounts ----------------------------------------------------

account *account_of_line(int16_t line) {
  auto *h = running_host();
  if (!h) return nullptr;
  // A line number out of range gets the spare account, so while a host runs the caller has a
  // record to read and write.
  return h->valid(line) ? &h->accounts[line] : &h->spare_account;
}

void make_line_current(int16_t line) {
  if (auto *h = running_host()) h->make_current(line);
}

int has_key(int key) {
  // The range check comes first because a shift by a negative count, or by the width of the value
  // or more, is undefined. Key 3 tests the bit of value 8.
  if (key < 0 || key > 31 || !cur_account) return 0;
  return (cur_account->keys >> key) & 1u ? 1 : 0;
}

// Takes the lowest line whose user is in this state, visible, of class 4 or above and of that
// name, letter case aside. The three other_ globals change only on a match; after a 0 they still
// name whoever was found before.
int find_online_user(const char *name, int16_t state) {
  auto *h = running_host();
  if (!h || !name) return 0;
  for (int16_t i = 0; i < line_count; ++i) {
    const line_status_entry &st = h->status[i];
    if (!h->lines[i].in_use || st.state != static_cast<uint16_t>(state) || st.line_class < 4 ||
        (st.flags & LINE_INVISIBLE) || !same_text(h->accounts[i].name, name))
      continue;
    other_line = i;
    other_status = &h->status[i];
    other_account = &h->accounts[i];
    return 1;
  }
  return 0;
}

// --- the parsed input line ----------------------------------------------------

void restore_input(void) {
  // The last word's end is left alone, as no word follows it: with three words, ends 0 and 1
  // become blanks. With one word or none nothing is written.
  for (int i = 0; i + 1 < word_count; ++i)
    if (word_end[i]) *word_end[i] = ' ';
}

// --- output ---------------------------------------------------------------------

void say_message_v(int16_t number, const msg_arg *args, int count) {
  auto *h = running_host();
  if (!h) return;
  h->say_entry(h->output.current_pending(), number, args, count);
  h->output.refresh_cursor();
}

void say_format_v(const char *format, const msg_arg *args, int count) {
  auto *h = running_host();
  if (!h || !format) return;
  torvanex::msg::format_into(h->output.current_pending(), format, args, count);
  h->output.refresh_cursor();
}

void flush_output(int16_t line) {
  if (auto *h = running_host()) h->output.flush(line);
}

// The entry is formatted in a scratch string and then joined to the composed text, so several
// calls in a row build one text. The first call after a delivery begins a new one.
void compose_message_v(int16_t number, const msg_arg *args, int count) {
  auto *h = running_host();
  if (!h) return;
  h->composing.clear();
  h->say_entry(h->composing, number, args, count);
  h->output.compose(h->composing);
}

void deliver_to_line(int16_t line) {
  auto *h = running_host();
  if (!h) return;
  if (h->output.deliver(line)) ++h->figures.deliveries;
  // Only marks the text as delivered and does not drop it, so the same text can go to further
  // lines. The mark is set even when this line took nothing.
  h->output.composed_delivered();
}

int deliver_to_other(void) {
  auto *h = running_host();
  if (!h) return 0;
  // Marked before the checks, so that a delivery refused below still ends the text and the next
  // compose does not add to it.
  h->output.composed_delivered();
  int16_t line = other_line;
  // The status table is read only once the line is known to take output.
  if (!h->takes_output(line) || h->status[line].line_class < 4) return 0;
  if (!h->output.deliver(line)) return 0;
  ++h->figures.deliveries;
  return 1;
}

void clear_outgoing(void) {
  if (auto *h = running_host()) h->output.clear_composed();
}

// --- message files and options ----------------------------------------------------

int16_t open_message_file(const char *name) {
  auto *h = running_host();
  if (!h) return -1;
  std::string file = name ? name : "";
  std::string error;
  int16_t handle = h->messages.open(h->config.message_dir, file, error);
  // The failure is reported here, which is why require_messages stays silent when no file is open
  // and a startup error is already known.
  if (handle < 0) h->modules.startup_error("message file " + file + ": " + error);
  return handle;
}

void select_message_file(int16_t handle) {
  if (auto *h = running_host()) h->messages.select(handle);
}

void close_message_file(int16_t handle) {
  if (auto *h = running_host()) h->messages.close(handle);
}

const char *module_name_from_mdf(const char *source_name) {
  auto *h = running_host();
  if (!h || !source_name) return "";
  std::string source = source_name;
  if (!torvanex::MessageFiles::plain_file_name(source)) return "";
  return h->modules.module_name(h->config.message_dir, source).c_str();
}

void require_messages(const message_range *ranges, int count) {
  auto *h = running_host();
  if (!h || !ranges) return;
  std::string file = h->messages.current_name();
  if (file.empty()) {
    // Opening it failed, and said why.
    if (!h->modules.startup_failed()) h->modules.startup_error("no message file is open");
    return;
  }
  // Missing numbers are gathered as runs of first and last, so a long gap is told briefly.
  // Adjoining ranges share a run: if 1 to 3 and 4 to 6 are asked for and 3 and 4 are missing, the
  // run is 3 to 4.
  std::vector<std::pair<int, int>> gaps;
  int entries = 0;
  for (int i = 0; i < count; ++i) {
    for (int n = ranges[i].first; n <= ranges[i].last; ++n) {
      if (h->messages.entry(n)) continue;
      ++entries;
      if (!gaps.empty() && gaps.back().second == n - 1)
        gaps.back().second = n;
      else
        gaps.push_back({n, n});
    }
  }
  if (gaps.empty()) return;
  std::string what;
  for (std::size_t i = 0; i < gaps.size(); ++i) {
    // Commas part the runs and "and" stands before the last: with 4, 5, 6 and 9 missing the text
    // becomes "4 to 6 and 9". The entries are counted apart from the runs, so that one run of
    // three still reads "entries".
    if (i > 0) what += i + 1 == gaps.size() ? " and " : ", ";
    what += std::to_string(gaps[i].first);
    if (gaps[i].second != gaps[i].first) what += " to " + std::to_string(gaps[i].second);
  }
  h->modules.startup_error(file + (entries == 1 ? " lacks entry " : " lacks entries ") + what +
                           ", which the module needs");
}

int option_int(int16_t number, int min, int max) {
  // The narrowing loses nothing: option_long returns a value between the two bounds, or min when
  // they are reversed, and both came in as int.
  return static_cast<int>(option_long(number, min, max));
}

// A setting the host must change to use is told once on the console, so
// the sysop learns that his value is not the one in force.
long option_long(int16_t number, long min, long max) {
  const std::string *text = read_entry(number);
  long long v = 0;
  // std::clamp needs its bounds in order, so reversed ones are answered before it is reached.
  if (max < min) return min;
  bool number_read = read_number(text, v);
  // With bounds 1 and 10, "25" gives 10, "-3" gives 1, and "abc" or a missing entry gives min, 1.
  long used = number_read ? static_cast<long>(std::clamp<long long>(v, min, max)) : min;
  auto *h = running_host();
  // A missing entry is passed over in silence. first_unfit stands last so that it is asked only
  // about a setting that really was changed, and it keeps the note from being repeated.
  if (h && text && (!number_read || used != v) && h->messages.first_unfit(number)) {
    std::string shown = *text;
    std::size_t first = 0, last = shown.size();
    while (first < last && blank(shown[first])) ++first;
    while (last > first && blank(shown[last - 1])) --last;
    shown = shown.substr(first, last - first);
    std::string setting = h->messages.current_name() + ": setting " + std::to_string(number);
    if (number_read)
      h->note(-1, setting + " is " + shown + ", outside its range " + std::to_string(min) + " to " +
                      std::to_string(max) + "; " + std::to_string(used) + " is used");
    else
      h->note(-1, setting + " is \"" + shown + "\", not a whole number; " + std::to_string(min) +
                      " is used");
  }
  return used;
}

int option_yes_no(int16_t number) {
  const std::string *text = read_entry(number);
  // Only the first letter after blanks counts, so " yes" and "Y" are both yes, and an empty entry
  // is no. This goes through normalize_text and so overwrites its last result.
  return text && normalize_text(text->c_str())[0] == 'Y' ? 1 : 0;
}

const char *option_string(int16_t number) {
  const std::string *text = read_entry(number);
  return text ? text->c_str() : "";
}

const char *message_text(int16_t number) {
  return option_string(number);
}

const char *normalize_text(const char *text) {
  auto *h = running_host();
  if (!h) return "";
  // One buffer serves all calls: the returned pointer holds only until the next call, and a caller
  // who needs the text longer must copy it.
  std::string &out = h->normalize_scratch;
  out.assign(text ? text : "");
  size_t first = 0;
  while (first < out.size() && blank(out[first])) ++first;
  size_t last = out.size();
  while (last > first && blank(out[last - 1])) --last;
  out = out.substr(first, last - first);
  // Only ASCII letters are raised; the bytes of other UTF-8 characters stay as they are.
  for (char &c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out.c_str();
}

const char *format_scratch_v(const char *format, const msg_arg *args, int count) {
  auto *h = running_host();
  if (!h) return "";
  // The result lives in one shared buffer and is overwritten by the next call.
  h->format_scratch.clear();
  if (format) torvanex::msg::format_into(h->format_scratch, format, args, count);
  return h->format_scratch.c_str();
}

// --- timers, registration, hooks ------------------------------------------------------

// Below one second counts as one, so a routine that re-arms itself cannot
// hold the clock still.
void schedule_once(int seconds, void (*routine)(void)) {
  auto *h = running_host();
  if (!h || !routine || h->shut_down) return;
  // The owner tag lets the timer queue's drop_owner take out together the timers one module armed.
  h->timers.schedule(h->clock + std::max(1, seconds), routine, h->modules.loading_owner());
}

int16_t register_module(module_record *record) {
  auto *h = running_host();
  return h ? h->modules.register_record(record) : 0;
}

void register_global_command(int16_t (*handler)(void)) {
  auto *h = running_host();
  if (h && handler && !h->shut_down) h->modules.add_global_handler(handler);
}

int16_t default_status_handler(void) {
  return 0;
}

// A refusal changes nothing the host keeps.
void after_refusal(void) {}

void leave_prepare(void) {
  set_char_handler(cur_line, nullptr);
  set_echo(cur_line, 1);
}

void return_prepare(void) {}

void return_resume(void) {
  auto *h = running_host();
  if (!h || !h->usable(cur_line)) return;
  // The resume is put off to the host's deferred work and not run inside the module's own call.
  h->defer(torvanex::HostCore::Deferred::RESUME, cur_line);
}

void chat_end_finish(void) {}

int16_t global_hash_command(void) {
  auto *h = running_host();
  if (!h) return 0;
  std::string &out = h->output.current_pending();
  for (int16_t i = 0; i < line_count; ++i) {
    const line_status_entry &st = h->status[i];
    // The same conditions find_online_user sets, apart from state and name, so invisible users are
    // not listed here either.
    if (!h->lines[i].in_use || st.line_class < 4 || (st.flags & LINE_INVISIBLE)) continue;
    const module_record *m = h->modules.record_for_state(static_cast<int16_t>(st.state));
    msg_arg args[] = {make_msg_arg(i), make_msg_arg(h->accounts[i].name),
                      make_msg_arg(m ? m->description : "")};
    torvanex::msg::format_into(out, "%4d  %-30s  %s\r", args, 3);
  }
  h->output.refresh_cursor();
  return 1;
}

// --- main console -----------------------------------------------------------------------

void console_tone(int value) {
  if (auto *h = running_host())
    h->console_event({torvanex::ConsoleEvent::TONE, h->output.current(), {}, value, 0, {}});
}

void console_print(const char *text) {
  if (auto *h = running_host())
    h->console_event(
        {torvanex::ConsoleEvent::PRINT, h->output.current(), text ? text : "", 0, 0, {}});
}

void console_tone_end(void) {
  if (auto *h = running_host())
    h->console_event({torvanex::ConsoleEvent::TONE_END, h->output.current(), {}, 0, 0, {}});
}

// Marked: the value's low 16 bits with bit 16 set, never 0. Unmarked: 0, the
// plain display.
int console_attribute(int value, int marked) {
  // A marked 0 becomes 0x10000, so console_show can tell a mark from no mark by testing for zero.
  return marked ? ((value & 0xFFFF) | 0x10000) : 0;
}

void console_show(const account *who, int what, int attribute) {
  auto *h = running_host();
  if (!h) return;
  int16_t line = -1;
  std::string name;
  if (who) {
    // The length is bounded by the field, since a name that fills it may have no terminator.
    name.assign(who->name, strnlen(who->name, sizeof who->name));
    // An account inside the host's table gives its line by its position; any other record, such as
    // a copy, is matched by name to the first line in use.
    if (who >= h->accounts.data() && who < h->accounts.data() + h->accounts.size()) {
      line = static_cast<int16_t>(who - h->accounts.data());
    } else {
      for (int16_t i = 0; i < line_count && line < 0; ++i)
        if (h->lines[i].in_use && same_text(h->accounts[i].name, name.c_str())) line = i;
    }
  }
  h->console_event({torvanex::ConsoleEvent::SHOW, line, name, what, attribute, {}});
  // The event has gone out by now even without a line, but a mark is kept only for a line.
  if (line < 0) return;
  if (attribute)
    h->marks[line] = {name, what};
  else
    h->marks.erase(line);
}

// --- memory ---------------------------------------------------------------------------

void *alloc_zeroed(size_t size) {
  auto *h = running_host();
  if (!h) return nullptr;
  // calloc may return null for a size of zero, which would look like a lack of memory, so at least
  // one byte is asked for.
  void *p = std::calloc(size ? size : 1, 1);
  if (!p) {
    h->modules.startup_error("out of memory");
    return nullptr;
  }
  // The host owns the block from here and frees it with std::free; the module must not free it
  // itself.
  h->allocations.emplace_back(p, std::free);
  return p;
}

}  // extern "C"
