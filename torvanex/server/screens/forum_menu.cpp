// Forum list and choice. Entering a forum hands the caller to whichever
// module offers the entry hook; when he leaves it, he is back here.
#include "torvanex/server/screens/forum_menu.h"

#include <string>

#include "torvanex/server/screens/host_text.h"

namespace torvanex::server {

namespace {

constexpr std::string_view kPrompt = "Forum number, or Q to go back: ";

}  // namespace

void Forums::show(int16_t line) {
  auto open = host_.forums_for(line);
  std::string text = "\rForums\r";
  for (std::size_t i = 0; i < open.size(); ++i)
    text += "  " + std::to_string(i + 1) + "  " + open[i].second + "\r";
  if (open.empty()) text += "  No forum is open to you.\r";
  text += "  Q  Back to the main menu\r";
  text += kPrompt;
  host_.tell(line, text);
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
  auto open = host_.forums_for(line);
  std::size_t n = choice_number(word);
  if (n < 1 || n > open.size()) {
    host_.tell(line, "There is no such forum here.\r" + std::string(kPrompt));
    return;
  }
  if (!host_.enter_forum(line, open[n - 1].first))
    host_.tell(line, "The forum conference is not running.\r" + std::string(kPrompt));
}

void Forums::line_taken(int16_t line) {
  host_.tell(line, std::string(kPrompt));
}

}  // namespace torvanex::server
