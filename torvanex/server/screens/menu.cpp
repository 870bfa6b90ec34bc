// The main menu's texts and choices. Host modules write their own texts, so
// nothing here depends on which message file a module left selected.
#include "torvanex/server/screens/menu.h"

#include <string>

#include "torvanex/server/screens/host_text.h"

namespace torvanex::server {

namespace {

constexpr std::string_view kPrompt = "Main menu, your choice: ";

}  // namespace

// The number shown is the place in choices_ plus one, which input() takes off again, so the two
// must change together.
void MainMenu::show(int16_t line) {
  std::string text = "\rMain menu\r";
  for (std::size_t i = 0; i < choices_.size(); ++i) {
    std::string what = host_.module_description(choices_[i]);
    // A module with an empty description shows as "?" but keeps its number, so those after it
    // still match.
    text += "  " + std::to_string(i + 1) + "  " + (what.empty() ? "?" : what) + "\r";
  }
  if (charsets_) text += charsets_->menu_entry(line);
  text += "  G  Goodbye (log off)\r";
  text += "Type /p NAME TEXT to page someone, /# to see who is on.\r";
  text += kPrompt;
  host_.tell(line, text);
}

void MainMenu::enter(int16_t line) {
  show(line);
}

void MainMenu::input(int16_t line, std::string_view raw) {
  // While a farewell waits at its "more" prompt, the line typed answers that prompt and is not a
  // menu choice.
  if (more_ && more_->input(line, raw)) return;
  std::string word = choice_word(raw);
  if (word.empty()) {
    host_.tell(line, std::string(kPrompt));
    return;
  }
  if (word == "g" || word == "bye" || word == "logoff" || word == "goodbye") {
    std::string farewell = welcome_ ? welcome_->farewell(line) : "Goodbye. Call again soon!\r";
    if (!more_) {
      host_.tell(line, farewell);
      host_.request_hangup(line);
      return;
    }
    // Hanging up is left to the callback, so the line stays open until the last window is out or Q
    // skips the rest.
    more_->show(line, farewell, [this, line] { host_.request_hangup(line); });
    return;
  }
  if (charsets_ && (word == "c" || word == "charset")) {
    charsets_->toggle(line);
    host_.tell(line, std::string(kPrompt));
    return;
  }
  if (word == "?" || word == "help" || word == "m" || word == "menu") {
    show(line);
    return;
  }
  std::size_t n = choice_number(word);
  // Zero must be refused before n - 1 is taken; with three choices, 1 to 3 reach choices_[0] to
  // choices_[2].
  if (n >= 1 && n <= choices_.size()) {
    host_.enter(line, choices_[n - 1]);
    return;
  }
  host_.tell(line,
             "Please choose a number from the menu, or G to log off.\r" + std::string(kPrompt));
}

void MainMenu::hangup(int16_t line) {
  // Drops a farewell still waiting, whose callback would otherwise hang up whoever typed next on
  // this line.
  if (more_) more_->hangup(line);
}

void MainMenu::line_taken(int16_t line) {
  host_.tell(line, std::string(kPrompt));
}

}  // namespace torvanex::server
