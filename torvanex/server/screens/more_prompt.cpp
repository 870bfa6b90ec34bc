#include "torvanex/server/screens/more_prompt.h"

#include <algorithm>

#include "torvanex/message_format/utf8.h"
#include "torvanex/server/screens/host_text.h"

namespace torvanex::server {

namespace {

// The window's rows a row of text takes once the terminal has wrapped it.
int rows_taken(std::string_view row, int columns) {
  std::size_t width = utf8::width(row);
  return width == 0 ? 1 : static_cast<int>((width + columns - 1) / columns);
}

// Pages of at most `room` rows, each ending where a row does.
std::vector<std::string> pages_of(std::string_view text, int room, int columns) {
  std::vector<std::string> pages(1);
  int used = 0;
  while (!text.empty()) {
    std::size_t end = text.find('\r');
    std::string_view row = text.substr(0, end == std::string_view::npos ? text.size() : end + 1);
    int rows = rows_taken(row.substr(0, row.find('\r')), columns);
    if (used > 0 && used + rows > room) {
      pages.emplace_back();
      used = 0;
    }
    pages.back().append(row);
    used += rows;
    text.remove_prefix(row.size());
  }
  return pages;
}

}  // namespace

void MorePrompt::show(int16_t line, std::string_view text, std::function<void()> then) {
  WindowSize window = host_.window(line);
  std::vector<std::string> pages =
      pages_of(text, std::max(1, window.rows - 1), std::max(1, window.columns));
  if (pages.size() <= 1) {
    host_.tell(line, text);
    then();
    return;
  }
  host_.tell(line, pages[0] + std::string(kPrompt));
  waiting_[line] = {std::move(pages), 1, std::move(then)};
}

// The prompt's row is taken by the next window where the terminal can go
// back to it; otherwise the window follows below.
bool MorePrompt::input(int16_t line, std::string_view raw) {
  auto it = waiting_.find(line);
  if (it == waiting_.end()) return false;
  Waiting &w = it->second;
  std::string up = host_.takes_ansi(line) ? "\x1b[A\x1b[K" : "";
  if (choice_word(raw) != "q" && w.next < w.pages.size()) {
    bool last = w.next + 1 == w.pages.size();
    host_.tell(line, up + w.pages[w.next++] + (last ? "" : std::string(kPrompt)));
    if (!last) return true;
  } else if (!up.empty()) {
    host_.tell(line, up);
  }
  std::function<void()> then = std::move(w.then);
  waiting_.erase(it);
  then();
  return true;
}

}  // namespace torvanex::server
