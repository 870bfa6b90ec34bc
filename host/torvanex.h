// The host program library as a module sees it: lines, accounts, the parsed
// input line, output, message files and options, timers, registration, console.
//
// Everything here is defined once, inside the host core (libtorvanex_core);
// a loaded module takes these symbols from the process. Data crossing the
// boundary is plain: no exceptions, no ownership, pointers valid for the call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

// The host core is built with hidden visibility: what this interface
// declares is exactly what it exports to the modules it loads.
#pragma GCC visibility push(default)

// Largest line count any host may be configured with; also the width of a
// moderator's squelch set, so every line can be squelched.
#define HOST_MAX_LINES 4096

// Longest input line the host accepts (characters, terminator excluded).
#define INPUT_MAX 255
// An input line of INPUT_MAX characters holds at most this many words.
#define WORDS_MAX ((INPUT_MAX + 1) / 2)

// Account names: at most 30 characters and a terminator.
#define ACCOUNT_NAME_SIZE 31

// Host flag bits of a line's flag word that the host itself gives meaning to.
#define LINE_INVISIBLE 0x4000u

// Every module record ends with this word, so the host can refuse a record
// built against another version of this interface.
#define MODULE_SIGNATURE 0x54560001u

extern "C" {

// One entry per line. The words a module reads and writes.
struct line_status_entry {
  int16_t line_class;       // above 3: fully on line (logon complete)
  uint16_t state;           // the module the line is in (its state number)
  uint16_t substate;        // owned by that module while the line is in it
  uint32_t flags;           // host flag word (0x4000 invisible, ...)
  int16_t status_value;     // host status value
  int16_t profanity_count;  // input lines that held a listed word
  uint16_t console_value;   // handed to console_attribute when marking
};

// An account record. The name comes first, so a record serves as its name.
struct account {
  char name[ACCOUNT_NAME_SIZE];
  uint8_t terminal;  // bit 0: the caller's terminal takes ANSI colour
  uint8_t echo;      // echo byte: echo value 1 - echo during a private chat
  uint8_t sex;       // 'M' or 'F'
  int16_t account_class;
  uint32_t keys;        // bit n: privilege key n held
  uint32_t host_flags;  // copied to the line's flag word at logon
};

// A typed argument of a message or format. Built by the templates below;
// a conversion that does not fit its argument still renders safely.
enum msg_arg_kind : uint8_t { ARG_INT, ARG_UINT, ARG_TEXT };
struct msg_arg {
  msg_arg_kind kind;
  long long i;
  unsigned long long u;
  const char *s;  // may be null: renders as the empty text
};

// The module record handed to register_module. The slots are fixed when the
// module is built; only description is written at run time.
struct module_record {
  char description[25];
  int16_t (*on_logon)(void);        // slot 1
  int16_t (*on_input)(void);        // slot 2
  int16_t (*status_handler)(void);  // slot 3
  void (*slot4)(void);
  void (*slot5)(void);
  void (*on_hangup)(void);  // slot 6
  void (*slot7)(void);
  void (*slot8)(void);
  void (*on_shutdown)(void);  // slot 9
  uint32_t signature;         // MODULE_SIGNATURE
};

// --- lines and accounts --------------------------------------------------
extern int16_t line_count;
extern line_status_entry *line_status;  // line_count entries
account *account_of_line(int16_t line);

extern int16_t cur_line;
extern line_status_entry *cur_status;
extern account *cur_account;

// Scratch cursor over the other lines; modules move it themselves.
extern int16_t other_line;
extern line_status_entry *other_status;
extern account *other_account;

// Current user, current line, status and output all switch to `line`.
void make_line_current(int16_t line);
// Non-zero when the current user holds privilege key `key`.
int has_key(int key);
// Finds an online user by whole name (letter case ignored) among lines in
// `state`; invisible lines are never found. Non-zero: the cursor is on him.
int find_online_user(const char *name, int16_t state);

// --- the parsed input line -------------------------------------------------
// The parser drops leading and trailing blanks and takes a run of blanks as
// one, so word_end[i] + 1 == word_start[i + 1]; each word ends in a NUL.
extern int16_t word_count;
extern char *word_start[WORDS_MAX];
extern char *word_end[WORDS_MAX];
extern char input_text[INPUT_MAX + 1];
// Joins the words again: word_start[1] then runs to the end of the line.
void restore_input(void);

// --- output ----------------------------------------------------------------
// The current user's pending output begins here; *output_cursor is NUL when
// nothing is pending.
extern const char *output_cursor;
void say_message_v(int16_t number, const msg_arg *args, int count);
void say_format_v(const char *format, const msg_arg *args, int count);
void flush_output(int16_t line);
// The outgoing text for other lines: the first compose after a delivery
// starts a new text; a delivery leaves the text in place for the next one.
void compose_message_v(int16_t number, const msg_arg *args, int count);
void deliver_to_line(int16_t line);
int deliver_to_other(void);  // to other_line; non-zero if delivered
void clear_outgoing(void);

// --- message files and options -------------------------------------------
// Opening or selecting makes a file current; numbers below refer to it.
int16_t open_message_file(const char *name);  // a compiled file, e.g. "zemtok.mcv"
void select_message_file(int16_t handle);
void close_message_file(int16_t handle);
const char *module_name_from_mdf(const char *source_name);
// Entries a module cannot run without, as ranges of numbers, both ends
// included. When the current message file lacks any, the module's start is
// refused with one line that names them.
struct message_range {
  int16_t first;
  int16_t last;
};
void require_messages(const message_range *ranges, int count);
int option_int(int16_t number, int min, int max);
long option_long(int16_t number, long min, long max);
int option_yes_no(int16_t number);
const char *option_string(int16_t number);  // valid for the whole run
const char *message_text(int16_t number);   // valid for the whole run
// Blanks around dropped, upper-cased; valid until the next call.
const char *normalize_text(const char *text);
const char *format_scratch_v(const char *format, const msg_arg *args, int count);

// --- timers, registration, hooks -----------------------------------------
void schedule_once(int seconds, void (*routine)(void));
int16_t register_module(module_record *record);  // the module's state number
// Indexed by state number; null where no module has that state.
extern module_record *module_table[64];
void register_global_command(int16_t (*handler)(void));
extern int16_t (*enter_channel_hook)(int16_t forum);
int16_t default_status_handler(void);

// Points where the host may act; a module only calls them in order.
void after_refusal(void);
void leave_prepare(void);
void return_prepare(void);
void return_resume(void);
void chat_end_finish(void);
int16_t global_hash_command(void);

// --- main console ----------------------------------------------------------
void console_tone(int value);
void console_print(const char *text);
void console_tone_end(void);
int console_attribute(int value, int marked);
void console_show(const account *who, int what, int attribute);

// --- values the host keeps -------------------------------------------------
extern int16_t profanity_level;
extern uint8_t char_mask;

// --- text and memory helpers -----------------------------------------------
int same_text(const char *a, const char *b);          // letter case ignored
int is_prefix(const char *prefix, const char *text);  // letter case ignored
char *find_char(char *text, int ch);                  // null if absent
void copy_text(char *dst, const char *src);
void append_text(char *dst, const char *src);
unsigned text_length(const char *text);
long parse_long(const char *text);  // optional sign, leading digits; 0 if none
void copy_bounded(char *dst, const char *src, size_t size);  // always terminated
void *alloc_zeroed(size_t size);                             // owned by the host until it stops
void fill_memory(void *dst, int byte, size_t size);
uint32_t long_bit(int n);  // 1 << (n mod 32)

}  // extern "C"

// Typed arguments for the message and format routines. A module writes
// say_message(79, max_lines_said) and the types travel with the values.
inline msg_arg make_msg_arg(const char *s) {
  return {ARG_TEXT, 0, 0, s};
}
inline msg_arg make_msg_arg(char *s) {
  return {ARG_TEXT, 0, 0, s};
}
inline msg_arg make_msg_arg(const account *a) {
  return {ARG_TEXT, 0, 0, a ? a->name : nullptr};
}
inline msg_arg make_msg_arg(account *a) {
  return {ARG_TEXT, 0, 0, a ? a->name : nullptr};
}
template <typename T, typename = std::enable_if_t<std::is_integral_v<T>>>
inline msg_arg make_msg_arg(T v) {
  if constexpr (std::is_signed_v<T>)
    return {ARG_INT, static_cast<long long>(v), 0, nullptr};
  else
    return {ARG_UINT, 0, static_cast<unsigned long long>(v), nullptr};
}

template <typename... A>
inline void say_message(int16_t number, A... a) {
  msg_arg args[sizeof...(A) + 1] = {make_msg_arg(a)...};
  say_message_v(number, args, static_cast<int>(sizeof...(A)));
}
template <typename... A>
inline void say_format(const char *format, A... a) {
  msg_arg args[sizeof...(A) + 1] = {make_msg_arg(a)...};
  say_format_v(format, args, static_cast<int>(sizeof...(A)));
}
template <typename... A>
inline void compose_message(int16_t number, A... a) {
  msg_arg args[sizeof...(A) + 1] = {make_msg_arg(a)...};
  compose_message_v(number, args, static_cast<int>(sizeof...(A)));
}
template <typename... A>
inline const char *format_scratch(const char *format, A... a) {
  msg_arg args[sizeof...(A) + 1] = {make_msg_arg(a)...};
  return format_scratch_v(format, args, static_cast<int>(sizeof...(A)));
}

#pragma GCC visibility pop
