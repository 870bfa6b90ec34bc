// The two message files shipped with the system: both compile, and each holds
// exactly the numbers the teleconference reads, texts fitting their arguments.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/temp_dir.h"
#include "torvanex/message_format/messages.h"
#include "torvanex/message_format/utf8.h"

namespace fs = std::filesystem;
using torvanex::msg::Catalog;
using torvanex::msg::Diagnostic;

namespace {

// Every text the module says, with its arguments in order: s a text or
// name, u an unsigned number (channels), d a signed number (counts, minutes).
const std::map<int, std::string> kTexts = {
    {16, ""},   {17, ""},   {18, ""},    {19, "s"},  {20, "u"},   {21, "su"}, {22, "ssu"},
    {24, "su"}, {25, "ss"}, {26, "s"},   {27, "s"},  {28, "us"},  {29, ""},   {30, "s"},
    {31, ""},   {32, ""},   {33, "d"},   {34, ""},   {35, "d"},   {36, "s"},  {37, "s"},
    {38, "sd"}, {39, "ss"}, {40, "sss"}, {41, "s"},  {42, "s"},   {43, "s"},  {44, ""},
    {45, ""},   {46, ""},   {47, "s"},   {48, "s"},  {49, ""},    {50, "s"},  {51, "s"},
    {52, ""},   {53, ""},   {54, "s"},   {55, ""},   {56, "s"},   {57, "ss"}, {58, "s"},
    {59, ""},   {60, "u"},  {61, "s"},   {62, "ss"}, {63, ""},    {64, ""},   {65, ""},
    {66, "u"},  {67, ""},   {68, ""},    {69, ""},   {70, ""},    {71, ""},   {72, "u"},
    {73, ""},   {74, "s"},  {75, "s"},   {76, "ss"}, {77, ""},    {78, "s"},  {79, "d"},
    {80, ""},   {81, "s"},  {82, "ss"},  {83, "ss"}, {84, "ss"},  {85, ""},   {86, ""},
    {87, "s"},  {88, "s"},  {89, ""},    {90, "sd"}, {91, "sss"}, {92, "s"},  {93, "s"},
    {94, "s"},  {95, "s"},  {96, ""},    {97, ""},   {98, ""},
};
// Numbers read as settings; none of them is in kTexts. Entry 23 is the odd one out: it is a text
// with one %s, not a plain value.
const std::set<int> kSettings = {1, 2, 3, 6, 7, 9, 10, 11, 12, 13, 14, 23};

std::set<int> numbers_used() {
  std::set<int> all = kSettings;
  for (const auto &[n, args] : kTexts) all.insert(n);
  return all;
}

// Reads one shipped file and records a test failure for each diagnostic, so a mere warning fails
// the test too. It uses EXPECT and not ASSERT because a fatal assertion can only stand in a
// function returning void.
Catalog parse(const std::string &name) {
  fs::path p = fs::path(TORVANEX_MESSAGES_DIR) / name;
  std::ifstream in(p, std::ios::binary);
  EXPECT_TRUE(in) << p;
  std::ostringstream s;
  s << in.rdbuf();
  Catalog cat;
  std::vector<Diagnostic> errors;
  bool ok = torvanex::msg::parse_source(s.str(), name, cat, errors);
  EXPECT_TRUE(ok) << name;
  for (const Diagnostic &d : errors) ADD_FAILURE() << d.str();
  return cat;
}

std::set<int> numbers_of(const Catalog &cat) {
  std::set<int> n;
  for (const auto &[number, text] : cat.entries) n.insert(number);
  return n;
}

// The argument kinds a format's conversions take, in order: 's' for %s,
// 'n' for the number conversions.
std::string conversions(const std::string &format) {
  std::string kinds;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    // Skips flags, width and precision to reach the conversion letter: "%-30s... %5u" gives "sn".
    std::size_t j = format.find_first_not_of("-0123456789.", i + 1);
    if (j == std::string::npos) break;
    if (format[j] == 's') kinds += 's';
    if (std::string("diucx").find(format[j]) != std::string::npos) kinds += 'n';
    // Continues after the letter. For "%%" this passes over the second sign, so "%%s" is not taken
    // for a conversion.
    i = j;
  }
  return kinds;
}
// Brings the letters of kTexts to the form conversions() returns: "sd" becomes "sn". Signed and
// unsigned count alike, since the formatter follows the argument's own kind.
std::string as_kinds(const std::string &args) {
  std::string k;
  for (char a : args) k += a == 's' ? 's' : 'n';
  return k;
}

TEST(TestMessageFile, HoldsEveryNumberNamingItself) {
  Catalog cat = parse("test.mdf");
  EXPECT_EQ(cat.module_name, "Teleconference");
  // Has to come before the lookups below, because operator[] adds an empty entry for a missing
  // number and would hide the gap. Comparing sets also catches numbers that nothing uses.
  EXPECT_EQ(numbers_of(cat), numbers_used());
  for (const auto &[n, args] : kTexts) {
    // Each test text names its own number and shows its arguments: entry 22 with "ssu" must read
    // "<22:%s:%s:%u>", and entry 16 without arguments "<16>".
    std::string expected = "<" + std::to_string(n);
    for (char a : args) expected += std::string(":%") + a;
    expected += ">";
    EXPECT_EQ(cat.entries[n], expected) << "entry " << n;
  }
  const std::map<int, std::string> settings = {
      {1, "5"},   {2, "NO"},  {3, "NO"}, {6, "1000"}, {7, "65535"}, {9, "100"},
      {10, "60"}, {11, "60"}, {12, "1"}, {13, "440"}, {14, "ON"},   {23, "<23:%s>"},
  };
  for (const auto &[n, value] : settings) EXPECT_EQ(cat.entries[n], value) << "setting " << n;
}

TEST(ShippedMessageFile, HoldsEveryNumberWithFittingTexts) {
  Catalog cat = parse("ZEMTOK.MDF");
  EXPECT_EQ(cat.module_name, "Teleconference");
  EXPECT_EQ(numbers_of(cat), numbers_used());
  for (const auto &[n, args] : kTexts) {
    const std::string &text = cat.entries[n];
    // Checks kind and order together: a text that swaps a name and a count fails even though the
    // number of conversions is right.
    EXPECT_EQ(conversions(text), as_kinds(args)) << "entry " << n << ": " << text;
    // Entry 17 alone may end without a carriage return.
    if (n != 17) {
      EXPECT_TRUE(!text.empty() && text.back() == '\r') << "entry " << n;
    }
  }
  // Announcements stay one line, whatever leads them in.
  for (int n : {19, 30, 74, 75, 87, 93, 94, 95}) {
    const std::string &text = cat.entries[n];
    // Passes over leading carriage returns; the next one found must then be the last character. In
    // "\r%s is here\r" the search starts at 1 and finds 11, which is size - 1.
    std::size_t inner = text.find_first_not_of('\r');
    EXPECT_EQ(text.find('\r', inner), text.size() - 1) << "entry " << n;
  }
}

// With a name of 20 letters first, shorter words after it (a command, a
// pronoun, a forum), the biggest channel number and a two-digit count in
// place, every line of every text fits an 80 x 24 screen, the help with room
// for what stood above it. Spoken lines and pages of any length are left to
// the host's wrapping.
TEST(ShippedMessageFile, TextsFitAnEightyByTwentyFourScreen) {
  Catalog cat = parse("ZEMTOK.MDF");
  for (const auto &[n, args] : kTexts) {
    std::vector<msg_arg> values;
    // The long name goes in only while no value stands before it. Entry 28 takes "us", so its
    // number comes first and its text argument is "Chess".
    for (char a : args)
      values.push_back(a == 'u'         ? make_msg_arg(65535u)
                       : a == 'd'       ? make_msg_arg(99)
                       : values.empty() ? make_msg_arg("Alexandrina Smithson")
                                        : make_msg_arg("Chess"));
    std::string text;
    torvanex::msg::format_into(text, cat.entries[n].c_str(), values.data(),
                               static_cast<int>(values.size()));
    std::istringstream lines(text);
    int count = 0;
    // Splits at carriage returns. The one that ends the text does not open another line: "a\rb\r"
    // counts as 2.
    for (std::string line; std::getline(lines, line, '\r'); ++count)
      EXPECT_LE(torvanex::utf8::width(line), 80u) << "entry " << n << ": " << line;
    // Leaves 8 of the 24 rows for what is already on the screen.
    EXPECT_LE(count, 16) << "entry " << n;
  }
}

TEST(ShippedMessageFile, SettingsLieInTheirRanges) {
  Catalog cat = parse("ZEMTOK.MDF");
  // Number, lowest and highest value. These are checked here in code, apart from any range written
  // in the source file itself.
  const std::vector<std::tuple<int, long, long>> ranges = {
      {1, -32767, 32767}, {6, 0, 32767},  {7, 1, 65535}, {9, 1, 32767},
      {10, 0, 32767},     {11, 0, 32767}, {12, 1, 255},  {13, 1, 2000},
  };
  for (const auto &[n, low, high] : ranges) {
    const std::string &value = cat.entries[n];
    std::size_t used = 0;
    long v = std::stol(value, &used);
    // stol stops at the first character that is not part of the number, so the whole value must
    // have been used: "5x" would give 5 with used 1 against a size of 2.
    EXPECT_EQ(used, value.size()) << "setting " << n;
    EXPECT_GE(v, low) << "setting " << n;
    EXPECT_LE(v, high) << "setting " << n;
  }
  for (int n : {2, 3}) EXPECT_TRUE(cat.entries[n] == "YES" || cat.entries[n] == "NO") << n;
  EXPECT_TRUE(cat.entries[14] == "ON" || cat.entries[14] == "OFF" || cat.entries[14] == "OK");
  EXPECT_EQ(conversions(cat.entries[23]), "s");
}

TEST(ShippedMessageFile, ScanHeadingMatchesTheScanColumns) {
  Catalog cat = parse("ZEMTOK.MDF");
  std::string out;
  msg_arg name = make_msg_arg("Alice");
  // Builds a sample scan line in steps, each call appending to out. The name field and dots take
  // 34 columns, so the channel field starts at offset 34 and the topic at 34 + 5 + 7 = 46.
  torvanex::msg::format_into(out, "%-30s... ", &name, 1);
  msg_arg channel = make_msg_arg(3u);
  torvanex::msg::format_into(out, "%5u", &channel, 1);
  out += "       Topic";
  // Only the first line of entry 64 is the heading.
  const std::string heading = cat.entries[64].substr(0, cat.entries[64].find('\r'));
  // "Chan." is five wide like the %5u field, so the two must start at the same offset. The search
  // text "    3" is the whole field, blanks included.
  EXPECT_EQ(heading.find("Chan."), out.find("    3"));
  EXPECT_EQ(heading.find("Topic"), out.find("Topic"));
}

TEST(ShippedMessageFile, BothFilesCompileAndLoad) {
  TempDir temp("msgship");
  const fs::path &dir = temp.path();
  for (const char *name : {"ZEMTOK.MDF", "test.mdf"}) {
    std::vector<Diagnostic> errors;
    // Both rounds use the same output name, so the second compile also has to replace the first
    // file's output.
    fs::path out = dir / "out.mcv";
    EXPECT_TRUE(torvanex::msg::compile_file(fs::path(TORVANEX_MESSAGES_DIR) / name, out, errors))
        << name << (errors.empty() ? "" : ": " + errors[0].str());
    Catalog loaded;
    std::string why;
    EXPECT_TRUE(torvanex::msg::load_compiled(out, loaded, why)) << why;
    // Compares what came back from disk with a fresh parse of the source, so a text changed in
    // writing or loading is noticed.
    EXPECT_EQ(loaded.entries, parse(name).entries) << name;
  }
  fs::remove_all(dir);
}

}  // namespace
