// Cleaning, splitting and scanning completed input lines.
#include "torvanex/core/input_words.h"

#include <cstring>

#include "host/torvanex.h"

namespace torvanex {
namespace {

bool blank(char c) {
  return c == ' ' || c == '\t';
}

bool word_char(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 128;
}

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_at(std::string_view line, size_t at, std::string_view word) {
  for (size_t i = 0; i < word.size(); ++i)
    if (lower(line[at + i]) != lower(word[i])) return false;
  return true;
}

// `c` after `typed` completes a C1 control in UTF-8, whose lead byte 0xC2
// ends `typed`.
bool is_c1_control(std::string_view typed, unsigned char c) {
  return c >= 0x80 && c <= 0x9F && !typed.empty() &&
         static_cast<unsigned char>(typed.back()) == 0xC2;
}

}  // namespace

void erase_last_character(std::string &typed) {
  if (typed.empty()) return;
  auto continuation = [](char ch) { return (static_cast<unsigned char>(ch) & 0xC0) == 0x80; };
  bool tail = continuation(typed.back());
  typed.pop_back();
  if (!tail) return;
  // Back over at most two more continuation bytes to a lead byte; without
  // one the byte was Latin-1 text, a character of its own.
  std::size_t k = typed.size();
  while (k > 0 && typed.size() - k < 2 && continuation(typed[k - 1])) --k;
  if (k > 0 && static_cast<unsigned char>(typed[k - 1]) >= 0xC0) typed.resize(k - 1);
}

std::string clean_input_line(std::string_view raw) {
  std::string line;
  for (char ch : raw) {
    auto c = static_cast<unsigned char>(ch);
    if ((c < 32 && c != '\t') || c == 127) continue;
    if (is_c1_control(line, c)) {
      line.pop_back();
      continue;
    }
    if (line.size() == INPUT_MAX) break;
    line.push_back(ch);
  }
  return line;
}

void parse_input_line(std::string_view line) {
  std::memset(input_text, 0, sizeof input_text);
  word_count = 0;
  size_t out = 0;
  size_t i = 0;
  while (i < line.size() && word_count < WORDS_MAX) {
    while (i < line.size() && blank(line[i])) ++i;
    if (i == line.size()) break;
    word_start[word_count] = input_text + out;
    while (i < line.size() && !blank(line[i]) && out < INPUT_MAX) input_text[out++] = line[i++];
    word_end[word_count] = input_text + out;
    ++word_count;
    ++out;  // the NUL that ends the word, already in place
    if (out > INPUT_MAX) break;
  }
  for (int w = word_count; w < WORDS_MAX; ++w) word_start[w] = word_end[w] = nullptr;
}

bool holds_listed_word(std::string_view line, const std::vector<std::string> &words) {
  for (const std::string &w : words) {
    if (w.empty() || w.size() > line.size()) continue;
    for (size_t at = 0; at + w.size() <= line.size(); ++at) {
      bool starts = at == 0 || !word_char(line[at - 1]);
      bool ends = at + w.size() == line.size() || !word_char(line[at + w.size()]);
      if (starts && ends && same_at(line, at, w)) return true;
    }
  }
  return false;
}

}  // namespace torvanex
