// Whispering one line to one participant of the sender's channel.
// The input handler calls it after the refusals of speaking.
#include "telecon/module/telecon.h"

void whisper_to(char *name, int16_t first_word) {
  int16_t result;
  char *text = split_addressee(name, first_word, SCOPE_MY_CHANNEL, &result);
  if (result == -1) {
    say_message(83, name, "whisper to");
  } else if (result == 0) {
    say_message(81, name);
  } else if (result != 1) {
    say_message(82, name, "whisper");
  } else if (*text == '\0') {
    say_message(80);
  } else {
    compose_message(84, cur_account, text);
    compose_message(17);
    deliver_to_line(other_line);
    say_message(78, other_account);
  }
}
