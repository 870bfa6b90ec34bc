// Delivery to a channel and the lookups over the participant table: head
// count, the channel's moderator and the roster of the others present. Each
// walks the lines in use in line order, so delivery order is line order.
#include "telecon/module/telecon.h"

// In the module and in a channel: neither just entered nor in private chat.
static bool present(const line_status_entry *status) {
  return status->state == module_state && status->substate == 1;
}

// The caller has composed the text; the prompt follows it, and the outgoing
// text is emptied so that nothing leaks into a later delivery.
void tell_channel(void) {
  compose_message(17);
  for (int16_t i = next_line_in_use(-1); i < line_count; i = next_line_in_use(i)) {
    if (i != cur_line && present(&line_status[i]) &&
        participants[i].channel == cur_participant->channel)
      deliver_to_line(i);
  }
  clear_outgoing();
}

// Leaves other_account alone, so a caller can still name the user it has
// just addressed on his own.
void tell_channel_except(int16_t line) {
  compose_message(17);
  for (other_line = next_line_in_use(-1); other_line < line_count;
       other_line = next_line_in_use(other_line)) {
    other_status = &line_status[other_line];
    if (other_line != cur_line && present(other_status) && other_line != line &&
        participants[other_line].channel == participants[cur_line].channel)
      deliver_to_line(other_line);
  }
  clear_outgoing();
}

// An invisible user is no company for others, but counts himself.
int16_t count_channel(void) {
  return count_channel_upto(line_count);
}

// The count stops at `most`: whether a channel holds company is answered by
// the first two found, not a walk of every line.
int16_t count_channel_upto(int16_t most) {
  uint16_t channel = participants[cur_line].channel;
  int16_t count = 0;
  for (int16_t i = next_line_in_use(-1); i < line_count && count < most; i = next_line_in_use(i)) {
    const line_status_entry *status = &line_status[i];
    if (present(status) && participants[i].channel == channel &&
        (!(status->flags & HOST_INVISIBLE) || i == cur_line))
      ++count;
  }
  return count;
}

// The role belongs to the record, not to presence: a moderator who has left
// the channel or the module is still found.
int16_t find_channel_moderator(void) {
  for (other_line = next_line_in_use(-1); other_line < line_count;
       other_line = next_line_in_use(other_line)) {
    scan_cursor = &participants[other_line];
    if (scan_cursor->moderates != 0 && scan_cursor->moderates == cur_participant->channel &&
        other_line != cur_line) {
      other_status = &line_status[other_line];
      other_account = account_of_line(other_line);
      return 1;
    }
  }
  return 0;
}

// The cursor records are set at the first advance; no pointer is formed
// before the start of the tables.
void roster_start(void) {
  other_line = -1;
  other_status = nullptr;
  scan_cursor = nullptr;
}

char *roster_next(void) {
  while ((other_line = next_line_in_use(other_line)) < line_count) {
    other_status = &line_status[other_line];
    scan_cursor = &participants[other_line];
    other_account = account_of_line(other_line);
    if (other_line == cur_line || !present(other_status) ||
        scan_cursor->channel != cur_participant->channel || (other_status->flags & HOST_INVISIBLE))
      continue;
    if (scan_cursor->flags & SQUELCHED) {
      // A name too long for the mark is cut, so the mark always shows.
      static const char mark[] = "(sq)";
      copy_bounded(roster_name, other_account->name, sizeof roster_name - (sizeof mark - 1));
      append_text(roster_name, mark);
    } else {
      copy_bounded(roster_name, other_account->name, sizeof roster_name);
    }
    return roster_name;
  }
  return nullptr;
}
