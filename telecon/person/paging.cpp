// Paging users anywhere on the host and the Sysop at the console, the page
// modes, and the global commands "/p" and "/#".
#include "telecon/module/telecon.h"

// A page is resolved to one online user, checked against his page mode and waiting period, and
// then delivered with the pager's whereabouts. on_global_command takes "/p" from the input line
// and page_command does the rest, using the cursor that the name search leaves on the target. If
// no user matches, "Sysop" rings the console instead.
int16_t on_global_command(void) {
  if (word_count >= 1 && same_text(word_start[0], "/p")) {
    select_message_file(message_file);
    if (word_count == 1 || (word_count == 2 && same_text(word_start[1], "?"))) {
      say_message(31);
    } else {
      // The pager may be in another module, so cur_participant must be pointed at his record
      // before page_command uses it.
      cur_participant = &participants[cur_line];
      page_command();
    }
    flush_output(cur_line);
    return 1;
  }
  if (word_count == 1 && same_text(word_start[0], "/#")) {
    global_hash_command();
    flush_output(cur_line);
    return 1;
  }
  return 0;
}

// Nobody online answers to "Sysop": the page goes to the main console, and
// the pager stays marked there for eight ticks.
static void page_sysop(void) {
  console_tone(sysop_page_value);
  console_print("\a");
  say_message(41, "Sysop (at main console)");
  console_tone_end();
  console_show(cur_account, 18, console_attribute(cur_status->console_value, 1));
  // on_tick counts this down every 15 seconds and removes the mark at zero, after two minutes at
  // most; another page starts the count again.
  cur_participant->console_mark_ticks = 8;
}

static const char *pager_whereabouts(void) {
  uint16_t state = cur_status->state;
  if (state == module_state)
    return format_scratch("teleconference channel %u", cur_participant->channel + 1u);
  if (state < 64 && module_table[state]) return module_table[state]->description;
  return "";
}

// Two words ending in a mode word set the mode; returns 0 for any other line.
static int16_t set_page_mode(const char *word) {
  if (same_text(word, "on")) {
    cur_participant->flags &= ~(PAGE_OFF | PAGE_OK);
    say_message(33, minutes_of(page_interval));
  } else if (same_text(word, "off")) {
    cur_participant->flags |= PAGE_OFF;
    say_message(34);
  } else if (same_text(word, "ok")) {
    cur_participant->flags |= PAGE_OK;
    cur_participant->flags &= ~PAGE_OFF;
    say_message(35, minutes_of(page_interval));
  } else {
    return 0;
  }
  return 1;
}

void page_command(void) {
  if (refuse_if_invisible()) return;
  if (word_count == 1) {
    say_message(32);
    return;
  }
  restore_input();
  char *argument = word_start[1];
  if (word_count == 2 && set_page_mode(argument)) return;

  char *text = nullptr;
  // The whole rest of the line is tried as a name first; if that finds one user, text stays null
  // and the page carries no message.
  int16_t result = find_user_by_prefix(argument, SCOPE_ANYWHERE, 1);
  if (result != 1) text = split_addressee(argument, 1, SCOPE_ANYWHERE, &result);

  if (result == 0) {
    if (same_text(argument, "Sysop") || is_prefix("Sysop ", argument))
      page_sysop();
    else
      say_message(36, argument);
    return;
  }
  // Here -1 means that several names fit and no colon marks where the name ends. A count of two or
  // more, handled next, means that even the part before the colon fits several users.
  if (result == -1) {
    say_message(83, argument, "/p");
    return;
  }
  if (result != 1) {
    say_message(82, argument, "page");
    return;
  }

  participant *target = &participants[other_line];
  if (target->flags & PAGE_OFF) {
    say_message(37, other_account);
    return;
  }
  // The wait belongs to the paged user, so a page from one caller holds off the others too.
  if (!(target->flags & PAGE_OK) && target->page_block_ticks != 0) {
    say_message(38, other_account, minutes_of(page_interval));
    return;
  }
  if (profanity_guard()) return;

  const char *where = pager_whereabouts();
  if (!text || *text == '\0')
    compose_message(39, cur_account, where);
  else
    compose_message(40, cur_account, where, text);
  if (deliver_to_other()) {
    // Only a delivered page starts the wait. An interval of 100 seconds gives 107 / 15 = 7 ticks,
    // and messages call it 130 / 60 = 2 minutes.
    target->page_block_ticks = ticks_of(page_interval);
    say_message(41, other_account);
  } else {
    say_message(42, other_account);
  }
}
