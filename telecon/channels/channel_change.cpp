// The "channel" command: show the user's channel, or move him to another one
// through the number, forum, highest-channel and move-limit tests.
#include "telecon/module/telecon.h"

// Forum index of a display number. Numbers past the forum library's index
// range become negative indices, which name no forum.
static int16_t forum_index(long display) {
  return static_cast<int16_t>(display - 2);
}

static bool is_forum(long display) {
  return forum_name(forum_index(display))[0] != '\0';
}

void channel_command(void) {
  participant *p = cur_participant;
  long here = p->channel + 1;
  if (word_count == 1) {
    say_message(66, static_cast<uint16_t>(here));
    return;
  }
  // The length comes first, so a long word is refused whatever it reads as.
  if (text_length(word_start[1]) > 5) {
    say_message(67);
    return;
  }
  long wanted = parse_long(word_start[1]);
  if (wanted < 1 || wanted > 65535) {
    say_message(67);
    return;
  }
  if (wanted == here) {
    say_message(71);
    return;
  }
  bool overseer = (cur_status->flags & HOST_OVERSEER) != 0;
  if (is_forum(here) && !forum_channels_open && !overseer) {
    say_message(69);
    return;
  }
  if (is_forum(wanted) && !forum_channels_open && !overseer) {
    say_message(70);
    return;
  }
  if (is_forum(wanted) && !forum_access(forum_index(wanted)) && !overseer) {
    say_message(68);
    return;
  }
  if (wanted > max_channel && !has_key(5)) {
    say_message(72, max_channel);
    after_refusal();
    return;
  }
  if (!count_attempt(&p->channel_moves, max_channel_moves)) {
    say_message(73);
    return;
  }
  bool invisible = (cur_status->flags & HOST_INVISIBLE) != 0;
  if (!invisible) {
    compose_message(74, cur_account);
    tell_channel();
  }
  // A squelch does not follow the user out, only back in through the new
  // channel's moderator.
  p->flags &= ~SQUELCHED;
  p->channel = static_cast<uint16_t>(wanted - 1);
  recheck_squelch();
  if (!invisible) {
    compose_message(75, cur_account);
    tell_channel();
  }
  show_arrival();
}
