#include "torvanex/server/host_text.h"

#include <cctype>

#include "host/torvanex.h"

namespace torvanex::server {

// In pieces well below the formatter's bound on one call, so a long menu or
// forum list arrives whole.
void say_to(int16_t line, const std::string &text) {
  constexpr std::size_t kPiece = 1024;
  make_line_current(line);
  for (std::size_t at = 0; at < text.size(); at += kPiece)
    say_format("%s", text.substr(at, kPiece).c_str());
  flush_output(line);
}

std::string choice_word(std::string_view raw) {
  std::string out;
  for (char c : raw)
    if (c != ' ' && c != '\t')
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::size_t choice_number(const std::string &word) {
  // The length cap keeps std::stoul from throwing on overflow; "0012" gives 12, while "0" looks
  // like no number.
  if (word.empty() || word.size() > 4) return 0;
  for (char c : word)
    if (!std::isdigit(static_cast<unsigned char>(c))) return 0;
  return std::stoul(word);
}

}  // namespace torvanex::server
