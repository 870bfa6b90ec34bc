// Cleaning, splitting and scanning completed input lines.
#include "torvanex/core/input_words.h"

#include <algorithm>
#include <cstring>

#include "host/torvanex.h"
#include "torvanex/core/utf8_text.h"

namespace torvanex {
namespace {

bool blank(char c) {
  return c == ' ' || c == '\t';
}

// Takes an unsigned char so that bytes from 128 up, negative where char is signed, still count as
// part of a word.
bool word_char(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 128;
}

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The caller must make sure that `word` fits in `line` from `at` on; there is no length check
// here.
bool same_at(std::string_view line, size_t at, std::string_view word) {
  for (size_t i = 0; i < word.size(); ++i)
    if (lower(line[at + i]) != lower(word[i])) return false;
  return true;
}

bool plain_typing(char c) {
  return (c >= 0x20 && c < 0x7F) || c == '\t';
}

}  // namespace

// Runs of plain ASCII, nearly every line whole, are copied at once.
void clean_input_line(std::string_view raw, std::string &line) {
  line.clear();
  while (!raw.empty()) {
    std::size_t run = 0;
    while (run < raw.size() && plain_typing(raw[run])) ++run;
    if (run > 0) {
      // Cannot wrap below zero: both appends keep the line within INPUT_MAX.
      std::size_t room = INPUT_MAX - line.size();
      line.append(raw.substr(0, std::min(run, room)));
      if (run > room) return;
      raw.remove_prefix(run);
      continue;
    }
    Utf8Char ch = decode_utf8(raw);
    std::string_view bytes = raw.substr(0, ch.size);
    raw.remove_prefix(ch.size);
    if (ch.code < 0)
      bytes = kReplacement;
    else if ((ch.code < 32 && ch.code != '\t') || (ch.code >= 0x7F && ch.code <= 0x9F))
      continue;
    // Ends the line instead of skipping the character: with one byte left, a two-byte letter stops
    // it even if a plain "a" follows.
    if (line.size() + bytes.size() > INPUT_MAX) return;
    line.append(bytes);
  }
}

// Words are packed with one NUL between them, however many blanks were typed: "go  north" gives
// starts at offsets 0 and 3, ends at 2 and 8, and word_count 2.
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
  // Clears pointers left by an earlier line with more words.
  for (int w = word_count; w < WORDS_MAX; ++w) word_start[w] = word_end[w] = nullptr;
}

bool holds_listed_word(std::string_view line, const std::vector<std::string> &words) {
  for (const std::string &w : words) {
    // An empty entry would otherwise match at a blank or in an empty line.
    if (w.empty() || w.size() > line.size()) continue;
    for (size_t at = 0; at + w.size() <= line.size(); ++at) {
      // For "cat" in "concat cat", offset 3 fails because "n" precedes it; offset 7 matches.
      bool starts = at == 0 || !word_char(line[at - 1]);
      bool ends = at + w.size() == line.size() || !word_char(line[at + w.size()]);
      if (starts && ends && same_at(line, at, w)) return true;
    }
  }
  return false;
}

}  // namespace torvanex
