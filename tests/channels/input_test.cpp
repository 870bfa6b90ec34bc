// The input handler: entry, the dispatch order of the channel's command
// words, leaving (also through the entry hook), and the closing.
#include <gtest/gtest.h>

#include "tests/channels/fixture.h"

namespace channels_test {
namespace {

// Alice is in the channel before Bob enters, so a single entry shows both sides: she receives the
// announcement, he receives the text naming her.
TEST(Entry, AnnouncesGreetsShowsTheNoticeAndSetsTheStatusValue) {
  Harness h;
  int16_t alice = h.join("Alice");
  int16_t bob = h.logon("Bob");
  // Differs from the 5 expected below, so the check passes only if entry really writes the field.
  h.status(bob).status_value = -9;
  h.enter(bob);
  EXPECT_EQ(h.out(alice), "<19:Bob><17>");
  EXPECT_EQ(h.out(bob), "<16><21:Alice:1><29><17>");
  EXPECT_EQ(h.status(bob).substate, 1);
  EXPECT_EQ(h.status(bob).status_value, 5);
  EXPECT_EQ(h.host().echo_value(bob), 1);
}

// Invisible users are neither announced nor company, yet hear the channel.
TEST(Entry, InvisibleUserComesGoesUnseenButHears) {
  Harness h;
  int16_t alice = h.join("Alice");
  int16_t ghost = h.logon(invisible("Ghost"));
  h.enter(ghost);
  EXPECT_EQ(h.out(ghost), "<16><21:Alice:1><29><17>");
  EXPECT_EQ(h.out(alice), "");
  // Who counts as company and who receives the line are separate questions: Alice is told <20:1>,
  // the reply for speaking alone, yet the ghost still gets her words.
  h.type(alice, "hello");
  EXPECT_EQ(h.out(alice), "<20:1><17>");
  EXPECT_EQ(h.out(ghost), "<76:Alice:hello><17>");
  h.type(alice, "");
  EXPECT_EQ(h.out(alice), "<20:1><29><17>");
  h.type(ghost, "exit");
  EXPECT_EQ(h.status(ghost).state, h.menu_state());
  EXPECT_EQ(h.out(alice), "");
}

// A command word counts only when the whole line fits its form, in upper or lower case. "nopage"
// is answered with <34>, but "nopage now" is spoken, so Bob hears it. "channel 1" names the
// channel Alice is already in and gets <71>.
TEST(Dispatch, CommandWordsInTheirOrder) {
  struct Case {
    const char *typed;
    const char *typist;  // what the typist receives
    const char *other;   // what Bob, in the same channel, receives
  } cases[] = {
      {"", "<21:Bob:1><29><17>", ""},
      {"?", "<18><17>", ""},
      {"'?'", "<18><17>", ""},
      {"\"?\"", "<18><17>", ""},
      {"help", "<18><17>", ""},
      {"HeLp", "<18><17>", ""},
      {"help me", "<77><17>", "<76:Alice:help me><17>"},
      {"? ?", "<77><17>", "<76:Alice:? ?><17>"},
      {"nopage", "<34><17>", ""},
      {"nopage now", "<77><17>", "<76:Alice:nopage now><17>"},
      {"x marks the spot", "<77><17>", "<76:Alice:x marks the spot><17>"},
      {"exit now", "<77><17>", "<76:Alice:exit now><17>"},
      {"scan all", "<77><17>", "<76:Alice:scan all><17>"},
      {"list me", "<77><17>", "<76:Alice:list me><17>"},
      {"unlist me", "<77><17>", "<76:Alice:unlist me><17>"},
      {"channel", "<66:1><17>", ""},
      {"channel 1", "<71><17>", ""},
      {"channel 2 please", "<77><17>", "<76:Alice:channel 2 please><17>"},
      {"moderate", "<43:nobody><17>", ""},
      {"Hello there", "<77><17>", "<76:Alice:Hello there><17>"},
  };
  // Each case needs its own harness, because a command such as "nopage" changes participant flags
  // that would carry over into the next.
  for (const Case &c : cases) {
    Harness h;
    int16_t alice = h.join("Alice");
    int16_t bob = h.join("Bob");
    // Drops the notice of Bob's arrival still queued for Alice, which would otherwise precede the
    // reply.
    h.clear_all();
    h.type(alice, c.typed);
    EXPECT_EQ(h.out(alice), c.typist) << '"' << c.typed << '"';
    EXPECT_EQ(h.out(bob), c.other) << '"' << c.typed << '"';
    EXPECT_EQ(h.status(alice).state, h.telecon_state()) << '"' << c.typed << '"';
  }
}

TEST(Dispatch, NopageSetsOnlyPageOff) {
  Harness h;
  int16_t alice = h.join("Alice");
  participants[alice].flags |= PAGE_OK | LISTED;
  h.type(alice, "nopage");
  // Comparing the whole flag word catches a lost bit as well as an extra one.
  EXPECT_EQ(participants[alice].flags, PAGE_OFF | PAGE_OK | LISTED);
}

TEST(Dispatch, InvisibleModerateAloneIsRefused) {
  Harness h;
  int16_t ghost = h.join(invisible("Ghost"));
  // A visible user typing the same word gets <43:nobody>, as in the dispatch table.
  h.type(ghost, "moderate");
  EXPECT_EQ(h.out(ghost), "<98><17>");
}

TEST(Dispatch, PrivateChatAndUnknownSubstatesSayNothing) {
  for (uint16_t substate : {uint16_t{2}, uint16_t{7}}) {
    Harness h;
    int16_t alice = h.join("Alice");
    int16_t bob = h.join("Bob");
    h.clear_all();
    // Set directly, without a chat partner: the test concerns only how input is handled in these
    // substates. Even "exit" must leave the state alone.
    h.status(alice).substate = substate;
    for (const char *typed : {"hello", "", "help", "x x", "exit"}) {
      h.type(alice, typed);
      EXPECT_EQ(h.out(alice), "") << substate << ' ' << typed;
      EXPECT_EQ(h.out(bob), "") << substate << ' ' << typed;
      EXPECT_EQ(h.status(alice).state, h.telecon_state()) << substate << ' ' << typed;
    }
  }
}

// Without the flag, the first exit succeeds, a second in the same tick gets <73> and stays, and a
// third after the tick succeeds. With HOST_EXIT_FREE the second succeeds at once.
TEST(Leave, OncePerTickUnlessTheLineIsFree) {
  for (uint32_t flags : {0u, HOST_EXIT_FREE}) {
    Harness h;
    int16_t bob = h.join("Bob");
    int16_t alice = h.join(account_with("Alice", flags));
    h.clear_all();
    h.type(alice, "exit");
    EXPECT_EQ(h.status(alice).state, h.menu_state());
    EXPECT_EQ(h.out(bob), "<30:Alice><17>");
    h.enter(alice);
    // Discards the entry text, so that the later check sees only the reply to "x".
    h.out(alice);
    h.type(alice, "x");
    if (flags) {
      EXPECT_EQ(h.status(alice).state, h.menu_state());
      continue;
    }
    EXPECT_EQ(h.out(alice), "<73><17>");
    EXPECT_EQ(h.status(alice).state, h.telecon_state());
    h.tick();
    h.type(alice, "x");
    EXPECT_EQ(h.status(alice).state, h.menu_state());
  }
}

TEST(Leave, ComingBackFindsTheSameChannel) {
  Harness h;
  int16_t alice = h.join("Alice");
  h.type(alice, "channel 7");
  h.type(alice, "exit");
  h.out(alice);
  h.enter(alice);
  // Channels are stored one below the number shown: "channel 7" is stored as 6, and entry shows 7
  // again.
  EXPECT_EQ(participants[alice].channel, 6);
  EXPECT_EQ(h.out(alice), "<16><20:7><29><17>");
}

// The entry hook places the user in forum f's channel, shown as f + 2, and
// his exit puts the line back where the calling module had it.
TEST(Hook, EntryAndLeaveRestoreTheCallersLine) {
  struct Case {
    bool busy_before;
    const char *apply;
    // Option 2 decides this: with "NO" the caller's 77 stays in place, with "YES" it becomes 5
    // until the exit.
    int16_t value_inside;
  } cases[] = {{false, "NO", 77}, {true, "NO", 77}, {false, "YES", 5}};
  for (const Case &c : cases) {
    Harness h(options({{2, c.apply}}, {forum("Gardening"), forum("Chess")}));
    int16_t other = h.add_plain_module("Forums");
    int16_t bob = h.join("Bob");
    int16_t alice = h.logon("Alice");
    h.put(alice, other);
    // Forum 1 maps to stored channel 2, so Bob waits where Alice will arrive and sees her come and
    // go.
    participants[bob].channel = 2;
    line_status_entry &s = h.status(alice);
    s.substate = 3;
    s.status_value = 77;
    if (c.busy_before) s.flags |= HOST_BUSY;
    h.clear_all();

    // The hook is passed only the forum number, so the line it moves must be made current first.
    make_line_current(alice);
    EXPECT_EQ(enter_channel_hook(1), 1);
    EXPECT_EQ(participants[alice].channel, 2);
    EXPECT_EQ(s.state, h.telecon_state());
    EXPECT_EQ(s.substate, 1);
    EXPECT_TRUE(s.flags & HOST_BUSY);
    EXPECT_EQ(s.status_value, c.value_inside);
    EXPECT_EQ(h.out(alice), "<16><21:Bob:3><26:Chess><29><17>");
    EXPECT_EQ(h.out(bob), "<19:Alice><17>");

    h.type(alice, "exit");
    EXPECT_EQ(h.out(alice), "");
    EXPECT_EQ(h.out(bob), "<30:Alice><17>");
    EXPECT_EQ(s.state, other);
    EXPECT_EQ(s.substate, 3);
    EXPECT_EQ(s.status_value, 77);
    // Busy is set inside in every case, so the exit may clear it only if the hook had set it.
    EXPECT_EQ((s.flags & HOST_BUSY) != 0, c.busy_before);
    // An ordinary exit keeps the channel for the next visit; one through the hook ends with 0.
    EXPECT_EQ(participants[alice].channel, 0);
    EXPECT_EQ(participants[alice].flags & (VIA_HOOK | HOOK_SET_BUSY), 0);
  }
}

}  // namespace
}  // namespace channels_test
