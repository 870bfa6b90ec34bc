// Whispers typed in a channel: both forms, the refusals and their name texts,
// whispering to oneself, and a squelched sender.
#include <string>

#include "tests/person/fixture.h"

namespace person_test {
namespace {

struct WhisperCase {
  const char *typed;      // by Alice
  const char *to_sender;  // part of what Alice receives
  const char *recipient;  // who receives the whisper, or null
  const char *delivered;  // part of what he receives
};

// Alice, Bob, Bobby and Carol share the main channel; Dave is in channel 2.
const WhisperCase whisper_cases[] = {
    {"whisper to Bob", "<80>", nullptr, nullptr},
    {"whisper to Bob: hello", "<78:Bob>", "Bob", "<84:Alice:hello><17>"},
    {"whisper to Bobby hello there", "<78:Bobby>", "Bobby", "<84:Alice:hello there><17>"},
    {"whisper Carol hello there", "<81:hello there>", nullptr, nullptr},
    {"whisper to Bob hello", "<83:Bob:whisper to>", nullptr, nullptr},
    {"/Bob: hello", "<78:Bob>", "Bob", "<84:Alice:hello><17>"},
    {"/Bob hello", "<83:Bob:whisper to>", nullptr, nullptr},
    {"/car hi", "<78:Carol>", "Carol", "<84:Alice:hi><17>"},
    {"/Carol", "<80>", nullptr, nullptr},
    {"/Bo: hi", "<82:Bo:whisper>", nullptr, nullptr},
    {"/Zed hi", "<81:Zed hi>", nullptr, nullptr},
    {"/Dave hi", "<81:Dave hi>", nullptr, nullptr},
    {"/Alice to me", "<78:Alice>", "Alice", "<84:Alice:to me><17>"},
    {"/ hi", "<83::whisper to>", nullptr, nullptr},
};

void PrintTo(const WhisperCase &c, std::ostream *os) {
  *os << '[' << c.typed << ']';
}

class Whisper : public ::testing::TestWithParam<WhisperCase> {};

TEST_P(Whisper, ReachesOnlyTheAddressee) {
  const WhisperCase &c = GetParam();
  Harness h;
  int16_t lines[] = {h.join("Alice"), h.join("Bob"), h.join("Bobby"), h.join("Carol"),
                     h.join("Dave")};
  const char *names[] = {"Alice", "Bob", "Bobby", "Carol", "Dave"};
  h.type(lines[4], "channel 2");
  h.clear_all();

  h.type(lines[0], c.typed);
  std::string sender = h.out(lines[0]);
  EXPECT_TRUE(has(sender, c.to_sender)) << c.typed;
  for (int i = 0; i < 5; i++) {
    std::string got = i == 0 ? sender : h.out(lines[i]);
    if (c.recipient && std::string(names[i]) == c.recipient)
      EXPECT_TRUE(has(got, c.delivered)) << c.typed;
    else
      EXPECT_TRUE(lacks(got, "<84:")) << names[i] << " for " << c.typed;
  }
}

INSTANTIATE_TEST_SUITE_P(Lines, Whisper, ::testing::ValuesIn(whisper_cases));

TEST(WhisperAlone, SlashAloneReachesTheSenderHimself) {
  Harness h;
  int16_t alice = h.join("Alice");
  h.join("Bob");
  h.type(alice, "channel 2");
  h.out(alice);
  h.type(alice, "/ hello");
  std::string got = h.out(alice);
  EXPECT_TRUE(has(got, "<84:Alice:hello>"));
  EXPECT_TRUE(has(got, "<78:Alice>"));
}

TEST(WhisperSquelched, RefusedWithoutCountingTheLine) {
  Harness h;
  int16_t alice = h.join("Alice");
  int16_t bob = h.join("Bob");
  record(alice).flags |= SQUELCHED;
  int16_t said = record(alice).lines_said;
  for (const char *typed : {"/Bob hello", "whisper to Bob hello"}) {
    h.type(alice, typed);
    EXPECT_TRUE(has(h.out(alice), "<45>")) << typed;
    EXPECT_TRUE(lacks(h.out(bob), "<84:")) << typed;
  }
  EXPECT_EQ(record(alice).lines_said, said);
}

TEST(WhisperInvisible, InvisibleAndChattingUsersAreNotFound) {
  Harness h;
  int16_t alice = h.join("Alice");
  h.join(account_with("Ivy", HOST_INVISIBLE));
  int16_t carol = h.join("Carol");
  int16_t dan = h.join("Dan");
  h.type(carol, "chat Dan");
  h.type(dan, "chat Carol");
  h.clear_all();
  h.type(alice, "/Ivy hi");
  EXPECT_TRUE(has(h.out(alice), "<81:Ivy hi>"));
  h.type(alice, "/Carol hi");
  EXPECT_TRUE(has(h.out(alice), "<81:Carol hi>"));
}

}  // namespace
}  // namespace person_test
