// Speaking in a channel: the squelch, the line limit and the whisper forms on
// the way to the channel, and the profanity guard in front of it.
#include "telecon/module/telecon.h"

void speak_line(void) {
  if (cur_participant->flags & SQUELCHED) {
    say_message(45);
    return;
  }
  if (!has_key(5) && !count_attempt(&cur_participant->lines_said, max_lines_said)) {
    say_message(79, max_lines_said);
    after_refusal();
    return;
  }
  if (refuse_if_invisible()) return;
  if (same_text(word_start[0], "whisper")) {
    // The second word is not looked at: the addressee begins at the third.
    if (word_count < 4)
      say_message(80);
    else
      whisper_to(word_start[2], 2);
    return;
  }
  if (word_start[0][0] == '/') {
    whisper_to(word_start[0] + 1, 0);
    return;
  }
  restore_input();
  compose_message(76, cur_account, input_text);
  tell_channel();
  // Invisible listeners heard the line but are no company.
  if (count_channel_upto(2) == 1)
    say_message(20, static_cast<uint16_t>(cur_participant->channel + 1));
  else
    say_message(77);
}

int16_t profanity_guard(void) {
  int16_t count = cur_status->profanity_count;
  if (count > 12) {
    line_command(cur_line, 1);
    return 1;
  }
  if (profanity_level >= 2 && count > 7) {
    say_message(97);
    return 1;
  }
  if (profanity_level >= 3) {
    say_message(96);
    return 1;
  }
  return 0;
}
