// The display attributes (colours, bold, ...) that bytes a module sends
// straight to a line leave set on the caller's terminal. A private chat
// colours each side's typing and never turns the colour off; the host puts
// the terminal back to plain before its own text, so notices, prompts and
// the goodbye never come out in a chat's colour.
#pragma once

#include <string>
#include <string_view>

namespace torvanex {

class DisplayAttributes {
 public:
  // Bytes as sent to the line; a sequence may come split over several calls.
  void feed(std::string_view bytes) {
    for (char c : bytes) take(c);
  }
  bool set() const { return !sequences_.empty(); }
  // The sequences that set the attributes again, in order.
  const std::string &sequences() const { return sequences_; }
  void clear() {
    sequences_.clear();
    partial_.clear();
  }

  static constexpr std::string_view kReset = "\x1b[0m";

 private:
  // Longer escape sequences are not attributes anyone sends; they are let go.
  static constexpr std::size_t kLongestSequence = 32;
  static constexpr std::size_t kMostKept = 64;

  void take(char c) {
    if (partial_.empty()) {
      if (c == '\x1b') partial_.push_back(c);
      return;
    }
    partial_.push_back(c);
    if (partial_.size() == 2) {
      if (c != '[') partial_.clear();
      return;
    }
    if (c >= 0x40 && c <= 0x7E) {
      if (c == 'm') select(std::string_view(partial_).substr(2, partial_.size() - 3));
      partial_.clear();
    } else if (partial_.size() > kLongestSequence) {
      partial_.clear();
    }
  }

  // "ESC [ m" and "ESC [ 0 m" end every attribute; "ESC [ 0 ; 32 m" ends
  // them and sets one anew; anything else adds to what is set.
  void select(std::string_view params) {
    std::string_view first = params.substr(0, params.find(';'));
    bool resets = first.find_first_not_of('0') == std::string_view::npos;
    if (resets) sequences_.clear();
    if (resets && first.size() == params.size()) return;
    if (sequences_.size() + partial_.size() > kMostKept) sequences_.clear();
    sequences_ += partial_;
  }

  std::string partial_;    // an escape sequence not yet complete
  std::string sequences_;  // what set the attributes now in force
};

}  // namespace torvanex
