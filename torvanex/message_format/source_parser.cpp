// The message source reader: numbered settings and texts, comments, quoted
// and multi-line texts with escapes, every error reported with file, line and entry.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "torvanex/message_format/messages.h"
#include "torvanex/message_format/utf8.h"

namespace torvanex::msg {

std::string Diagnostic::str() const {
  std::string s = file;
  if (line > 0) {
    s += ':';
    s += std::to_string(line);
  }
  s += ": ";
  if (entry != 0) {
    s += "entry ";
    s += std::to_string(entry);
    s += ": ";
  }
  if (warning) s += "warning: ";
  s += message;
  return s;
}

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_word_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}
// Control characters other than the tab never go into a text as typed: they
// would reach callers' screens unseen. Escapes are the way to write them.
bool is_raw_control(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return (u < 32 && c != '\t') || u == 127;
}
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Where `text` stops being UTF-8; npos when it is UTF-8 throughout.
std::size_t not_utf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      ++at;
      continue;
    }
    utf8::Char c = utf8::next(text.substr(at));
    if (c.code < 0) return at;
    at += c.bytes;
  }
  return std::string_view::npos;
}

class Parser {
 public:
  Parser(const std::string &text, const std::string &file, Catalog &out,
         std::vector<Diagnostic> &errors)
      : file_(file), out_(out), errors_(errors) {
    std::string_view all(text);
    if (all.substr(0, 3) == "\xEF\xBB\xBF") all.remove_prefix(3);  // a UTF-8 mark some editors add
    while (!all.empty()) {
      std::size_t end = all.find('\n');
      std::string_view line = all.substr(0, end);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);  // DOS line ends
      lines_.push_back(line);
      if (end == std::string_view::npos) break;
      all.remove_prefix(end + 1);
    }
  }

  bool run() {
    std::size_t before = errors_.size();
    out_ = Catalog{};
    // Every line, a block's too, before what it says.
    bool utf8_throughout = true;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      std::size_t bad = not_utf8(lines_[i]);
      if (bad == std::string_view::npos) continue;
      utf8_throughout = false;
      error(static_cast<int>(i) + 1, 0,
            "not UTF-8 at column " + std::to_string(bad + 1) +
                ": message files are written in UTF-8 (convert one saved in another character "
                "set, for example with iconv -f CP437 -t UTF-8)");
    }
    while (next_ < lines_.size()) {
      line_no_ = static_cast<int>(next_) + 1;
      std::string_view line = lines_[next_++];
      statement(line);
    }
    if (!have_module_) error(0, 0, "no module name: add a line such as  module \"Teleconference\"");
    for (const auto &[number, text] : out_.entries) {
      if (utf8_throughout && not_utf8(text) != std::string_view::npos)
        error(entry_lines_[number], number,
              "the text is not UTF-8: a \\x escape makes no character");
      std::string why;
      if (!check_format(text, why)) error(entry_lines_[number], number, why);
    }
    // Formats are checked once every entry is known; the sysop reads the
    // list from the top of his file down, whatever found each error, with
    // what concerns the whole file last.
    std::stable_sort(errors_.begin() + static_cast<std::ptrdiff_t>(before), errors_.end(),
                     [](const Diagnostic &a, const Diagnostic &b) {
                       auto key = [](const Diagnostic &d) {
                         return d.line == 0 ? INT_MAX : d.line;
                       };
                       return key(a) < key(b);
                     });
    return failures_ == 0;
  }

 private:
  void error(int line, int entry, std::string message) {
    errors_.push_back(Diagnostic{file_, line, entry, std::move(message)});
    ++failures_;
  }
  void warning(int line, int entry, std::string message) {
    errors_.push_back(Diagnostic{file_, line, entry, std::move(message), true});
  }
  void error(std::string message) { error(line_no_, entry_, std::move(message)); }

  static std::string_view skip_blanks(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    return s;
  }
  static std::string_view trim(std::string_view s) {
    s = skip_blanks(s);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
  }
  static bool is_comment_or_end(std::string_view s) {
    s = skip_blanks(s);
    return s.empty() || s.front() == '#' || s.front() == ';';
  }

  void statement(std::string_view line) {
    entry_ = 0;
    std::string_view s = skip_blanks(line);
    if (is_comment_or_end(s)) return;
    if (is_digit(s.front())) {
      entry(s);
      return;
    }
    std::size_t n = 0;
    while (n < s.size() && is_word_char(s[n])) ++n;
    std::string word(s.substr(0, n));
    for (char &c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (word == "module") {
      module(s.substr(n));
      return;
    }
    if (n == 0)
      error("unexpected character at the start of a line: an entry begins with its number");
    else
      error("unknown directive \"" + std::string(s.substr(0, n)) + "\"");
  }

  void module(std::string_view rest) {
    std::string name;
    rest = skip_blanks(rest);
    if (!rest.empty() && rest.front() == '"') {
      if (!quoted_value(rest, name)) return;
    } else {
      std::size_t before = errors_.size();
      name = bare_value(rest);
      if (errors_.size() != before) return;
    }
    if (have_module_) {
      error("the module name is given twice (first at line " + std::to_string(module_line_) + ")");
      return;
    }
    if (name.empty()) {
      error("the module name is empty");
      return;
    }
    if (name.size() > kModuleNameMax) {
      error("the module name is longer than " + std::to_string(kModuleNameMax) + " characters");
      return;
    }
    for (char c : name) {
      if (static_cast<unsigned char>(c) < 32 || c == 127) {
        error("the module name holds a control character");
        return;
      }
    }
    have_module_ = true;
    module_line_ = line_no_;
    out_.module_name = name;
  }

  void entry(std::string_view s) {
    long long number = 0;
    std::size_t n = 0;
    for (; n < s.size() && is_digit(s[n]); ++n)
      if (number <= kLastEntry) number = number * 10 + (s[n] - '0');
    bool in_range = number >= kFirstEntry && number <= kLastEntry;
    // An entry out of range is named by its digits in the message instead.
    entry_ = in_range ? static_cast<int>(number) : 0;
    if (!in_range)
      error("entry number " + std::string(s.substr(0, n)) + " is out of range (" +
            std::to_string(kFirstEntry) + " to " + std::to_string(kLastEntry) + ")");
    int start_line = line_no_;
    std::string text;
    std::string_view rest = skip_blanks(s.substr(n));
    std::optional<Range> within;
    if (!rest.empty() && rest.front() == '(') {
      within = range(rest);
      if (!within) return;
    }
    bool ok;
    if (!rest.empty() && rest.front() == '=') {
      ok = inline_value(rest.substr(1), text);
    } else if (rest.substr(0, 2) == "<<") {
      ok = block_value(rest.substr(2), text);
    } else {
      error("expected \"=\" or \"<<\" after the entry number");
      return;
    }
    if (!ok || !in_range) return;
    auto [it, fresh] = out_.entries.emplace(entry_, std::move(text));
    if (!fresh) {
      error(start_line, entry_,
            "duplicate entry (first defined at line " + std::to_string(entry_lines_[entry_]) + ")");
      return;
    }
    entry_lines_[entry_] = start_line;
    if (within) check_setting(start_line, it->second, *within);
  }

  struct Range {
    long long lo, hi;
  };

  // "(MIN to MAX)" before an entry's "=": the range the module keeps the
  // setting in, so that a value outside it is told here and not only when
  // the host starts. `rest` moves past it.
  std::optional<Range> range(std::string_view &rest) {
    std::size_t close = rest.find(')');
    std::string_view inside = close == std::string_view::npos ? "" : rest.substr(1, close - 1);
    Range r{};
    std::size_t to = inside.find(" to ");
    if (to == std::string_view::npos || !whole_number(trim(inside.substr(0, to)), r.lo) ||
        !whole_number(trim(inside.substr(to + 4)), r.hi)) {
      error("a range is written as (MIN to MAX), both whole numbers, for example (0 to 32767)");
      return std::nullopt;
    }
    if (r.lo > r.hi) {
      error("the range's lowest value " + std::to_string(r.lo) + " is above its highest " +
            std::to_string(r.hi));
      return std::nullopt;
    }
    rest = skip_blanks(rest.substr(close + 1));
    return r;
  }

  // An optional sign and at most 18 digits, so that any value fits.
  static bool whole_number(std::string_view s, long long &value) {
    bool negative = !s.empty() && s.front() == '-';
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) s.remove_prefix(1);
    if (s.empty() || s.size() > 18) return false;
    long long v = 0;
    for (char c : s) {
      if (!is_digit(c)) return false;
      v = v * 10 + (c - '0');
    }
    value = negative ? -v : v;
    return true;
  }

  // Reads the value as the host reads a number setting: blanks and line
  // ends around it allowed, a value past the range brought to its nearer
  // end, anything that is not a number taken as the lowest value.
  void check_setting(int line, const std::string &value, Range r) {
    auto space = [](char c) { return is_blank(c) || c == '\r' || c == '\n'; };
    std::size_t first = 0, last = value.size();
    while (first < last && space(value[first])) ++first;
    while (last > first && space(value[last - 1])) --last;
    std::string shown = value.substr(first, last - first);
    char *end = nullptr;
    long long v = std::strtoll(shown.c_str(), &end, 10);
    if (shown.empty() || space(shown.front()) || *end != '\0') {
      warning(line, entry_,
              "\"" + shown + "\" is not a whole number; " + std::to_string(r.lo) + " is used");
      return;
    }
    if (v >= r.lo && v <= r.hi) return;
    warning(line, entry_,
            shown + " is outside its range " + std::to_string(r.lo) + " to " +
                std::to_string(r.hi) + "; " + std::to_string(v < r.lo ? r.lo : r.hi) + " is used");
  }

  bool inline_value(std::string_view rest, std::string &text) {
    rest = skip_blanks(rest);
    if (is_comment_or_end(rest)) {
      error("missing value (write \"\" for an empty text)");
      return false;
    }
    if (rest.front() != '"') {
      text = bare_value(rest);
      return true;
    }
    return quoted_value(rest, text);
  }

  // A bare value runs to a comment or the end of the line, blanks around it
  // dropped, taken as it stands: no escapes. A control character in it is
  // reported like one typed into a quoted text.
  std::string bare_value(std::string_view rest) {
    std::size_t end = rest.find_first_of("#;");
    std::string value(trim(rest.substr(0, end)));
    for (char c : value) {
      if (is_raw_control(c)) {
        error("a control character stands in the value as typed; write a quoted text with escapes");
        break;
      }
    }
    return value;
  }

  // One or more quoted pieces on the line, joined; only a comment may follow.
  bool quoted_value(std::string_view rest, std::string &text) {
    bool ok = true;
    while (!rest.empty() && rest.front() == '"') {
      rest.remove_prefix(1);
      std::size_t i = 0;
      bool closed = false;
      while (i < rest.size()) {
        if (rest[i] == '"') {
          closed = true;
          break;
        }
        if (!text_char(rest, i, text)) ok = false;
      }
      if (!closed) {
        error(
            "unterminated text: the closing quote is missing (use <<END for a text of "
            "several lines)");
        return false;
      }
      rest = skip_blanks(rest.substr(i + 1));
    }
    if (!is_comment_or_end(rest)) {
      error("unexpected text after the value: \"" + std::string(trim(rest)) + "\"");
      return false;
    }
    return ok;
  }

  // One character of a text at s[i], an escape or the character itself,
  // appended to `text`; false when it is an error (it is still taken).
  bool text_char(std::string_view s, std::size_t &i, std::string &text) {
    char c = s[i];
    if (c == '\\') return escape(s, i, text);
    text += c;
    ++i;
    if (!is_raw_control(c)) return true;
    error("a control character stands in the text as typed; write it as an escape");
    return false;
  }

  // Lines up to one that holds only the tag; each line end becomes "\r",
  // except after a backslash that ends the line.
  bool block_value(std::string_view rest, std::string &text) {
    rest = skip_blanks(rest);
    std::size_t n = 0;
    while (n < rest.size() && is_word_char(rest[n])) ++n;
    if (n == 0) {
      error("expected a tag after \"<<\", for example <<END");
      return false;
    }
    std::string_view tag = rest.substr(0, n);
    if (!is_comment_or_end(rest.substr(n))) {
      error("unexpected text after the tag \"" + std::string(tag) + "\"");
      return false;
    }
    int open_line = line_no_;
    bool ok = true;
    while (next_ < lines_.size()) {
      line_no_ = static_cast<int>(next_) + 1;
      std::string_view body = lines_[next_++];
      if (trim(body) == tag) {
        line_no_ = open_line;
        return ok;
      }
      std::size_t i = 0;
      bool joined = false;
      while (i < body.size()) {
        if (body[i] == '\\' && i + 1 == body.size()) {
          joined = true;
          break;
        }
        if (!text_char(body, i, text)) ok = false;
      }
      if (!joined) text += '\r';
    }
    error(open_line, entry_,
          "unterminated text: no line holding only \"" + std::string(tag) +
              "\" ends the text begun here");
    line_no_ = open_line;
    return false;
  }

  // s[i] is a backslash; appends what the escape stands for and moves i past it.
  bool escape(std::string_view s, std::size_t &i, std::string &text) {
    char c = i + 1 < s.size() ? s[i + 1] : '\0';
    i += 2;
    switch (c) {
      case 'r':
        text += '\r';
        return true;
      case 'n':
        text += '\n';
        return true;
      case 't':
        text += '\t';
        return true;
      case 'e':
        text += '\x1b';
        return true;
      case 'a':
        text += '\a';
        return true;
      case '\\':
        text += '\\';
        return true;
      case '"':
        text += '"';
        return true;
      case 'x': {
        int hi = i < s.size() ? hex_value(s[i]) : -1;
        int lo = i + 1 < s.size() ? hex_value(s[i + 1]) : -1;
        if (hi < 0 || lo < 0) {
          error("bad escape \"\\x\": two hex digits must follow");
          return false;
        }
        i += 2;
        if (hi == 0 && lo == 0) {
          error("bad escape \"\\x00\": a text cannot hold a NUL character");
          return false;
        }
        text += static_cast<char>(hi * 16 + lo);
        return true;
      }
      default:
        if (c == '\0') {
          error("bad escape: a backslash ends the text");
          i -= 1;
        } else {
          error(std::string("bad escape \"\\") + c +
                "\" (known: \\r \\n \\t \\e \\a \\\\ \\\" \\xHH)");
        }
        return false;
    }
  }

  const std::string &file_;
  Catalog &out_;
  std::vector<Diagnostic> &errors_;
  std::vector<std::string_view> lines_;
  std::size_t next_ = 0;
  int line_no_ = 0;
  int entry_ = 0;
  bool have_module_ = false;
  int module_line_ = 0;
  std::map<int, int> entry_lines_;
  int failures_ = 0;
};

}  // namespace

bool parse_source(const std::string &text, const std::string &file_name, Catalog &out,
                  std::vector<Diagnostic> &errors) {
  return Parser(text, file_name, out, errors).run();
}

}  // namespace torvanex::msg
