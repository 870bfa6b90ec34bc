// A line hanging up: goodbye to its channel, its private chat ended, its
// traces removed from every other record and its own record cleared.
#include "telecon/module/telecon.h"

void on_hangup(void) {
  cur_participant = &participants[cur_line];
  if (cur_status->state == module_state) {
    select_message_file(message_file);
    if (cur_status->substate == 2) {
      end_private_chat(1);
    } else if (!(cur_status->flags & HOST_INVISIBLE)) {
      compose_message(94, cur_account);
      tell_channel();
    }
  }
  // Also for lines that never entered the module: requests to this line and
  // squelches of it must not pass to the next caller.
  for (int16_t i = next_line_in_use(-1); i < line_count; i = next_line_in_use(i)) {
    participant *record = &participants[i];
    if (record->chat_partner == cur_line) record->flags &= ~CHAT_ASKED;
    record->squelch_bits[cur_line / 32] &= ~long_bit(cur_line);
  }
  fill_memory(cur_participant, 0, sizeof(participant));
  clear_line_in_use(cur_line);
}
