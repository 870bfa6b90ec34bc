// The moderator role: taking a channel with a topic, handing the role to
// another participant and giving it up.
#include "telecon/module/telecon.h"

// The role lives in the holder's own record: he is moderator while moderates is nonzero and equals
// his channel. topic_command takes the role in a channel that has neither a forum nor a moderator;
// appoint_command gives it up or hands it on together with the topic. find_channel_participant
// leaves its match in the shared cursor, which appoint_command copies before it sends anything.
void refuse_not_moderator(void) {
  if (find_channel_moderator())
    say_message(43, account_of_line(other_line));
  else
    say_message(43, "nobody");
}

int16_t find_channel_participant(char *name) {
  // Substate 2 is private chat, so a user who is chatting is not found even if his channel number
  // still matches.
  if (find_online_user(name, module_state) && other_status->substate == 1 &&
      participants[other_line].channel == cur_participant->channel)
    return 1;
  say_message(81, name);
  return 0;
}

void topic_command(void) {
  participant *me = cur_participant;
  if (me->channel == 0) {
    say_message(52);
    return;
  }
  // enter_channel stores forum 4 as channel 5, hence the minus one.
  if (forum_name(static_cast<int16_t>(me->channel - 1))[0] != '\0') {
    say_message(53);
    return;
  }
  if (find_channel_moderator()) {
    say_message(54, account_of_line(other_line));
    return;
  }
  if (!has_key(4)) {
    say_message(55);
    after_refusal();
    return;
  }
  restore_input();
  copy_bounded(me->topic, word_start[1], TOPIC_SIZE);
  me->moderates = me->channel;
  compose_message(57, cur_account, me->topic);
  tell_channel();
  say_message(56, me->topic);
}

void appoint_command(void) {
  participant *me = cur_participant;
  restore_input();
  if (refuse_if_invisible()) return;
  if (me->moderates == 0 || me->moderates != me->channel) {
    refuse_not_moderator();
    return;
  }
  if (word_count == 1) {
    me->moderates = 0;
    compose_message(58, cur_account);
    tell_channel();
    say_message(59);
    return;
  }

  if (!find_channel_participant(word_start[1])) return;
  int16_t target_line = other_line;
  account *target_account = other_account;
  participant *target = &participants[target_line];
  // A record holds one moderated channel, so a target who already has one is refused; internal
  // number 7 is shown as 8.
  if (target->moderates != 0) {
    say_message(60, static_cast<uint16_t>(target->moderates + 1));
    return;
  }
  target->flags &= ~SQUELCHED;
  target->moderates = target->channel;
  copy_text(target->topic, me->topic);
  me->moderates = 0;
  compose_message(61, cur_account);
  compose_message(17);
  deliver_to_line(target_line);
  compose_message(62, cur_account, target_account);
  tell_channel_except(target_line);
  say_message(59);
}
