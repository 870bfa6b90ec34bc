// The arrival notice: who else is in the user's channel, its moderator and
// topic or forum, and the user's own moderator role.
#include "telecon/module/telecon.h"

// The others present, by name in line order: the last name always goes into
// the message that names the channel, so one name is held back while the
// roster fetches the next.
static void name_company(uint16_t shown) {
  char held[ROSTER_NAME_SIZE];
  int16_t count = count_channel();
  if (count <= 1) {
    say_message(20, shown);
  } else if (count == 2) {
    say_message(21, roster_next(), shown);
  } else if (count == 3) {
    copy_bounded(held, roster_next(), sizeof held);
    say_message(22, held, roster_next(), shown);
  } else {
    copy_bounded(held, roster_next(), sizeof held);
    for (char *next = roster_next(); next; next = roster_next()) {
      say_format(roster_format, held);
      copy_bounded(held, next, sizeof held);
    }
    say_message(24, held, shown);
  }
}

void show_arrival(void) {
  participant *p = cur_participant;
  roster_start();
  uint16_t shown = static_cast<uint16_t>(p->channel + 1);
  name_company(shown);
  if (find_channel_moderator()) {
    say_message(25, scan_cursor->topic, account_of_line(other_line));
  } else {
    // The main channel asks for forum -1, which names no forum.
    const char *forum = forum_name(static_cast<int16_t>(p->channel - 1));
    if (forum[0] != '\0') say_message(26, forum);
  }
  if (p->moderates != 0) {
    if (p->moderates == p->channel)
      say_message(27, p->topic);
    else
      say_message(28, static_cast<uint16_t>(p->moderates + 1), p->topic);
  }
  say_message(29);
}
