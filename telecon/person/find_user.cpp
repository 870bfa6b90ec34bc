// Turning typed names into one user: counting users whose name begins with a
// text, and splitting "name text" or "name: text" into addressee and text.
#include "telecon/module/telecon.h"

// Handed back where no text follows the addressee; never written to.
static char no_text[1];

static int in_scope(int16_t line, int16_t scope) {
  const line_status_entry *status = &line_status[line];
  switch (scope) {
    case SCOPE_ANYWHERE:
      return 1;
    case SCOPE_IN_MODULE:
      return status->state == module_state && status->substate == 1;
    case SCOPE_MY_CHANNEL:
      return status->state == module_state && status->substate == 1 &&
             participants[line].channel == cur_participant->channel;
    default:
      return 0;
  }
}

int16_t find_user_by_prefix(const char *text, int16_t scope, int16_t exact) {
  int16_t count = 0;
  int16_t found = 0;
  for (other_line = next_line_in_use(-1); other_line < line_count;
       other_line = next_line_in_use(other_line)) {
    other_status = &line_status[other_line];
    other_account = account_of_line(other_line);
    // The class test comes before the name: a free line's empty name would
    // otherwise match an empty typed text.
    if (in_scope(other_line, scope) && !(other_status->flags & HOST_INVISIBLE) &&
        other_status->line_class >= 4 && is_prefix(text, other_account->name)) {
      if (exact && same_text(text, other_account->name)) return 1;
      count++;
      found = other_line;
    }
  }
  if (count != 1) return count;
  other_line = found;
  other_status = &line_status[found];
  other_account = account_of_line(found);
  return 1;
}

static char *text_from_word(int16_t word) {
  return word < word_count ? word_start[word] : no_text;
}

// Only one user's name begins with the name's first word: take in the
// following words for as long as the name still begins his name.
static char *extend_name(char *name, int16_t first_word) {
  for (int16_t w = first_word + 1; w < word_count; w++) {
    char *end = word_end[w];
    if (end[-1] == ':') {
      end[-1] = '\0';
      if (is_prefix(name, other_account->name)) return text_from_word(w + 1);
      end[-1] = ':';
      return word_start[w];
    }
    *end = '\0';
    int held = is_prefix(name, other_account->name);
    if (w != word_count - 1) *end = ' ';
    if (!held) return word_start[w];
  }
  return no_text;
}

char *split_addressee(char *name, int16_t first_word, int16_t scope, int16_t *result) {
  for (int16_t i = 0; i < word_count; i++) *word_end[i] = '\0';
  *result = find_user_by_prefix(name, scope, 0);

  if (*result == 0) {
    char *end = word_end[first_word];
    char *text = no_text;
    if (end[-1] == ':') {
      end[-1] = '\0';
      *result = find_user_by_prefix(name, scope, 1);
      text = first_word < word_count - 1 ? end + 1 : end;
    }
    restore_input();
    return text;
  }

  if (*result == 1) {
    restore_input();
    return extend_name(name, first_word);
  }

  restore_input();
  char *colon = find_char(name, ':');
  if (!colon) {
    *word_end[first_word] = '\0';
    *result = -1;
    return no_text;
  }
  *colon = '\0';
  // The blank that separates "name:" from the text is dropped; any other
  // character right after the colon already belongs to the text.
  char *text = colon + 1;
  if (*text == ' ') text++;
  *result = find_user_by_prefix(name, scope, 1);
  return text;
}
