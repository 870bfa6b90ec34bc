// The completed input line: cleaning what a caller typed, splitting it into
// the host's word globals, and spotting listed words.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace torvanex {

// Control characters (a tab excepted, which counts as a blank), including
// the UTF-8 forms of U+0080 to U+009F (C2 80 to C2 9F), never enter an input
// line; what is left is cut to INPUT_MAX characters. Other bytes from 128 up
// (UTF-8 and Latin-1 text) stay.
std::string clean_input_line(std::string_view raw);

// Backspace: the last character of `typed`, a whole UTF-8 sequence when it
// ends in one, else the last byte.
void erase_last_character(std::string &typed);

// Fills input_text, word_count, word_start and word_end from a cleaned line.
void parse_input_line(std::string_view line);

// True when one of `words` stands in `line` as a whole word, letter case
// ignored. Letters, digits and bytes from 128 up make up words.
bool holds_listed_word(std::string_view line, const std::vector<std::string> &words);

}  // namespace torvanex
