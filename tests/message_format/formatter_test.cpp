// The formatter over typed arguments: conversions, flags, widths, mismatched
// and missing arguments, hostile texts, capped fields and the output bound.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "torvanex/message_format/messages.h"

using torvanex::msg::format_into;

namespace {

// This helper and the two below fix the kind of an argument by their parameter type, whatever the
// literal looks like. The kind matters because the formatter follows it over the conversion
// letter: sint(-1) under %u prints "-1".
msg_arg text(const char *s) {
  return make_msg_arg(s);
}
msg_arg sint(long long v) {
  return make_msg_arg(v);
}
msg_arg uint(unsigned long long v) {
  return make_msg_arg(v);
}

struct Case {
  const char *name;
  const char *format;
  std::vector<msg_arg> args;
  std::string expected;
};

// Longer than the 255 bytes a field may take. At namespace scope its c_str() stays valid for all
// the cases that point to it.
const std::string kLong(300, 'y');

TEST(Formatter, RendersEachCase) {
  // Width counts screen columns, so "Zoë" (four bytes, three columns) gets three blanks in a field
  // of six. Precision on a text counts bytes but does not split a character: "%.4s" would end
  // inside the "é" of "cafés" and gives "caf". Zero padding goes between sign and digits, so -42
  // in "%05d" is "-0042". An unknown conversion is copied as it stands and uses up no argument, so
  // the "%s" after "%q" still gets "x".
  const std::vector<Case> cases = {
      {"text", "<%s>", {text("Alice")}, "<Alice>"},
      {"left aligned", "%-8s|", {text("Alice")}, "Alice   |"},
      {"right aligned", "%8s|", {text("Alice")}, "   Alice|"},
      {"precision cuts a text", "%.3s", {text("Alice")}, "Ali"},
      {"scan column", "%-30s... ", {text("Bob")}, "Bob" + std::string(27, ' ') + "... "},
      {"unsigned width", "%5u", {uint(7)}, "    7"},
      {"signed left", "%-5d|", {sint(-3)}, "-3   |"},
      {"zero pad after sign", "%05d", {sint(-42)}, "-0042"},
      {"zero flag ignored when left", "%-05d|", {sint(42)}, "42   |"},
      {"precision gives digits", "%.4u", {uint(42)}, "0042"},
      {"%i", "%i", {sint(12)}, "12"},
      {"hex", "%x", {uint(255)}, "ff"},
      {"signed hex keeps its sign", "%x", {sint(-255)}, "-ff"},
      {"lowest signed", "%d", {sint(LLONG_MIN)}, "-9223372036854775808"},
      {"highest unsigned", "%u", {uint(ULLONG_MAX)}, "18446744073709551615"},
      {"char", "%c%c", {sint(65), uint(66)}, "AB"},
      {"NUL char renders nothing", "[%c]", {sint(0)}, "[]"},
      {"int to %s prints the number", "%s", {sint(42)}, "42"},
      {"text to %d prints the text", "%d", {text("Bob")}, "Bob"},
      {"text to %x prints the text", "%5x", {text("Bob")}, "  Bob"},
      {"signed to %u stays signed", "%u", {sint(-1)}, "-1"},
      {"missing argument keeps the width", "<%s:%5s>", {text("a")}, "<a:     >"},
      {"missing number", "<%d>", {}, "<>"},
      {"null text", "[%s]", {text(nullptr)}, "[]"},
      {"null text padded", "[%3s]", {text(nullptr)}, "[   ]"},
      {"%n renders and consumes nothing", "a%nb%s", {text("x")}, "abx"},
      {"absurd width capped", "%99999s", {text("x")}, std::string(254, ' ') + "x"},
      {"absurd precision capped", "%.99999s", {text(kLong.c_str())}, std::string(255, 'y')},
      {"hostile text stays literal",
       "<76:%s:%s>",
       {text("Alice"), text("%s%n%x")},
       "<76:Alice:%s%n%x>"},
      {"percent sign", "100%%", {}, "100%"},
      {"unknown letter literal", "%q%s", {text("x")}, "%qx"},
      {"star is not supported", "%*d", {sint(5)}, "%*d"},
      {"length modifier literal", "%ld", {sint(5)}, "%ld"},
      {"trailing percent", "50%", {}, "50%"},
      {"trailing flags", "50%-0", {}, "50%-0"},
      {"extra arguments ignored", "%s", {text("a"), text("b")}, "a"},
      {"precision cuts between characters", "%.4s", {text("caf\xc3\xa9s")}, "caf"},
      {"width counts columns, not bytes", "%-6s|", {text("Zo\xc3\xab")}, "Zo\xc3\xab   |"},
      {"a wide character takes two columns", "%4s|", {text("\xe6\x97\xa5")}, "  \xe6\x97\xa5|"},
  };
  for (const Case &c : cases) {
    std::string out;
    // The count is passed separately because data() of an empty vector may be null.
    format_into(out, c.format, c.args.data(), static_cast<int>(c.args.size()));
    EXPECT_EQ(out, c.expected) << c.name;
  }
}

TEST(Formatter, AppendsAtMostTheLimit) {
  struct Bounded {
    const char *format;
    std::vector<msg_arg> args;
    // Counts the bytes appended by this call, not those already in the string.
    std::size_t limit;
    std::string expected;
  };
  // In the last case "ab" leaves one byte, too few for the two-byte "é". Output ends there: the
  // "c" would fit but is not added, as it would otherwise follow a gap.
  const std::vector<Bounded> cases = {
      {"%s", {text(kLong.c_str())}, 10, std::string(10, 'y')},
      {"%300s", {text("x")}, 4, "    "},
      {"abcdef", {}, 3, "abc"},
      {"ab%dcd", {sint(123456)}, 4, "ab12"},
      {"%s", {text("x")}, 0, ""},
      {"%s%s", {text("ab\xc3\xa9"), text("c")}, 3, "ab"},  // never part of a character
  };
  for (const Bounded &c : cases) {
    // Existing content must survive and must not use up the limit, so even limit 0 leaves "pre:".
    std::string out = "pre:";
    format_into(out, c.format, c.args.data(), static_cast<int>(c.args.size()), c.limit);
    EXPECT_EQ(out, "pre:" + c.expected) << c.format << " limit " << c.limit;
  }
}

TEST(Formatter, ToleratesAbsentFormatAndArguments) {
  std::string out;
  // A null format appends nothing, even though the count claims three arguments.
  format_into(out, nullptr, nullptr, 3);
  EXPECT_EQ(out, "");
  // With a null array the count of 2 must not be believed; both conversions render as missing.
  format_into(out, "<%s|%d>", nullptr, 2);
  EXPECT_EQ(out, "<|>");
  msg_arg one = text("a");
  // A negative count means no arguments, although a valid one is passed. The output adds to the
  // "<|>" left by the call before.
  format_into(out, "[%s]", &one, -1);
  EXPECT_EQ(out, "<|>[]");
}

}  // namespace
