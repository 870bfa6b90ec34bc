// The teleconference module's records, globals and routines, shared by its
// four folders under telecon/: module/, channels/, moderation/ and person/.
#pragma once

#include <cstdint>

#include "host/fostir.h"
#include "host/pirdune.h"
#include "host/torvanex.h"

// Bits of participant.flags. 0x0400 to 0x8000 are never used.
#define PAGE_OFF 0x0001
#define LISTED 0x0002
#define SQUELCHED 0x0004
#define LIST_CHOSEN 0x0008
#define EXIT_ASKED 0x0010
#define PAGE_OK 0x0020
#define VIA_HOOK 0x0040
#define CHAT_ASKED 0x0080
#define CHAT_TURN 0x0100
#define HOOK_SET_BUSY 0x0200

// Host flag bits of a line's flag word that the module reads or writes.
#define HOST_INVISIBLE LINE_INVISIBLE
#define HOST_OVERSEER 0x0040u   // lifts the forum, scan and squelch restrictions
#define HOST_EXIT_FREE 0x0010u  // leave again within a tick; arrival notice after a chat's "x"
#define HOST_BUSY 0x0400u
#define HOST_IN_CHAT 0x2000u

// Scopes of find_user_by_prefix and split_addressee.
#define SCOPE_ANYWHERE 0
#define SCOPE_IN_MODULE 1
#define SCOPE_MY_CHANNEL 2

// A set of lines, one bit each, covers every line a host can have.
#define LINE_SET_WORDS (HOST_MAX_LINES / 32)
#define SQUELCH_WORDS LINE_SET_WORDS

#define ROSTER_NAME_SIZE 36
#define TOPIC_SIZE 41

// One record per host line; all zero is the state after start-up and after
// every hang-up.
struct participant {
  uint16_t flags;
  uint32_t squelch_bits[SQUELCH_WORDS];  // bit n: line n squelched by this user
  int16_t page_block_ticks;
  int16_t console_mark_ticks;
  int16_t channel_moves;
  uint16_t channel;    // internal number: what users see, minus one
  uint16_t moderates;  // internal number of the channel moderated; 0 = none
  char topic[TOPIC_SIZE];
  int16_t lines_said;
  int16_t chat_ask_ticks;
  int16_t chat_partner;
  uint16_t saved_state;
  uint16_t saved_substate;
  int16_t saved_status_value;
};

// --- module globals (telecon/module/startup.cpp) -----------------------------------
extern module_record telecon_module;
extern int16_t module_state;
extern int16_t message_file;
extern participant *participants;
extern participant *cur_participant;
extern participant *scan_cursor;
extern char roster_name[ROSTER_NAME_SIZE];
extern uint32_t lines_in_use[LINE_SET_WORDS];  // telecon/module/lines_in_use.cpp

// Settings, read once at start-up.
extern int16_t max_lines_said;
extern int16_t max_channel_moves;
extern uint16_t max_channel;
extern int16_t page_interval;
extern int16_t chat_ask_interval;
extern int16_t telecon_echo;
extern int16_t sysop_page_value;
extern int16_t entry_status_value;
extern int16_t apply_value_to_hooked;
extern const char *roster_format;
extern int16_t forum_channels_open;
extern char default_page_mode;

// --- module/ ---------------------------------------------------------------
extern "C" __attribute__((visibility("default"))) void _INIT__TELECON(void);
int16_t on_logon(void);
void on_shutdown(void);
int16_t enter_channel(int16_t forum);
void on_tick(void);
void on_hangup(void);
// 1 while the attempt, now counted in *taken, is within the allowance.
int16_t count_attempt(int16_t *taken, int16_t allowance);
int16_t ticks_of(int16_t seconds);    // a waiting period in ticks, to the nearest
int16_t minutes_of(int16_t seconds);  // and in minutes, for messages
void mark_line_in_use(int16_t line);
void clear_line_in_use(int16_t line);
// The next line in use after `line` (-1: the first); line_count when none is.
int16_t next_line_in_use(int16_t line);

// --- channels/ -------------------------------------------------------------
void tell_channel(void);
void tell_channel_except(int16_t line);
int16_t count_channel(void);
int16_t count_channel_upto(int16_t most);
int16_t find_channel_moderator(void);
void roster_start(void);
char *roster_next(void);

int16_t on_input(void);
int16_t refuse_if_invisible(void);
void speak_line(void);  // the speaking path, last step of the dispatch
int16_t profanity_guard(void);
void channel_command(void);  // "channel" with one or two words
void scan_command(void);
void list_command(void);
void unlist_command(void);
void scan_topic(const participant *record, const char *filler);
void show_arrival(void);

// --- moderation/ -----------------------------------------------------------
void topic_command(void);  // "moderate" with two or more words
void appoint_command(void);
void squelch_command(int16_t on);
void recheck_squelch(void);
void refuse_not_moderator(void);  // 43 with the channel's moderator or "nobody"
// 1 with the cursor on the present participant of the user's channel who has
// that whole name; else says 81 with the name and returns 0.
int16_t find_channel_participant(char *name);

// --- person/ ---------------------------------------------------------------
int16_t find_user_by_prefix(const char *text, int16_t scope, int16_t exact);
char *split_addressee(char *name, int16_t first_word, int16_t scope, int16_t *result);
void whisper_to(char *name, int16_t first_word);
int16_t on_global_command(void);
void page_command(void);
void chat_command(void);
uint8_t chat_char_handler(int16_t line, uint8_t ch);
void end_private_chat(int16_t hangup);
void leave_chat_side(int16_t ender, int16_t side, int16_t hangup);
