// Forum list and choice. Entering a forum hands the caller to whichever
// module offers the entry hook; when he leaves it, he is back here.
#include "torvanex/server/forums.h"

#include <string>

#include "host/fostir.h"
#include "host/torvanex.h"
#include "torvanex/server/host_text.h"

namespace torvanex::server {

namespace {

constexpr std::string_view kPrompt = "Forum number, or Q to go back: ";

}  // namespace

std::vector<int16_t> Forums::open_to(int16_t line) const {
  make_line_current(line);
  std::vector<int16_t> out;
  for (int16_t i = 0; i < 32767 && forum_name(i)[0] != '\0'; ++i)
    if (forum_access(i)) out.push_back(i);
  return out;
}

void Forums::show(int16_t line) {
  std::vector<int16_t> open = open_to(line);
  std::string text = "\rForums\r";
  for (std::size_t i = 0; i < open.size(); ++i)
    text += "  " + std::to_string(i + 1) + "  " + forum_name(open[i]) + "\r";
  if (open.empty()) text += "  No forum is open to you.\r";
  text += "  Q  Back to the main menu\r";
  text += kPrompt;
  say_to(line, text);
}

void Forums::enter(int16_t line) {
  show(line);
}

void Forums::input(int16_t line, std::string_view raw) {
  std::string word = choice_word(raw);
  if (word == "q" || word == "x" || word == "exit") {
    host_.enter(line, menu_state_);
    return;
  }
  if (word.empty() || word == "?") {
    show(line);
    return;
  }
  std::vector<int16_t> open = open_to(line);
  std::size_t n = choice_number(word);
  if (n < 1 || n > open.size()) {
    say_to(line, "There is no such forum here.\r" + std::string(kPrompt));
    return;
  }
  if (!enter_channel_hook) {
    say_to(line, "The forum conference is not running.\r" + std::string(kPrompt));
    return;
  }
  make_line_current(line);
  enter_channel_hook(open[n - 1]);
}

void Forums::line_taken(int16_t line) {
  say_to(line, std::string(kPrompt));
}

}  // namespace torvanex::server
