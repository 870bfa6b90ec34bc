// The completed input line: cleaning what a caller typed, splitting it into
// the host's word globals, and spotting listed words.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace torvanex {

// What a caller typed, made fit for everybody's screen: control characters
// (a tab excepted, which counts as a blank) and C1 controls (U+0080 to
// U+009F) left out, bytes that are not UTF-8 replaced by U+FFFD, cut to
// INPUT_MAX bytes at a character's end.
// Written into `line`, whose buffer is reused.
void clean_input_line(std::string_view raw, std::string &line);

// Fills input_text, word_count, word_start and word_end from a cleaned line.
void parse_input_line(std::string_view line);

// True when one of `words` stands in `line` as a whole word, letter case
// ignored. Letters, digits and bytes from 128 up make up words.
bool holds_listed_word(std::string_view line, const std::vector<std::string> &words);

}  // namespace torvanex
