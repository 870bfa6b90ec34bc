// Squelching and unsquelching participants, and squelching again a
// participant who joins a channel whose moderator has silenced him.
#include "telecon/module/telecon.h"

static uint32_t *squelch_word(participant *squelcher, int16_t line) {
  return &squelcher->squelch_bits[line / 32];
}

void squelch_command(int16_t on) {
  participant *me = cur_participant;
  if (word_count == 1) {
    say_message(44);
    return;
  }
  restore_input();
  // Zero means no channel is moderated, but the main channel is 0 too; without the first test
  // everybody there would pass as moderator.
  int moderates_here = me->moderates != 0 && me->moderates == me->channel;
  if (!moderates_here && !(cur_status->flags & HOST_OVERSEER)) {
    refuse_not_moderator();
    return;
  }

  if (!find_channel_participant(word_start[1])) return;
  // tell_channel_except moves the cursor; keep who the target is.
  int16_t target_line = other_line;
  account *target_account = other_account;
  participant *target = &participants[target_line];

  if (on) {
    *squelch_word(me, target_line) |= long_bit(target_line);
    target->flags |= SQUELCHED;
    compose_message(46);
    compose_message(17);
    deliver_to_line(target_line);
    compose_message(47, target_account);
    tell_channel_except(target_line);
    say_message(48, target_account);
  } else {
    *squelch_word(me, target_line) &= ~long_bit(target_line);
    // Bits held by other squelchers stay set, so recheck_squelch can bring the flag back.
    target->flags &= ~SQUELCHED;
    compose_message(49);
    compose_message(17);
    deliver_to_line(target_line);
    compose_message(50, target_account);
    tell_channel_except(target_line);
    say_message(51, target_account);
  }
}

void recheck_squelch(void) {
  uint32_t bit = long_bit(cur_line);
  for (other_line = next_line_in_use(-1); other_line < line_count;
       other_line = next_line_in_use(other_line)) {
    scan_cursor = &participants[other_line];
    if (scan_cursor->moderates != 0 && scan_cursor->moderates == cur_participant->channel &&
        (*squelch_word(scan_cursor, cur_line) & bit))
      cur_participant->flags |= SQUELCHED;
  }
}
