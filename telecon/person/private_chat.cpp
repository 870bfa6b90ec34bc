// Private chat: asking and accepting, the per-character routine that carries
// the conversation, and the return of both sides to their channels.
#include "telecon/module/telecon.h"

// The echo byte says whether the caller's terminal echoes by itself (1) or
// needs the host to echo (0); any other byte counts as a terminal that echoes,
// so the value handed to set_echo is never negative.
static int chat_echo(const account *who) {
  return who->echo ? 0 : 1;
}

static int is_ansi(int16_t line) {
  return account_of_line(line)->terminal & 1;
}

// The current user accepts the open request of `asker`: both lines leave
// their channels. tell_channel speaks for cur_line and cur_participant, so
// both are switched to the asker's side for his announcement.
static void start_private_chat(int16_t asker) {
  int16_t accepter = cur_line;
  participant *accepter_record = cur_participant;
  participant *asker_record = &participants[asker];
  account *asker_account = account_of_line(asker);

  accepter_record->chat_partner = asker;
  accepter_record->flags &= ~CHAT_TURN;
  asker_record->flags &= ~CHAT_TURN;
  set_echo(asker, chat_echo(asker_account));
  set_echo(accepter, chat_echo(cur_account));
  line_status[accepter].substate = 2;
  line_status[asker].substate = 2;
  line_status[accepter].flags |= HOST_IN_CHAT;
  line_status[asker].flags |= HOST_IN_CHAT;

  cur_participant = asker_record;
  cur_line = asker;
  compose_message(87, asker_account);
  tell_channel();
  clear_line_input(asker);
  clear_line_output(asker);
  compose_message(88, cur_account);
  compose_message(89);
  deliver_to_line(asker);
  set_char_handler(asker, chat_char_handler);

  cur_line = accepter;
  clear_line_output(accepter);
  clear_line_input(accepter);
  cur_participant = accepter_record;
  compose_message(87, cur_account);
  tell_channel();
  say_message(89);
  set_char_handler(accepter, chat_char_handler);
}

void chat_command(void) {
  if (refuse_if_invisible()) return;
  if (word_count == 1) {
    say_message(85);
    return;
  }
  restore_input();
  char *name = word_start[1];
  int16_t result = find_user_by_prefix(name, SCOPE_IN_MODULE, 1);
  if (result == 0) {
    say_message(81, name);
    return;
  }
  if (result != 1) {
    say_message(82, name, "chat");
    return;
  }
  int16_t target_line = other_line;
  participant *target = &participants[target_line];
  if (target_line == cur_line) {
    say_message(86);
    return;
  }
  // An open request is accepted before any refusal is considered.
  if ((target->flags & CHAT_ASKED) && target->chat_partner == cur_line) {
    start_private_chat(target_line);
    return;
  }
  if (target->flags & PAGE_OFF) {
    say_message(37, other_account);
    return;
  }
  if (!(target->flags & PAGE_OK) && target->chat_ask_ticks != 0) {
    say_message(90, other_account, minutes_of(chat_ask_interval));
    return;
  }
  compose_message(91, cur_account, cur_account->sex == 'M' ? "him" : "her", cur_account);
  if (deliver_to_other()) {
    cur_participant->chat_partner = target_line;
    cur_participant->flags |= CHAT_ASKED;
    target->chat_ask_ticks = ticks_of(chat_ask_interval);
    say_message(92, other_account);
  } else {
    say_message(42, other_account);
  }
}

uint8_t chat_char_handler(int16_t line, uint8_t ch) {
  participant *self = &participants[line];
  int16_t partner = self->chat_partner;
  uint8_t c = ch & char_mask;
  if (c == 8) {
    line_char_op(partner, 8);
    send_char(partner, 8);
    send_char(partner, ' ');
    send_char(partner, 8);
    return 8;
  }
  if (c == 13) {
    line_char_op(partner, 13);
    send_char(partner, 13);
    send_char(partner, 10);
    return 13;
  }
  if (c < 32) return 0;
  // Colours change only when the typing side changes: the partner's text in
  // green, one's own in yellow, and only on terminals that take them.
  if (!(self->flags & CHAT_TURN)) {
    if (is_ansi(partner)) send_text(partner, "\x1b[32m");
    if (is_ansi(line)) send_text(line, "\x1b[33m");
    self->flags |= CHAT_TURN;
    participants[partner].flags &= ~CHAT_TURN;
  }
  line_char_op(partner, c);
  send_char(partner, c);
  return c;
}

void end_private_chat(int16_t hangup) {
  int16_t ender = cur_line;
  int16_t partner = cur_participant->chat_partner;
  leave_chat_side(ender, 0, hangup);
  make_line_current(partner);
  cur_participant = &participants[cur_line];
  leave_chat_side(ender, 1, hangup);
  make_line_current(ender);
  cur_participant = &participants[cur_line];
}

void leave_chat_side(int16_t ender, int16_t side, int16_t hangup) {
  int16_t line = cur_line;
  set_char_handler(line, nullptr);
  // The line that hangs up gets nothing more.
  if (hangup == 1 && side == 0) return;

  cur_participant->flags &= ~CHAT_ASKED;
  cur_participant->chat_ask_ticks = 0;
  clear_line_input(line);
  set_echo(line, telecon_echo);
  compose_message(19, cur_account);
  tell_channel();
  cur_status->substate = 1;
  cur_status->flags &= ~HOST_IN_CHAT;
  say_message(side == 1 && hangup == 1 ? 95 : 93, account_of_line(ender));
  if (hangup == 1 || side == 0 || (line_status[ender].flags & HOST_EXIT_FREE)) show_arrival();
  say_message(17);
  flush_output(line);
  chat_end_finish();
}
