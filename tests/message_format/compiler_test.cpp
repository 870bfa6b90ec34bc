// The message source reader and the compile step: accepted forms, every kind
// of source error with its place, and the output file left alone on failure.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "torvanex/message_format/messages.h"

namespace fs = std::filesystem;
using torvanex::msg::Catalog;
using torvanex::msg::Diagnostic;
using torvanex::msg::parse_source;

namespace {

// One accepted source and the single entry to look up in it. A source may define others: the DOS
// case also sets entry 5, but only 18 is compared.
struct Good {
  const char *name;
  std::string source;  // after the module line
  int number;
  std::string expected;
};

TEST(MessageSource, ReadsEachFormOfEntry) {
  // Expected texts are as stored, with escapes resolved. Each block line ends in a carriage return
  // in place of its newline, so two lines give "line one\r  line two\r"; a backslash at the line's
  // end leaves the return out and joins the next line. Bare values lose trailing blanks and
  // comments, while quoted ones keep blanks, ';' and '#'.
  const std::vector<Good> cases = {
      {"bare setting", "6 = 32767\n", 6, "32767"},
      {"bare value with comment", "2 = NO    ; yes or no\n", 2, "NO"},
      {"bare value with hash comment", "14 = OFF # mode\n", 14, "OFF"},
      {"bare value keeps inner blanks", "5 = two words  \n", 5, "two words"},
      {"quoted with escapes",
       R"(5 = "a\rb\nc\td\ee\af\\g\"h\x41\x7f")"
       "\n",
       5,
       "a\rb\nc\td\x1b"
       "e\af\\g\"hA\x7f"},
      {"quoted keeps blanks and semicolons", "5 = \"  x; y # z \"  ; comment\n", 5, "  x; y # z "},
      {"quoted pieces join", "5 = \"ab\" \"cd\"\n", 5, "abcd"},
      {"empty text", "5 = \"\"\n", 5, ""},
      {"tab typed in a text", "5 = \"a\tb\"\n", 5, "a\tb"},
      {"block", "18 <<END\nline one\n  line two\nEND\n", 18, "line one\r  line two\r"},
      {"block keeps comment lines and escapes", "18 <<X\n# not a comment\n\\e[1mbold\nX\n", 18,
       "# not a comment\r\x1b[1mbold\r"},
      {"block backslash joins lines", "18 <<END\nno line end \\\nhere\nEND\n", 18,
       "no line end here\r"},
      {"block ending in a joined line", "64 <<END\nprompt: \\\nEND\n", 64, "prompt: "},
      {"block terminator may be indented", "18 <<END\nx\n   END  \n", 18, "x\r"},
      {"empty block", "18 <<END\nEND\n", 18, ""},
      {"DOS line ends", "5 = \"x\"\r\n18 <<END\r\na\r\nEND\r\n", 18, "a\r"},
      {"format conversions", "19 = \"%-30s %5u %05d %.3s %% %c %x %i\"\n", 19,
       "%-30s %5u %05d %.3s %% %c %x %i"},
      {"leading zeros in the number", "007 = x\n", 7, "x"},
      {"highest number", "32767 = x\n", 32767, "x"},
      {"setting with its range", "6 (0 to 32767) = 99\n", 6, "99"},
      {"range of negative numbers", "1 ( -5 to -1 ) = -3\n", 1, "-3"},
  };
  for (const Good &c : cases) {
    Catalog cat;
    std::vector<Diagnostic> errors;
    bool ok = parse_source("module \"Teleconference\"\n" + c.source, "t.mdf", cat, errors);
    ASSERT_TRUE(ok) << c.name << ": " << (errors.empty() ? "" : errors[0].str());
    EXPECT_EQ(cat.module_name, "Teleconference") << c.name;
    // Must come before at(), which throws when the number is absent.
    ASSERT_TRUE(cat.entries.count(c.number)) << c.name;
    EXPECT_EQ(cat.entries.at(c.number), c.expected) << c.name;
  }
}

TEST(MessageSource, ModuleNameForms) {
  // The keyword is accepted in capitals, a bare name keeps its inner blank, and a leading byte
  // order mark is skipped. The last name has 24 characters, the longest allowed; the 25-character
  // one is among the rejected sources below.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"module \"Teleconference\"   ; shown by the host\n", "Teleconference"},
      {"MODULE Chat Rooms\n", "Chat Rooms"},
      {"\xEF\xBB\xBFmodule \"With mark\"\n", "With mark"},
      {"# comment first\n\n  module \"123456789012345678901234\"\n", "123456789012345678901234"},
  };
  for (const auto &[source, name] : cases) {
    Catalog cat;
    std::vector<Diagnostic> errors;
    ASSERT_TRUE(parse_source(source, "t.mdf", cat, errors)) << source;
    EXPECT_EQ(cat.module_name, name);
  }
}

struct Bad {
  const char *name;
  std::string source;
  // Counted from 1 over the whole source; 0 when the error belongs to the file as a whole, as with
  // a missing module name.
  int line;
  // 0 when the error is not tied to a valid entry number, as for a directive, a number out of
  // range or a line that is not UTF-8.
  int entry;
  const char *says;
};

TEST(MessageSource, RejectsEachErrorWithItsPlace) {
  const std::string m = "module \"T\"\n";
  const std::vector<Bad> cases = {
      {"duplicate entry", m + "5 = a\n5 = b\n", 3, 5, "duplicate entry (first defined at line 2)"},
      {"duplicate block entry", m + "5 = a\n5 <<END\nb\nEND\n", 3, 5, "duplicate"},
      {"number zero", m + "0 = a\n", 2, 0, "entry number 0 is out of range"},
      {"number too high", m + "32768 = a\n", 2, 0, "entry number 32768 is out of range"},
      {"huge number", m + "999999999999999999999 = a\n", 2, 0, "999999999999999999999"},
      {"unterminated text", m + "7 = \"abc\n", 2, 7, "unterminated text"},
      {"quote escaped at the end", m + "7 = \"abc\\\"\n", 2, 7, "unterminated text"},
      {"unterminated block", m + "4 = a\n18 <<END\nabc\nEN\n", 3, 18,
       "no line holding only \"END\""},
      {"bad escape", m + "\n9 = \"a\\qb\"\n", 3, 9, "bad escape \"\\q\""},
      {"bad escape in a block", m + "18 <<END\nok\nbad \\z\nEND\n", 4, 18, "bad escape \"\\z\""},
      {"short hex escape", m + "9 = \"\\x4\"\n", 2, 9, "two hex digits"},
      {"NUL escape", m + "9 = \"a\\x00\"\n", 2, 9, "NUL"},
      {"a line not UTF-8", m + "\n9 = \"caf\xe9\"\n", 3, 0, "not UTF-8 at column 9"},
      {"CP437 in a block", m + "18 <<END\nok\n\xc9\xcd\xbb\nEND\n", 4, 0, "not UTF-8 at column 1"},
      {"an escape that makes no character", m + "9 = \"\\xe9\"\n", 2, 9, "the text is not UTF-8"},
      {"raw control character", m + "9 = \"a\x1b[2Jb\"\n", 2, 9, "control character"},
      {"raw control character in a bare value", m + "9 = a\x1b[2J\n", 2, 9, "control character"},
      {"raw NUL in a bare value", m + std::string("9 = a\0b\n", 8), 2, 9, "control character"},
      {"unknown directive", m + "include \"other.mdf\"\n", 2, 0, "unknown directive \"include\""},
      {"stray character", m + "= 5\n", 2, 0, "unexpected character"},
      {"missing module name", "5 = a\n", 0, 0, "no module name"},
      {"module name twice", m + "module \"U\"\n", 2, 0, "given twice"},
      {"module name too long", "module \"1234567890123456789012345\"\n", 1, 0, "longer than 24"},
      {"empty module name", "module \"\"\n", 1, 0, "empty"},
      {"missing value", m + "6 =\n", 2, 6, "missing value"},
      {"missing equals", m + "6 \"a\"\n", 2, 6, "expected \"=\" or \"<<\""},
      {"text after the value", m + "6 = \"a\" b\n", 2, 6, "unexpected text after the value"},
      {"block without tag", m + "6 <<\nEND\n", 2, 6, "expected a tag"},
      {"%n in a text", m + "76 = \"%s%n\"\n", 2, 76, "\"%n\" is not allowed"},
      {"unknown conversion", m + "76 = \"%q\"\n", 2, 76, "unknown conversion \"%q\""},
      {"star width", m + "76 = \"%*d\"\n", 2, 76, "unknown conversion \"%*\""},
      {"length modifier", m + "76 = \"%ld\"\n", 2, 76, "unknown conversion \"%l\""},
      {"lone percent at the end", m + "76 = \"50%\"\n", 2, 76, "ends inside the conversion"},
      {"bad format in a block", m + "\n18 <<END\nx\n%n\nEND\n", 3, 18, "not allowed"},
      {"range without its to", m + "6 (0 32767) = 1\n", 2, 6, "written as (MIN to MAX)"},
      {"range not closed", m + "6 (0 to 9 = 1\n", 2, 6, "written as (MIN to MAX)"},
      {"range of words", m + "6 (none to 9) = 1\n", 2, 6, "written as (MIN to MAX)"},
      {"range upside down", m + "6 (9 to 0) = 1\n", 2, 6, "lowest value 9 is above its highest 0"},
  };
  for (const Bad &c : cases) {
    Catalog cat;
    std::vector<Diagnostic> errors;
    EXPECT_FALSE(parse_source(c.source, "t.mdf", cat, errors)) << c.name;
    ASSERT_FALSE(errors.empty()) << c.name;
    // Only the first diagnostic is compared, so the order in which the reader reports matters, and
    // a case may raise more without failing.
    const Diagnostic &d = errors.front();
    EXPECT_EQ(d.file, "t.mdf") << c.name;
    EXPECT_EQ(d.line, c.line) << c.name << ": " << d.str();
    EXPECT_EQ(d.entry, c.entry) << c.name << ": " << d.str();
    EXPECT_NE(d.message.find(c.says), std::string::npos) << c.name << ": " << d.str();
  }
}

// A value outside the range its source gives still compiles: the host brings
// it within the range, and the compiler says what the host will use.
TEST(MessageSource, WarnsOfSettingsOutsideTheirRange) {
  // An empty second string means that no diagnostic at all is expected. Blanks around a quoted
  // number are accepted. A number outside the range moves to the nearer end (101 becomes 100, -9
  // becomes -5), even one too long for a 64-bit integer, and a value that is not a whole number
  // becomes the lowest. The block case stores "12\r" and is still read as 12.
  const std::pair<std::string, std::string> cases[] = {
      {"6 (0 to 100) = 100", ""},
      {"6 (0 to 100) = \" 7 \"", ""},
      {"6 (0 to 100) = 101",
       "t.mdf:2: entry 6: warning: 101 is outside its range 0 to 100; 100 is used"},
      {"6 (-5 to 5) = -9",
       "t.mdf:2: entry 6: warning: -9 is outside its range -5 to 5; -5 is used"},
      {"6 (0 to 9) = 99999999999999999999999",
       "t.mdf:2: entry 6: warning: 99999999999999999999999 is outside its range 0 to 9; 9 is used"},
      {"6 (1 to 9) = lots", "t.mdf:2: entry 6: warning: \"lots\" is not a whole number; 1 is used"},
      {"6 (1 to 9) = \"\"", "t.mdf:2: entry 6: warning: \"\" is not a whole number; 1 is used"},
      {"6 (1 to 9) <<END\n12\nEND",
       "t.mdf:2: entry 6: warning: 12 is outside its range 1 to 9; 9 is used"},
  };
  for (const auto &[line, says] : cases) {
    Catalog cat;
    std::vector<Diagnostic> diagnostics;
    // Warnings arrive in the same vector as errors, so success must be read from the return value
    // and not from an empty vector.
    EXPECT_TRUE(parse_source("module \"T\"\n" + line + "\n", "t.mdf", cat, diagnostics)) << line;
    std::vector<std::string> shown;
    for (const Diagnostic &d : diagnostics) shown.push_back(d.str());
    // Comparing the whole list also catches a second, unexpected diagnostic.
    EXPECT_EQ(shown, says.empty() ? std::vector<std::string>{} : std::vector<std::string>{says})
        << line;
  }
}

TEST(MessageSource, DiagnosticReadsFileLineEntry) {
  Catalog cat;
  std::vector<Diagnostic> errors;
  parse_source("module \"T\"\n5 = a\n5 = b\n", "ZEMTOK.MDF", cat, errors);
  // Stops the test here on a wrong count, because the next line reads errors[0].
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].str(), "ZEMTOK.MDF:3: entry 5: duplicate entry (first defined at line 2)");
  EXPECT_EQ((Diagnostic{"a.mdf", 0, 0, "no module name"}).str(), "a.mdf: no module name");
}

TEST(MessageSource, ListsEveryError) {
  Catalog cat;
  std::vector<Diagnostic> errors;
  parse_source("1 = \"\\q\"\n2 = ok\n3 = \"%n\"\nfoo\n", "t.mdf", cat, errors);
  std::vector<std::string> seen;
  for (const Diagnostic &d : errors) seen.push_back(d.str());
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "t.mdf:1: entry 1: bad escape \"\\q\" (known: \\r \\n \\t \\e \\a \\\\ "
                      "\\\" \\xHH)",
                      "t.mdf:3: entry 3: the conversion \"%n\" is not allowed",
                      "t.mdf:4: unknown directive \"foo\"",
                      "t.mdf: no module name: add a line such as  module \"Teleconference\"",
                  }));
}

// A folder of its own for each test, removed afterwards.
class CompileFile : public ::testing::Test {
 protected:
  // Replaces a file of the same name. Binary mode keeps line ends as given, and the temporary
  // stream closes at the end of its statement, so the content is on disk before the path is
  // returned.
  fs::path write(const std::string &name, const std::string &content) {
    fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  // Returns the raw bytes, so two outputs can be compared exactly.
  static std::string read(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Names of all that lies directly in the test's folder. Comparing the full list also reveals a
  // leftover working file or a folder created by mistake.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
    // Directory order is unspecified, so the names are sorted for comparison. Capitals sort before
    // small letters: "T.MDF" comes before "t.mcv".
    std::sort(names.begin(), names.end());
    return names;
  }

  // Must stay declared before dir_, since members are initialised in order of declaration and dir_
  // is bound from this one.
  TempDir temp_{"msgc"};
  const fs::path &dir_ = temp_.path();
};

TEST_F(CompileFile, WritesALoadableFile) {
  fs::path src = write("T.MDF", "module \"Teleconference\"\n17 = \"\\r: \"\n19 = \"%s joined\"\n");
  std::vector<Diagnostic> errors;
  ASSERT_TRUE(torvanex::msg::compile_file(src, dir_ / "t.mcv", errors));
  // Rules out warnings as well, which a successful compile could still leave here.
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(files(), (std::vector<std::string>{"T.MDF", "t.mcv"}));
  Catalog cat;
  std::string why;
  ASSERT_TRUE(torvanex::msg::load_compiled(dir_ / "t.mcv", cat, why)) << why;
  EXPECT_EQ(cat.module_name, "Teleconference");
  EXPECT_EQ(cat.entries, (std::map<int, std::string>{{17, "\r: "}, {19, "%s joined"}}));

  // Writes a new source under the same name, so src still points to it and the second compile
  // meets an existing output.
  write("T.MDF", "module \"Teleconference\"\n17 = \"> \"\n");
  ASSERT_TRUE(torvanex::msg::compile_file(src, dir_ / "t.mcv", errors));
  ASSERT_TRUE(torvanex::msg::load_compiled(dir_ / "t.mcv", cat, why)) << why;
  // Entry 19 must be gone: the new output replaces the old one, and loading into a used catalog
  // drops what it held.
  EXPECT_EQ(cat.entries, (std::map<int, std::string>{{17, "> "}}));
  EXPECT_EQ(files(), (std::vector<std::string>{"T.MDF", "t.mcv"}));
}

TEST_F(CompileFile, BrokenSourceCreatesNoOutput) {
  fs::path src = write("BAD.MDF", "module \"T\"\n\n19 = \"%s\n");
  std::vector<Diagnostic> errors;
  EXPECT_FALSE(torvanex::msg::compile_file(src, dir_ / "bad.mcv", errors));
  ASSERT_FALSE(errors.empty());
  // rfind with position 0 tests for a prefix: the message must begin with the source path as it
  // was passed in.
  EXPECT_EQ(errors[0].str().rfind(src.string() + ":3: entry 19: unterminated text", 0), 0u)
      << errors[0].str();
  EXPECT_EQ(files(), (std::vector<std::string>{"BAD.MDF"}));
}

TEST_F(CompileFile, BrokenSourceLeavesAnExistingOutputUnchanged) {
  fs::path good = write("GOOD.MDF", "module \"T\"\n5 = a\n");
  std::vector<Diagnostic> errors;
  ASSERT_TRUE(torvanex::msg::compile_file(good, dir_ / "out.mcv", errors));
  // Taken after a compile that is known to have succeeded, so the comparison below is against a
  // real output.
  const std::string before = read(dir_ / "out.mcv");

  fs::path bad = write("BAD.MDF", "module \"T\"\n5 = a\n5 = b\n");
  // Aims at the output of the good source. The duplicate shows up only on the last line, after a
  // valid entry has been read, and still nothing may reach the file.
  EXPECT_FALSE(torvanex::msg::compile_file(bad, dir_ / "out.mcv", errors));
  EXPECT_EQ(read(dir_ / "out.mcv"), before);
  EXPECT_EQ(files(), (std::vector<std::string>{"BAD.MDF", "GOOD.MDF", "out.mcv"}));
}

TEST_F(CompileFile, ReportsUnreadableSourceAndUnwritableOutput) {
  std::vector<Diagnostic> errors;
  EXPECT_FALSE(torvanex::msg::compile_file(dir_ / "MISSING.MDF", dir_ / "m.mcv", errors));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].str().find("MISSING.MDF: cannot open"), std::string::npos);

  fs::path src = write("T.MDF", "module \"T\"\n");
  // The vector is shared by both halves, so the old error has to go before exactly one is expected
  // again.
  errors.clear();
  // The source is valid even without entries, so the failure can come only from the output path,
  // whose folder does not exist.
  EXPECT_FALSE(torvanex::msg::compile_file(src, dir_ / "no-such-folder" / "t.mcv", errors));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].str().find("cannot create"), std::string::npos) << errors[0].str();
  // Shows that the missing folder was not created on the way.
  EXPECT_EQ(files(), (std::vector<std::string>{"T.MDF"}));
}

}  // namespace
