// Channel moderators: taking a channel with a topic, handing it on, giving it
// up, and squelching participants, also across channel moves and hang-ups.
#include <string>
#include <utility>

#include "tests/person/fixture.h"

namespace person_test {
namespace {

// Alice (key 4) moderates channel 3 on "Fishing"; Bob and Carol are there too.
struct Moderated {
  // The expected strings in these tests show each message as its number with its arguments after
  // colons: <54:Alice> is message 54 filled with "Alice". <17> is the channel's prompt.
  Harness h;
  int16_t alice, bob, carol;
  explicit Moderated(HarnessOptions options = {}) : h(std::move(options)) {
    alice = h.join(account_with("Alice", 0, KEY_4));
    bob = h.join("Bob");
    carol = h.join("Carol");
    for (int16_t line : {alice, bob, carol}) h.type(line, "channel 3");
    h.type(alice, "moderate Fishing");
    h.clear_all();
  }
  // Takes the channel number as it is typed, counted from 1. The closing clear_all empties the
  // output of the other lines as well, so read whatever a test still needs before calling this.
  int16_t join_in(const AccountInfo &who, const char *channel) {
    int16_t line = h.join(who);
    h.type(line, std::string("channel ") + channel);
    h.clear_all();
    return line;
  }
};

// Dan, Eve and Gus hold key 4 as Alice does, so their refusals come from the channel they are in:
// 1, 2, or one that has a moderator. Fay stands in a free channel and is refused for lack of the
// key.
TEST(Topic, RefusedWhereNoRoleCanBeTaken) {
  HarnessOptions options;
  options.forums = {ForumSpec{"Games", 0, {}}};
  options.messages[3] = "YES";
  Moderated m(options);
  Harness &h = m.h;
  int16_t dan = m.join_in(account_with("Dan", 0, KEY_4), "1");
  int16_t eve = m.join_in(account_with("Eve", 0, KEY_4), "2");
  int16_t fay = m.join_in(account_with("Fay"), "5");
  // Alice leaves channel 3 but keeps the role. Gus, who enters after she has gone, is still told
  // that the channel is hers.
  h.type(m.alice, "channel 4");
  int16_t gus = m.join_in(account_with("Gus", 0, KEY_4), "3");
  h.clear_all();
  struct Case {
    int16_t line;
    const char *said;
  };
  const Case cases[] = {
      {dan, "<52><17>"}, {eve, "<53><17>"}, {fay, "<55><17>"}, {gus, "<54:Alice><17>"}};
  for (const Case &c : cases) {
    h.type(c.line, "moderate My topic");
    EXPECT_EQ(h.out(c.line), c.said) << c.said;
    EXPECT_EQ(record(c.line).moderates, 0) << c.said;
  }
  // Bob sits in channel 3, where Gus was refused. A refused topic must not be announced to the
  // others.
  EXPECT_EQ(h.out(m.bob), "");
}

TEST(Topic, CutToFortyCharactersAndReplaced) {
  Moderated m;
  Harness &h = m.h;
  // Fifty letters and four blanks, 54 characters. The blanks count towards the limit, so the kept
  // part ends in "EFGHIJK": three groups of eleven and then seven letters.
  const std::string fifty = "abcdefghij klmnopqrst uvwxyzABCD EFGHIJKLMN OPQRSTUVWX";
  const std::string forty = fifty.substr(0, 40);
  h.type(m.alice, "moderate " + fifty);
  EXPECT_EQ(h.out(m.alice), "<56:" + forty + "><17>");
  EXPECT_EQ(h.out(m.bob), "<57:Alice:" + forty + "><17>");
  EXPECT_EQ(h.out(m.carol), "<57:Alice:" + forty + "><17>");
  // Records count channels from 0, so the typed channel 3 is stored as 2. A 0 in moderates means
  // no role.
  EXPECT_EQ(record(m.alice).moderates, 2);

  // A moderator may set a topic again without giving up the role first. The new one replaces the
  // old one entirely, with nothing left over from the longer text.
  h.type(m.alice, "moderate Trout only");
  EXPECT_EQ(h.out(m.alice), "<56:Trout only><17>");
  EXPECT_EQ(h.out(m.bob), "<57:Alice:Trout only><17>");
  EXPECT_EQ(h.out(m.carol), "<57:Alice:Trout only><17>");

  int16_t dan = m.join_in(account_with("Dan"), "3");
  // An empty line makes the channel describe itself: who is present, then the topic with its
  // moderator. This shows that a newcomer reads the replaced topic.
  h.type(dan, "");
  EXPECT_EQ(h.out(dan), "<23:Alice><23:Bob><24:Carol:3><25:Trout only:Alice><29><17>");
}

// A topic longer than its field loses whole characters only.
TEST(Topic, CutBetweenCharacters) {
  // Thirty-nine letters and a two-byte character make 41 bytes. A plain cut at 40 would keep the
  // lead byte \xc3 alone, so the whole character has to go and 39 bytes remain.
  Moderated m;
  const std::string letters(39, 't');
  m.h.type(m.alice, "moderate " + letters + "\xc3\xa9");
  EXPECT_EQ(m.h.out(m.alice), "<56:" + letters + "><17>");
  EXPECT_STREQ(record(m.alice).topic, letters.c_str());
}

// The record has a single moderates field, so taking channel 6 (stored as 5) overwrites the 2 for
// channel 3. Bob, still in channel 3, then learns that nobody moderates it.
TEST(Topic, TakingAnotherChannelGivesUpTheFirst) {
  Moderated m;
  Harness &h = m.h;
  h.type(m.alice, "channel 6");
  h.type(m.alice, "moderate Sailing");
  EXPECT_EQ(record(m.alice).moderates, 5);
  h.clear_all();
  h.type(m.bob, "appoint");
  EXPECT_EQ(h.out(m.bob), "<43:nobody><17>");
}

// Each role change has one text for the moderator, one for a newly appointed user and one for the
// rest of the channel. Handing the role on gives Alice the same message 59 as resigning does.
TEST(Topic, ReceiversOfTheRoleMessages) {
  struct Case {
    const char *typed;  // by Alice
    const char *to_alice, *to_bob, *to_carol;
  };
  const Case cases[] = {
      {"moderate New topic", "<56:New topic><17>", "<57:Alice:New topic><17>",
       "<57:Alice:New topic><17>"},
      {"moderate", "<59><17>", "<58:Alice><17>", "<58:Alice><17>"},
      {"appoint Bob", "<59><17>", "<61:Alice><17>", "<62:Alice:Bob><17>"},
  };
  for (const Case &c : cases) {
    // The commands change the role or the topic, so each case starts from a new host with Alice as
    // moderator. Eve, in channel 4, shows that the announcements stay inside channel 3.
    Moderated m;
    Harness &h = m.h;
    int16_t eve = m.join_in(account_with("Eve"), "4");
    h.type(m.alice, c.typed);
    EXPECT_EQ(h.out(m.alice), c.to_alice) << c.typed;
    EXPECT_EQ(h.out(m.bob), c.to_bob) << c.typed;
    EXPECT_EQ(h.out(m.carol), c.to_carol) << c.typed;
    EXPECT_EQ(h.out(eve), "") << c.typed;
  }
}

TEST(Topic, InvisibleUserCanNeitherTakeNorHandOnTheRole) {
  Moderated m;
  Harness &h = m.h;
  int16_t ivy = m.join_in(account_with("Ivy", HOST_INVISIBLE, KEY_4), "6");
  int16_t dan = m.join_in(account_with("Dan"), "6");
  h.type(ivy, "moderate Some topic");
  EXPECT_EQ(h.out(ivy), "<98><17>");
  EXPECT_EQ(record(ivy).moderates, 0);
  EXPECT_EQ(h.out(dan), "");

  // A moderator who has turned invisible keeps the role but cannot use it.
  record(ivy).moderates = record(ivy).channel;
  // The role is written straight into the record because the typed command has just been refused.
  // Even resigning is refused, so moderates must still be 5 (channel 6) after each of the three
  // lines.
  for (const char *typed : {"appoint Dan", "appoint", "moderate"}) {
    h.type(ivy, typed);
    EXPECT_EQ(h.out(ivy), "<98><17>") << typed;
    EXPECT_EQ(record(ivy).moderates, 5) << typed;
  }
  EXPECT_EQ(record(dan).moderates, 0);
  EXPECT_EQ(h.out(dan), "");
}

// "Car" would match Carol as a prefix, but these commands want the whole name. Ghost is in the
// channel and typed in full, yet gets the same message 81 as a name that matches nobody, so the
// reply does not give away an invisible user.
TEST(Targets, FoundByTheirWholeVisibleNameOnly) {
  Moderated m;
  Harness &h = m.h;
  int16_t ghost = m.join_in(account_with("Ghost", HOST_INVISIBLE), "3");
  struct Case {
    const char *typed;
    const char *said;
  };
  const Case cases[] = {
      {"squelch Car", "<81:Car><17>"},     {"unsquelch Car", "<81:Car><17>"},
      {"squelch Ghost", "<81:Ghost><17>"}, {"unsquelch Ghost", "<81:Ghost><17>"},
      {"appoint Car", "<81:Car><17>"},     {"appoint Ghost", "<81:Ghost><17>"},
  };
  for (const Case &c : cases) {
    h.type(m.alice, c.typed);
    EXPECT_EQ(h.out(m.alice), c.said) << c.typed;
  }
  // The refusals must also leave no trace on the users they nearly hit: no flag, no role and no
  // message.
  for (int16_t line : {m.carol, ghost}) {
    EXPECT_FALSE(record(line).flags & SQUELCHED);
    EXPECT_EQ(record(line).moderates, 0);
    EXPECT_EQ(h.out(line), "");
  }
  EXPECT_EQ(record(m.alice).moderates, 2);
}

// Covers both sides of a refusal. Someone without the role is told who moderates the channel, or
// "nobody"; a moderator is told either that the target already holds a channel, by its number, or
// that no such person can be chosen.
TEST(Appoint, RefusedForNonModeratorsAndBadTargets) {
  HarnessOptions options;
  options.line_count = 12;
  Moderated m(options);
  Harness &h = m.h;
  int16_t dan = m.join_in(account_with("Dan", 0, KEY_4), "5");
  // Dan takes channel 5 and then comes to channel 3 with the role still his. He can therefore be
  // found as a target but is refused with <60:5>, the channel he already moderates.
  h.type(dan, "moderate Chess");
  h.type(dan, "channel 3");
  m.join_in(account_with("Eve"), "4");
  int16_t gina = m.join_in(account_with("Gina"), "3");
  int16_t hal = m.join_in(account_with("Hal"), "3");
  // Each asks the other, which puts both into a private chat. Though they came to channel 3, Gina
  // can no longer be appointed there.
  h.type(gina, "chat Hal");
  h.type(hal, "chat Gina");
  // Frank is logged on but never enters the teleconference, so he is not found either.
  h.logon("Frank");
  int16_t ivy = m.join_in(account_with("Ivy"), "7");
  h.clear_all();
  struct Case {
    int16_t line;
    const char *typed;
    const char *said;
  };
  const Case cases[] = {
      {m.bob, "appoint", "<43:Alice><17>"},       {m.bob, "moderate", "<43:Alice><17>"},
      {m.bob, "appoint Carol", "<43:Alice><17>"}, {ivy, "appoint", "<43:nobody><17>"},
      {ivy, "moderate", "<43:nobody><17>"},       {m.alice, "appoint Alice", "<60:3><17>"},
      {m.alice, "appoint Dan", "<60:5><17>"},     {m.alice, "appoint Eve", "<81:Eve><17>"},
      {m.alice, "appoint Gina", "<81:Gina><17>"}, {m.alice, "appoint Frank", "<81:Frank><17>"},
      {m.alice, "appoint Zed", "<81:Zed><17>"},
  };
  // The cases share one host and run in order. That works because a refusal changes nothing, which
  // the checks after the loop confirm for Alice's role and for Carol's screen.
  for (const Case &c : cases) {
    h.type(c.line, c.typed);
    EXPECT_EQ(h.out(c.line), c.said) << c.typed;
  }
  EXPECT_EQ(record(m.alice).moderates, 2);
  EXPECT_EQ(h.out(m.carol), "");
}

// A moderator who could not speak would be of little use, so the appointment also lifts the
// squelch. Bob's next line reaching Carol proves it beyond the cleared flag.
TEST(Appoint, HandsTheRoleAndTopicToASquelchedParticipant) {
  Moderated m;
  Harness &h = m.h;
  h.type(m.alice, "squelch Bob");
  h.clear_all();
  h.type(m.alice, "appoint Bob");
  EXPECT_EQ(h.out(m.bob), "<61:Alice><17>");
  EXPECT_EQ(h.out(m.carol), "<62:Alice:Bob><17>");
  EXPECT_EQ(h.out(m.alice), "<59><17>");
  EXPECT_EQ(record(m.alice).moderates, 0);
  EXPECT_EQ(record(m.bob).moderates, 2);
  EXPECT_FALSE(record(m.bob).flags & SQUELCHED);

  h.type(m.bob, "I may speak");
  EXPECT_EQ(h.out(m.carol), "<76:Bob:I may speak><17>");
  // Dan's view of the channel shows "Fishing" under Bob's name: the topic moves along with the
  // role and need not be typed again.
  int16_t dan = m.join_in(account_with("Dan"), "3");
  h.type(dan, "");
  EXPECT_EQ(h.out(dan), "<23:Alice><23:Bob><24:Carol:3><25:Fishing:Bob><29><17>");
}

TEST(Appoint, ResigningLeavesTheChannelFree) {
  Moderated m;
  Harness &h = m.h;
  h.type(m.alice, "moderate");
  EXPECT_EQ(h.out(m.alice), "<59><17>");
  EXPECT_EQ(h.out(m.bob), "<58:Alice><17>");
  EXPECT_EQ(record(m.alice).moderates, 0);
  h.type(m.bob, "appoint");
  EXPECT_EQ(h.out(m.bob), "<43:nobody><17>");
}

// A missing name is noticed before the role is checked: Bob, who is no moderator, gets message 44
// for a bare "squelch", and message 43 once he names somebody.
TEST(Squelch, RefusalsAndRepeats) {
  Moderated m;
  Harness &h = m.h;
  m.join_in(account_with("Eve"), "4");
  struct Case {
    int16_t line;
    const char *typed;
    const char *said;
  };
  const Case refusals[] = {
      {m.bob, "squelch", "<44><17>"},
      {m.alice, "unsquelch", "<44><17>"},
      {m.bob, "squelch Carol", "<43:Alice><17>"},
      {m.alice, "squelch Eve", "<81:Eve><17>"},
      {m.alice, "squelch Zed", "<81:Zed><17>"},
  };
  for (const Case &c : refusals) {
    h.type(c.line, c.typed);
    EXPECT_EQ(h.out(c.line), c.said) << c.typed;
  }
  EXPECT_FALSE(record(m.carol).flags & SQUELCHED);

  // Squelching someone already squelched is not treated as an error; all three messages go out
  // again. The name is typed in lower case but reported as the account spells it.
  for (int twice = 0; twice < 2; twice++) {
    h.type(m.alice, "squelch carol");
    EXPECT_EQ(h.out(m.carol), "<46><17>");
    EXPECT_EQ(h.out(m.bob), "<47:Carol><17>");
    EXPECT_EQ(h.out(m.alice), "<48:Carol><17>");
  }
  h.type(m.carol, "hello");
  EXPECT_EQ(h.out(m.carol), "<45><17>");
  // The refused line is answered to Carol alone and never reaches the channel.
  EXPECT_EQ(h.out(m.bob), "");

  // Bob was not squelched. Lifting it anyway sends the usual messages, just as the repeated
  // squelch did.
  h.type(m.alice, "unsquelch Bob");
  EXPECT_EQ(h.out(m.bob), "<49><17>");
  EXPECT_EQ(h.out(m.carol), "<50:Bob><17>");
  EXPECT_EQ(h.out(m.alice), "<51:Bob><17>");
}

TEST(Squelch, EveryOtherCommandStillWorks) {
  struct Case {
    const char *typed;  // by the squelched Bob
    const char *to_bob;
    const char *to_carol;
    // Just the bits given here are tested, so 0 in the "channel 4" row tests none of them.
    uint16_t flags_set;  // on Bob's record afterwards
    // Counted from 0: 2 is channel 3 and 3 is channel 4. After "exit" the record is expected to
    // keep both the channel and the squelch.
    uint16_t channel;    // Bob's channel afterwards
    bool in_module;      // Bob is still in the teleconference
  };
  const Case cases[] = {
      {"scan",
       "<64>Alice                         ...     3       Fishing\r\n"
       "Bob                           ... (Unlisted)\r\n"
       "Carol                         ... (Unlisted)\r\n<17>",
       "", SQUELCHED, 2, true},
      {"list", "<65><17>", "", SQUELCHED | LISTED, 2, true},
      {"unlist", "<63><17>", "", SQUELCHED | LIST_CHOSEN, 2, true},
      {"nopage", "<34><17>", "", SQUELCHED | PAGE_OFF, 2, true},
      {"page Carol hi", "<41:Carol><17>", "<40:Bob:teleconference channel 3:hi>", SQUELCHED, 2,
       true},
      {"chat Carol", "<92:Carol><17>", "<91:Bob:him:Bob>", SQUELCHED | CHAT_ASKED, 2, true},
      {"channel 4", "<20:4><29><17>", "<74:Bob><17>", 0, 3, true},
      {"exit", "", "<30:Bob><17>", SQUELCHED, 2, false},
  };
  // A new host for each case, since a command may move Bob, change his flags or take him out of
  // the module.
  for (const Case &c : cases) {
    Moderated m;
    Harness &h = m.h;
    h.type(m.alice, "squelch Bob");
    h.clear_all();
    h.type(m.bob, c.typed);
    EXPECT_EQ(h.out(m.bob), c.to_bob) << c.typed;
    EXPECT_EQ(h.out(m.carol), c.to_carol) << c.typed;
    EXPECT_EQ(record(m.bob).flags & c.flags_set, c.flags_set) << c.typed;
    EXPECT_EQ(record(m.bob).channel, c.channel) << c.typed;
    EXPECT_EQ(h.status(m.bob).state == h.telecon_state(), c.in_module) << c.typed;
  }
}

// Alice is target and moderator at once, so she gets message 46 for the one and 48 for the other.
// Being squelched does not stop her from using "unsquelch" on herself.
TEST(Squelch, SelfSquelchedModeratorIsSquelchedAgainOnReturn) {
  Moderated m;
  Harness &h = m.h;
  h.type(m.alice, "squelch Alice");
  EXPECT_EQ(h.out(m.alice), "<46><17><48:Alice><17>");
  h.type(m.alice, "hi");
  EXPECT_EQ(h.out(m.alice), "<45><17>");
  h.type(m.alice, "channel 4");
  h.type(m.alice, "channel 3");
  // Reading the output empties it. This drops what the two moves printed, so the next check sees
  // the refusal alone.
  h.out(m.alice);
  h.type(m.alice, "hi");
  EXPECT_EQ(h.out(m.alice), "<45><17>");
  h.type(m.alice, "unsquelch Alice");
  h.type(m.alice, "hi");
  // Bob heard none of the refused lines, only the moves and the last line.
  EXPECT_EQ(h.out(m.bob),
            "<47:Alice><17><74:Alice><17><75:Alice><17><50:Alice><17><76:Alice:hi><17>");
}

// The squelch is tied to the moderator's channel: in channel 4 Bob's line is accepted, and on his
// return it is refused again. Nobody is told a second time; Alice and Carol see just message 75
// for his arrival.
TEST(Squelch, FollowsTheTargetBackIntoTheChannelSilently) {
  Moderated m;
  Harness &h = m.h;
  h.type(m.alice, "squelch Bob");
  h.type(m.bob, "channel 4");
  h.clear_all();
  h.type(m.bob, "free here");
  EXPECT_EQ(h.out(m.bob), "<20:4><17>");
  h.type(m.bob, "channel 3");
  EXPECT_EQ(h.out(m.alice), "<75:Bob><17>");
  EXPECT_EQ(h.out(m.carol), "<75:Bob><17>");
  EXPECT_EQ(h.out(m.bob), "<22:Alice:Carol:3><25:Fishing:Alice><29><17>");
  h.type(m.bob, "back");
  EXPECT_EQ(h.out(m.bob), "<45><17>");
}

// The moderator's record keeps one bit per squelched line, 32 to a word, not the user's name.
// Without clearing it at hang-up, the next caller on that line would be silenced in Bob's place.
TEST(Squelch, HangupLeavesNothingForTheNextCaller) {
  Moderated m;
  Harness &h = m.h;
  h.type(m.alice, "squelch Bob");
  int16_t line = m.bob;
  h.hangup(m.bob);
  EXPECT_FALSE(record(m.alice).squelch_bits[line / 32] & long_bit(line));
  int16_t zoe = m.join_in(account_with("Zoe"), "3");
  // The test proves something only if Zoe gets Bob's old line, so it stops here if she does not.
  ASSERT_EQ(zoe, line);
  h.type(zoe, "new here");
  EXPECT_EQ(h.out(m.alice), "<76:Zoe:new here><17>");
}

// Olga holds neither key 4 nor the role; the overseer flag is enough to squelch in channel 1. With
// no moderator to remember it there, the squelch is gone once Bob has left and come back.
TEST(Squelch, OverseerInTheMainChannelUntilTheTargetMoves) {
  Harness h;
  int16_t olga = h.join(account_with("Olga", HOST_OVERSEER));
  int16_t bob = h.join("Bob");
  h.clear_all();
  h.type(olga, "squelch Bob");
  EXPECT_EQ(h.out(olga), "<48:Bob><17>");
  EXPECT_EQ(h.out(bob), "<46><17>");
  h.type(bob, "hi");
  EXPECT_EQ(h.out(bob), "<45><17>");
  h.type(bob, "channel 2");
  h.type(bob, "channel 1");
  h.clear_all();
  h.type(bob, "hi");
  EXPECT_EQ(h.out(olga), "<76:Bob:hi><17>");
}

TEST(Squelch, LinesAbove255OnALargeHost) {
  HarnessOptions options;
  options.line_count = 300;
  Harness h(options);
  for (int i = 0; i < 270; i++) h.logon("Filler" + std::to_string(i));
  int16_t alice = h.join(account_with("Alice", 0, KEY_4));
  int16_t bob = h.join("Bob");
  ASSERT_GT(bob, 255);
  h.type(alice, "channel 3");
  h.type(alice, "moderate Big");
  h.type(bob, "channel 3");
  h.type(alice, "squelch Bob");
  h.type(bob, "channel 4");
  h.type(bob, "channel 3");
  h.clear_all();
  h.type(bob, "hi");
  EXPECT_EQ(h.out(bob), "<45><17>");
  h.hangup(bob);
  EXPECT_FALSE(record(alice).squelch_bits[bob / 32] & long_bit(bob));
}

}  // namespace
}  // namespace person_test
