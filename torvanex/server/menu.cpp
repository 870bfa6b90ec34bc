// The main menu's texts and choices. Host modules write their own texts, so
// nothing here depends on which message file a module left selected.
#include "torvanex/server/menu.h"

#include <cctype>
#include <string>

#include "host/torvanex.h"

namespace torvanex::server {

namespace {

// Shows a numbered list of host modules and turns each line typed there into a move: into a
// module, back to the menu, or off the host. show numbers choices_ from 1 and input looks the
// number up in the same list, so the two agree only while its order stays the same.
constexpr std::string_view kPrompt = "Main menu, your choice: ";

void say(int16_t line, const std::string &text) {
  make_line_current(line);
  say_format("%s", text.c_str());
  flush_output(line);
}

std::string lower_trimmed(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c != ' ' && c != '\t')
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

void MainMenu::show(int16_t line) {
  std::string text = "\rMain menu\r";
  for (std::size_t i = 0; i < choices_.size(); ++i) {
    const module_record *m = module_table[choices_[i]];
    text += "  " + std::to_string(i + 1) + "  " + (m ? m->description : "?") + "\r";
  }
  text += "  G  Goodbye (log off)\r";
  text += "Type /p NAME TEXT to page someone, /# to see who is on.\r";
  text += kPrompt;
  say(line, text);
}

void MainMenu::enter(int16_t line) {
  show(line);
}

void MainMenu::input(int16_t line, std::string_view raw) {
  std::string word = lower_trimmed(raw);
  if (word.empty()) {
    say(line, std::string(kPrompt));
    return;
  }
  if (word == "g" || word == "bye" || word == "logoff" || word == "goodbye") {
    say(line, "Goodbye. Call again soon!\r");
    host_.request_hangup(line);
    return;
  }
  if (word == "?" || word == "help" || word == "m" || word == "menu") {
    show(line);
    return;
  }
  bool digits = word.size() <= 4;
  for (char c : word) digits = digits && std::isdigit(static_cast<unsigned char>(c));
  if (digits) {
    std::size_t n = std::stoul(word);
    if (n >= 1 && n <= choices_.size()) {
      host_.enter(line, choices_[n - 1]);
      return;
    }
  }
  say(line, "Please choose a number from the menu, or G to log off.\r" + std::string(kPrompt));
}

void MainMenu::line_taken(int16_t line) {
  say(line, std::string(kPrompt));
}

}  // namespace torvanex::server
