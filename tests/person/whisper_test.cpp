// Whispers typed in a channel: both forms, the refusals and their name texts,
// whispering to oneself, and a squelched sender.
#include <string>

#include "tests/person/fixture.h"

namespace person_test {
namespace {

// Recipient and delivered are null together, which means that nobody but Alice may receive
// anything. Without a colon, a name that begins several users' names is refused with <83>, as Bob
// also begins Bobby. "Bob:" settles on the exact name, while "Bo:" matches none exactly and stays
// ambiguous with <82>.
struct WhisperCase {
  const char *typed;      // by Alice
  const char *to_sender;  // what Alice receives
  const char *recipient;  // who receives the whisper, or null
  const char *delivered;  // what he receives
};

// Alice, Bob, Bobby and Carol share the main channel; Dave is in channel 2.
const WhisperCase whisper_cases[] = {
    {"whisper to Bob", "<80><17>", nullptr, nullptr},
    {"whisper to Bob: hello", "<78:Bob><17>", "Bob", "<84:Alice:hello><17>"},
    {"whisper to Bobby hello there", "<78:Bobby><17>", "Bobby", "<84:Alice:hello there><17>"},
    {"whisper Carol hello there", "<81:hello there><17>", nullptr, nullptr},
    {"whisper to Bob hello", "<83:Bob:whisper to><17>", nullptr, nullptr},
    {"/Bob: hello", "<78:Bob><17>", "Bob", "<84:Alice:hello><17>"},
    {"/Bob hello", "<83:Bob:whisper to><17>", nullptr, nullptr},
    {"/car hi", "<78:Carol><17>", "Carol", "<84:Alice:hi><17>"},
    {"/Carol", "<80><17>", nullptr, nullptr},
    {"/Bo: hi", "<82:Bo:whisper><17>", nullptr, nullptr},
    {"/Zed hi", "<81:Zed hi><17>", nullptr, nullptr},
    {"/Dave hi", "<81:Dave hi><17>", nullptr, nullptr},
    {"/Alice to me", "<78:Alice><17>", "Alice", "<84:Alice:to me><17>"},
    {"/ hi", "<83::whisper to><17>", nullptr, nullptr},
};

// GoogleTest finds this overload by argument type and prints the typed line for a failing case
// instead of raw bytes.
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
  // Dave must be elsewhere, so that "/Dave hi" is answered as if he did not exist.
  h.type(lines[4], "channel 2");
  h.clear_all();

  h.type(lines[0], c.typed);
  for (int i = 0; i < 5; i++) {
    std::string expected = i == 0 ? c.to_sender : "";
    // The null test has to come first, because comparing a std::string with a null pointer is
    // undefined. When Alice whispers to herself, the whisper arrives before its confirmation.
    if (c.recipient && std::string(names[i]) == c.recipient)
      expected = i == 0 ? std::string(c.delivered) + c.to_sender : c.delivered;
    EXPECT_EQ(h.out(lines[i]), expected) << names[i] << " for " << c.typed;
  }
}

INSTANTIATE_TEST_SUITE_P(Lines, Whisper, ::testing::ValuesIn(whisper_cases));

TEST(WhisperAlone, SlashAloneReachesTheSenderHimself) {
  Harness h;
  int16_t alice = h.join("Alice");
  h.join("Bob");
  // Alice is alone in channel 2, so the empty name after the slash can match just her. With four
  // users present, the table's "/ hi" is refused with <83>.
  h.type(alice, "channel 2");
  // Reading the output discards the channel-change messages.
  h.out(alice);
  h.type(alice, "/ hello");
  EXPECT_EQ(h.out(alice), "<84:Alice:hello><17><78:Alice><17>");
}

TEST(WhisperSquelched, RefusedWithoutCountingTheLine) {
  Harness h;
  int16_t alice = h.join("Alice");
  int16_t bob = h.join("Bob");
  // No other name here begins with Bob, so both forms would be delivered if the flag were not set.
  record(alice).flags |= SQUELCHED;
  h.clear_all();
  // Taken as a baseline after joining; the refused lines must leave the count unchanged.
  int16_t said = record(alice).lines_said;
  for (const char *typed : {"/Bob hello", "whisper to Bob hello"}) {
    h.type(alice, typed);
    EXPECT_EQ(h.out(alice), "<45><17>") << typed;
    EXPECT_EQ(h.out(bob), "") << typed;
  }
  EXPECT_EQ(record(alice).lines_said, said);
}

TEST(WhisperInvisible, InvisibleAndChattingUsersAreNotFound) {
  Harness h;
  int16_t alice = h.join("Alice");
  h.join(account_with("Ivy", HOST_INVISIBLE));
  int16_t carol = h.join("Carol");
  int16_t dan = h.join("Dan");
  // The two commands put Carol and Dan into a private chat, which hides Carol from a whisper just
  // as invisibility hides Ivy.
  h.type(carol, "chat Dan");
  h.type(dan, "chat Carol");
  h.clear_all();
  h.type(alice, "/Ivy hi");
  EXPECT_EQ(h.out(alice), "<81:Ivy hi><17>");
  h.type(alice, "/Carol hi");
  EXPECT_EQ(h.out(alice), "<81:Carol hi><17>");
}

}  // namespace
}  // namespace person_test
