// Typed names resolved to users: prefix counting by scope, and the split of
// "name text" / "name: text" with what the input line reads afterwards.
#include <string>
#include <vector>

#include "tests/person/fixture.h"

namespace person_test {
namespace {

struct SplitCase {
  std::vector<std::string> users;  // logged on, in line order, besides the typist
  std::string typed;
  int first_word;
  int skip;  // characters of the first word before the name (1 for "/name")
  int result;
  std::string text;
  std::string name_reads;  // the name text as the line reads afterwards
  std::string found;       // the user under the cursor when the result is 1
  std::string buffer;      // the typed length of the input line afterwards, NULs as '|'
};

const SplitCase split_cases[] = {
    {{"Bob", "Bobby"}, "Bob: hi", 0, 0, 1, "hi", "Bob", "Bob", "Bob| hi"},
    {{"Bobby", "Bob"}, "Bob: hi", 0, 0, 1, "hi", "Bob", "Bob", "Bob| hi"},
    {{"Bob", "Bobby"}, "Bob hi", 0, 0, -1, "", "Bob", "", "Bob|hi"},
    {{"Bo Smith", "Bob"}, "Bo Smith: hi", 0, 0, 1, "hi", "Bo Smith", "Bo Smith", "Bo Smith| hi"},
    {{"John Smith", "Bob"},
     "John Smith hello there",
     0,
     0,
     1,
     "hello there",
     "John Smith hello there",
     "John Smith",
     "John Smith hello there"},
    {{"John Smith"}, "John Smith", 0, 0, 1, "", "John Smith", "John Smith", "John Smith"},
    {{"John Smith"},
     "John Smith: hello",
     0,
     0,
     1,
     "hello",
     "John Smith",
     "John Smith",
     "John Smith| hello"},
    {{"John Smith"},
     "John Smythe: hello",
     0,
     0,
     1,
     "Smythe: hello",
     "John Smythe: hello",
     "John Smith",
     "John Smythe: hello"},
    {{"Jo Smith", "Joan"}, "Jo hi: there", 0, 0, 0, "there", "Jo hi", "", "Jo hi| there"},
    // The character after the colon is dropped only when it is the blank.
    {{"Jo Smith", "Joan"},
     "Jo Smith:hello",
     0,
     0,
     1,
     "hello",
     "Jo Smith",
     "Jo Smith",
     "Jo Smith|hello"},
    {{"Jo Smith", "Joan"},
     "Jo Smith: hello",
     0,
     0,
     1,
     "hello",
     "Jo Smith",
     "Jo Smith",
     "Jo Smith| hello"},
    {{"Jo Smith", "Joan"}, "Jo Smith:", 0, 0, 1, "", "Jo Smith", "Jo Smith", "Jo Smith|"},
    {{"Jo Smith", "Joan"},
     "Jo Smith: a:b",
     0,
     0,
     1,
     "a:b",
     "Jo Smith",
     "Jo Smith",
     "Jo Smith| a:b"},
    {{"Bob"}, "Zed hello", 0, 0, 0, "", "Zed hello", "", "Zed hello"},
    {{"Bob"}, "Bob:", 0, 0, 1, "", "Bob", "Bob", "Bob|"},
    {{"Bob"}, "bob hi", 0, 0, 1, "hi", "bob hi", "Bob", "bob hi"},
    {{"Bob", "Bobby"}, "Bo: hi", 0, 0, 2, "hi", "Bo", "", "Bo| hi"},
    {{"Bob", "Bobby"}, "whisper to Bob: hi", 2, 0, 1, "hi", "Bob", "Bob", "whisper to Bob| hi"},
    {{"Bob", "Bobby"},
     "whisper to Bob hi there",
     2,
     0,
     -1,
     "",
     "Bob",
     "",
     "whisper to Bob|hi there"},
    {{"Bob"}, "/Bob hi", 0, 1, 1, "hi", "Bob hi", "Bob", "/Bob hi"},
    {{"Bob"}, "/ hi", 0, 1, -1, "", "", "", "/|hi"},
};

// Names the case by what was typed, in test listings.
void PrintTo(const SplitCase &c, std::ostream *os) {
  *os << '[' << c.typed << "] among";
  for (const std::string &user : c.users) *os << ' ' << user;
}

class SplitAddressee : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitAddressee, FindsNameAndText) {
  const SplitCase &c = GetParam();
  Harness h;
  Probe probe;
  int16_t probe_state = h.host().add_host_module(probe);
  for (const std::string &user : c.users) h.logon(user);
  int16_t typist = h.logon("Quentin");
  h.put(typist, probe_state);

  int16_t result = 99;
  std::string text, name_reads, found, buffer;
  probe.run = [&](int16_t) {
    char *name = word_start[c.first_word] + c.skip;
    text = split_addressee(name, static_cast<int16_t>(c.first_word), SCOPE_ANYWHERE, &result);
    name_reads = name;
    if (result == 1) found = other_account->name;
    buffer.assign(input_text, c.typed.size());
    for (char &ch : buffer)
      if (ch == '\0') ch = '|';
  };
  h.type(typist, c.typed);

  EXPECT_EQ(result, c.result) << c.typed;
  EXPECT_EQ(text, c.text) << c.typed;
  EXPECT_EQ(name_reads, c.name_reads) << c.typed;
  EXPECT_EQ(found, c.found) << c.typed;
  EXPECT_EQ(buffer, c.buffer) << c.typed;
}

INSTANTIATE_TEST_SUITE_P(Lines, SplitAddressee, ::testing::ValuesIn(split_cases));

struct PrefixCase {
  const char *text;
  int16_t scope;
  int16_t exact;
  int count;
  const char *found;  // when the count is 1
};

// Bobby (line 0) and Bob are in the main channel, Bonita in channel 2, Boris
// in the menu, Bonnie invisible in the main channel, Boyd not fully logged on.
const PrefixCase prefix_cases[] = {
    {"Bo", SCOPE_ANYWHERE, 0, 4, nullptr},
    {"bo", SCOPE_IN_MODULE, 0, 3, nullptr},
    {"Bo", SCOPE_MY_CHANNEL, 0, 2, nullptr},
    {"Bob", SCOPE_ANYWHERE, 0, 2, nullptr},
    {"Bob", SCOPE_ANYWHERE, 1, 1, "Bob"},
    {"BOBBY", SCOPE_MY_CHANNEL, 1, 1, "Bobby"},
    {"Bor", SCOPE_ANYWHERE, 0, 1, "Boris"},
    {"Bor", SCOPE_IN_MODULE, 0, 0, nullptr},
    {"Bonita", SCOPE_MY_CHANNEL, 1, 0, nullptr},
    {"Bonnie", SCOPE_ANYWHERE, 1, 0, nullptr},
    {"Boyd", SCOPE_ANYWHERE, 1, 0, nullptr},
    {"Quentin", SCOPE_ANYWHERE, 1, 1, "Quentin"},
    {"", SCOPE_ANYWHERE, 0, 5, nullptr},
    {"Bo", 3, 0, 0, nullptr},
    {"Bo", -1, 0, 0, nullptr},
};

class FindUserByPrefix : public ::testing::TestWithParam<PrefixCase> {};

TEST_P(FindUserByPrefix, CountsQualifyingLines) {
  const PrefixCase &c = GetParam();
  Harness h;
  Probe probe;
  int16_t probe_state = h.host().add_host_module(probe);
  h.join("Bobby");
  h.join("Bob");
  int16_t bonita = h.join("Bonita");
  h.type(bonita, "channel 2");
  h.logon("Boris");
  h.join(account_with("Bonnie", HOST_INVISIBLE));
  int16_t boyd = h.logon("Boyd");
  h.status(boyd).line_class = 3;
  int16_t typist = h.logon("Quentin");
  h.put(typist, probe_state);

  int16_t count = -99;
  std::string found;
  probe.run = [&](int16_t) {
    count = find_user_by_prefix(c.text, c.scope, c.exact);
    if (count == 1) found = other_account->name;
  };
  h.type(typist, "probe");

  EXPECT_EQ(count, c.count) << '"' << c.text << "\" scope " << c.scope;
  if (c.found) {
    EXPECT_EQ(found, c.found);
  }
}

void PrintTo(const PrefixCase &c, std::ostream *os) {
  *os << '[' << c.text << "] scope " << c.scope << (c.exact ? " exact" : "");
}

INSTANTIATE_TEST_SUITE_P(Lines, FindUserByPrefix, ::testing::ValuesIn(prefix_cases));

}  // namespace
}  // namespace person_test
