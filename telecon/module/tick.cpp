// The module's clock: every 15 seconds the countdowns of every line run down
// and the per-period limits start afresh.
#include "telecon/module/telecon.h"

// The host's own cur_line is the loop variable, so the console services run
// with it naming the line being processed; the host sets it afresh before
// serving the next line.
void on_tick(void) {
  for (cur_line = next_line_in_use(-1); cur_line < line_count;
       cur_line = next_line_in_use(cur_line)) {
    participant *record = &participants[cur_line];
    if (record->page_block_ticks != 0) --record->page_block_ticks;
    if (record->console_mark_ticks != 0 && --record->console_mark_ticks == 0)
      console_show(account_of_line(cur_line), 18,
                   console_attribute(line_status[cur_line].console_value, 0));
    if (record->chat_ask_ticks != 0) --record->chat_ask_ticks;
    record->channel_moves = 0;
    record->flags &= ~EXIT_ASKED;
  }
  schedule_once(15, on_tick);
}
