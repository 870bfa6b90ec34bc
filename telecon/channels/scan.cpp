// "scan", "list" and "unlist": everyone in the module with channel and topic,
// and each user's choice whether his channel number shows.
#include "telecon/module/telecon.h"

static const char *channel_forum(const participant *record) {
  return forum_name(static_cast<int16_t>(record->channel - 1));
}

void list_command(void) {
  cur_participant->flags |= LISTED | LIST_CHOSEN;
  say_message(65);
}

void unlist_command(void) {
  cur_participant->flags = (cur_participant->flags & ~LISTED) | LIST_CHOSEN;
  say_message(63);
}

// Both kinds of line put the topic after 46 characters: the five-digit
// number with a five-blank filler, or "(Unlisted)" with none.
void scan_topic(const participant *record, const char *filler) {
  if (record->channel != 0) {
    const char *forum = channel_forum(record);
    if (forum[0] != '\0')
      say_format("%s  %s", filler, forum);
    else if (record->channel == record->moderates)
      say_format("%s  %s", filler, record->topic);
  }
  say_format("\r");
}

// The main channel and forum channels are open places; elsewhere a user who
// never chose shows only as the channel's moderator.
static bool number_hidden(const participant *record) {
  return !(record->flags & LISTED) && !(cur_status->flags & HOST_OVERSEER) &&
         record->channel != 0 && channel_forum(record)[0] == '\0' &&
         ((record->flags & LIST_CHOSEN) || record->moderates != record->channel);
}

void scan_command(void) {
  say_message(64);
  for (int16_t i = next_line_in_use(-1); i < line_count; i = next_line_in_use(i)) {
    const line_status_entry *status = &line_status[i];
    if (status->state != module_state || (status->flags & HOST_INVISIBLE)) continue;
    say_format("%-30s... ", account_of_line(i));
    if (status->substate == 2) {
      say_format("(Chat)\r");
      continue;
    }
    const participant *record = &participants[i];
    if (number_hidden(record)) {
      say_format("(Unlisted)");
      scan_topic(record, "");
    } else {
      say_format("%5u", static_cast<uint16_t>(record->channel + 1));
      scan_topic(record, "     ");
    }
  }
}
