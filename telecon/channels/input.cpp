// The input handler: entry into the module, the command words of a channel
// tried in their fixed order, leaving, and the closing prompt and flush.
#include "telecon/module/telecon.h"

// What a row of the dispatch did with the line.
#define GO_ON 0        // not taken: the next row is tried
#define HANDLED 1      // done: the closing follows
#define LEFT_MODULE 2  // the host takes the user out: return 0 at once
#define HANDED_BACK 3  // the line is back where the entry hook found it: return 1 at once

#define ANY_WORDS WORDS_MAX

static bool invisible(void) {
  return (cur_status->flags & HOST_INVISIBLE) != 0;
}

int16_t refuse_if_invisible(void) {
  if (!invisible()) return 0;
  say_message(98);
  return 1;
}

static int16_t help_row(void) {
  say_message(18);
  return HANDLED;
}

// The same as "page off": PAGE_OK is left as it is.
static int16_t nopage_row(void) {
  cur_participant->flags |= PAGE_OFF;
  say_message(34);
  return HANDLED;
}

static int16_t leave_row(void) {
  participant *p = cur_participant;
  if ((p->flags & EXIT_ASKED) && !(cur_status->flags & HOST_EXIT_FREE)) {
    say_message(73);
    return HANDLED;
  }
  p->flags |= EXIT_ASKED;
  if (!invisible()) {
    compose_message(30, cur_account);
    tell_channel();
  }
  leave_prepare();
  if (!(p->flags & VIA_HOOK)) return LEFT_MODULE;
  // The entry hook brought him: put the line back where the calling module
  // had it, and leave its busy flag as the module found it.
  p->channel = 0;
  if (p->flags & HOOK_SET_BUSY) cur_status->flags &= ~HOST_BUSY;
  p->flags &= ~(VIA_HOOK | HOOK_SET_BUSY);
  return_prepare();
  cur_status->state = p->saved_state;
  cur_status->substate = p->saved_substate;
  cur_status->status_value = p->saved_status_value;
  return_resume();
  return HANDED_BACK;
}

static int16_t arrival_row(void) {
  show_arrival();
  return HANDLED;
}
static int16_t scan_row(void) {
  scan_command();
  return HANDLED;
}
static int16_t unlist_row(void) {
  unlist_command();
  return HANDLED;
}
static int16_t list_row(void) {
  list_command();
  return HANDLED;
}
static int16_t channel_row(void) {
  channel_command();
  return HANDLED;
}
static int16_t squelch_row(void) {
  squelch_command(1);
  return HANDLED;
}
static int16_t unsquelch_row(void) {
  squelch_command(0);
  return HANDLED;
}
static int16_t appoint_row(void) {
  appoint_command();
  return HANDLED;
}
static int16_t chat_row(void) {
  chat_command();
  return HANDLED;
}
static int16_t page_row(void) {
  page_command();
  return HANDLED;
}
static int16_t guard_row(void) {
  return profanity_guard() ? HANDLED : GO_ON;
}
static int16_t moderate_row(void) {
  if (refuse_if_invisible()) return HANDLED;
  if (word_count == 1)
    appoint_command();
  else
    topic_command();
  return HANDLED;
}
static int16_t speak_row(void) {
  speak_line();
  return HANDLED;
}

// One row of the channel dispatch: the number of words it takes, the first
// words it answers to (none listed: any), and what it does.
struct command_row {
  int16_t min_words;
  int16_t max_words;
  const char *words[5];
  int16_t (*run)(void);
};

// The order is the behaviour: one-word commands followed by more words fall
// through to speaking, and only the lines that reach the guard's row meet it.
static const command_row channel_commands[] = {
    {0, 0, {}, arrival_row},
    {1, 1, {"?", "'?'", "\"?\"", "help"}, help_row},
    {1, 1, {"nopage"}, nopage_row},
    {1, 1, {"exit", "x"}, leave_row},
    {1, 1, {"scan"}, scan_row},
    {1, 1, {"unlist"}, unlist_row},
    {1, 1, {"list"}, list_row},
    {1, 2, {"channel"}, channel_row},
    {1, ANY_WORDS, {"squelch"}, squelch_row},
    {1, ANY_WORDS, {"unsquelch"}, unsquelch_row},
    {1, ANY_WORDS, {"appoint"}, appoint_row},
    {1, ANY_WORDS, {"chat"}, chat_row},
    {1, ANY_WORDS, {"page"}, page_row},
    {1, ANY_WORDS, {}, guard_row},
    {1, ANY_WORDS, {"moderate"}, moderate_row},
    {1, ANY_WORDS, {}, speak_row},
};

static bool row_matches(const command_row *row) {
  if (word_count < row->min_words || word_count > row->max_words) return false;
  if (!row->words[0]) return true;
  for (const char *word : row->words)
    if (word && same_text(word_start[0], word)) return true;
  return false;
}

static int16_t channel_dispatch(void) {
  for (const command_row &row : channel_commands) {
    if (!row_matches(&row)) continue;
    int16_t outcome = row.run();
    if (outcome != GO_ON) return outcome;
  }
  return HANDLED;
}

// The input of this first call is not looked at.
static void entry_sequence(void) {
  cur_status->substate = 1;
  set_echo(cur_line, telecon_echo);
  line_setting(cur_line, 0, 19);
  if (!invisible()) {
    compose_message(19, cur_account);
    tell_channel();
  }
  say_message(16);
  show_arrival();
  if (apply_value_to_hooked || !(cur_participant->flags & VIA_HOOK))
    cur_status->status_value = entry_status_value;
}

// The prompt follows whatever the user was told, but only in a channel: a
// command that moved him into private chat, or said nothing, gets none.
static int16_t closing(void) {
  if (cur_status->substate == 1 && output_cursor && *output_cursor != '\0') say_message(17);
  flush_output(cur_line);
  return 1;
}

int16_t on_input(void) {
  mark_line_in_use(cur_line);
  select_message_file(message_file);
  cur_participant = &participants[cur_line];
  switch (cur_status->substate) {
    case 0:
      entry_sequence();
      break;
    case 1:
      switch (channel_dispatch()) {
        case LEFT_MODULE:
          return 0;
        case HANDED_BACK:
          return 1;
      }
      break;
    case 2:
      // Every character has already gone to the partner; only "x" alone ends
      // the chat, and nothing is said or flushed here.
      if (word_count == 1 && same_text(word_start[0], "x")) end_private_chat(0);
      return 1;
  }
  return closing();
}
