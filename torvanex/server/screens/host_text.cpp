/*
 * Brings typed text into a form that menus can compare; choice_number expects a word already
 * stripped of blanks, as choice_word returns it.
 */
#include "torvanex/server/screens/host_text.h"

#include <cctype>

namespace torvanex::server {

std::string choice_word(std::string_view raw) {
  std::string out;
  for (char c : raw)
    if (c != ' ' && c != '\t')
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::size_t choice_number(const std::string &word) {
  // Four digits at most keep stoul from overflowing; "0" also gives 0.
  if (word.empty() || word.size() > 4) return 0;
  for (char c : word)
    if (!std::isdigit(static_cast<unsigned char>(c))) return 0;
  return std::stoul(word);
}

}  // namespace torvanex::server
