// Private chat: requests and their refusals, acceptance, the characters and
// colours carried between the two sides, and the ways a chat ends.
#include <string>

#include "tests/person/fixture.h"

namespace person_test {
namespace {

// Sets the colour flag explicitly either way, so a test can pair an ANSI terminal with a plain
// one.
AccountInfo ansi(const std::string &name, bool on = true) {
  AccountInfo a = account_with(name);
  a.ansi = on;
  return a;
}

// Bob asks Alice and Alice accepts; Carol stays in the main channel.
struct ChatRoom {
  Harness h;
  int16_t alice, bob, carol;
  // Accounts passed in must keep the names Alice and Bob, because the commands typed below address
  // them by name.
  explicit ChatRoom(AccountInfo a = account_with("Alice"), AccountInfo b = account_with("Bob"),
                    uint32_t alice_flags = 0) {
    // The extra flags must be in the account before it is handed to join.
    a.host_flags |= alice_flags;
    alice = h.join(a);
    bob = h.join(b);
    carol = h.join("Carol");
    h.type(bob, "chat Alice");
    // Naming the user who has just asked turns the same command into an acceptance, so the order
    // of these two lines makes Bob the asker.
    h.type(alice, "chat Bob");
    // Drops the joining and chat-start messages, so that a test's first read shows what the test
    // itself caused.
    h.clear_all();
  }
};

TEST(ChatRequest, Refusals) {
  Harness h;
  int16_t alice = h.join("Alice");
  h.join("Bob");
  h.join("Bobby");
  int16_t pat = h.join("Pat");
  // Dave is logged on but has not joined, and "chat Dave" is expected to be answered like the
  // unknown name Zed.
  h.logon("Dave");
  h.type(pat, "nopage");
  h.clear_all();
  struct Case {
    const char *typed;
    const char *said;
  };
  // Bo begins both Bob and Bobby, so it gets the ambiguity reply <82> and not the unknown-name
  // reply <81>. Alice's own name is refused in either letter case, and Pat, who typed "nopage",
  // gives <37>.
  const Case cases[] = {
      {"chat", "<85><17>"},         {"chat Zed", "<81:Zed><17>"}, {"chat Bo", "<82:Bo:chat><17>"},
      {"chat Alice", "<86><17>"},   {"chat alice", "<86><17>"},   {"chat Dave", "<81:Dave><17>"},
      {"chat Pat", "<37:Pat><17>"},
  };
  for (const Case &c : cases) {
    h.type(alice, c.typed);
    EXPECT_EQ(h.out(alice), c.said) << c.typed;
  }
  // The refusals must leave no open request behind, or Alice would still count as asking somebody.
  EXPECT_FALSE(record(alice).flags & CHAT_ASKED);

  // An invisible asker is turned down with <98> although Bobby is present and has not turned
  // paging off.
  int16_t ivy = h.join(account_with("Ivy", HOST_INVISIBLE));
  h.type(ivy, "chat Bobby");
  EXPECT_EQ(h.out(ivy), "<98><17>");
}

TEST(ChatRequest, DeliveredThenBlockedForTheInterval) {
  Harness h;
  AccountInfo carol = account_with("Carol");
  // 'F' puts "her" into the request Bob reads; Alice's account keeps its default and gives "him".
  carol.sex = 'F';
  int16_t alice = h.join("Alice");
  int16_t bob = h.join("Bob");
  int16_t c = h.join(carol);
  h.clear_all();

  h.type(c, "chat Bob");
  EXPECT_EQ(h.out(bob), "<91:Carol:her:Carol>");
  EXPECT_EQ(h.out(c), "<92:Bob><17>");
  EXPECT_TRUE(record(c).flags & CHAT_ASKED);
  // The partner field already holds the line that was asked while the request is open, before
  // there is an acceptance.
  EXPECT_EQ(record(c).chat_partner, bob);

  h.type(alice, "chat Bob");
  EXPECT_EQ(h.out(alice), "<90:Bob:1><17>");
  // "page ok" lifts the wait begun by Carol's request, so Alice gets through without a tick in
  // between.
  h.type(bob, "page ok");
  h.type(alice, "chat Bob");
  // Bob's output was last read before "page ok", so it holds the answer to that command first and
  // Alice's request after it.
  EXPECT_EQ(h.out(bob), "<35:1><17><91:Alice:him:Alice>");
  EXPECT_EQ(h.out(alice), "<92:Bob><17>");
  h.type(bob, "page off");
  h.type(alice, "chat Bob");
  EXPECT_EQ(h.out(bob), "<34><17>");
  // A request reached Bob just before, yet the reply is <37> and not <90>: paging turned off takes
  // precedence over the wait.
  EXPECT_EQ(h.out(alice), "<37:Bob><17>");
}

TEST(ChatRequest, IntervalRoundsToTicks) {
  struct Case {
    const char *seconds;
    bool blocked_at_once;
    bool blocked_after_one_tick;
  };
  // The cases fit a 15-second tick with rounding to the nearest: 7 seconds give 0 ticks and no
  // wait, 8 and 22 give 1, which a single tick uses up, and 23 give 2, so Carol is still blocked
  // after the first.
  const Case cases[] = {{"0", false, false},
                        {"7", false, false},
                        {"8", true, false},
                        {"22", true, false},
                        {"23", true, true}};
  for (const Case &c : cases) {
    HarnessOptions options;
    // The interval has to be in the options before the Harness is built from them.
    options.messages[11] = c.seconds;
    Harness h(options);
    int16_t alice = h.join("Alice");
    int16_t bob = h.join("Bob");
    int16_t carol = h.join("Carol");
    h.type(alice, "chat Bob");
    h.clear_all();
    h.type(carol, "chat Bob");
    EXPECT_EQ(h.out(carol), c.blocked_at_once ? "<90:Bob:0><17>" : "<92:Bob><17>") << c.seconds;
    EXPECT_EQ(h.out(bob), c.blocked_at_once ? "" : "<91:Carol:him:Carol>") << c.seconds;
    h.tick();
    // For "0" and "7" this repeats a request already delivered, and Bob is expected to receive it
    // again. For "8" and "22" it is Carol's first to get through.
    h.type(carol, "chat Bob");
    EXPECT_EQ(h.out(bob), c.blocked_after_one_tick ? "" : "<91:Carol:him:Carol>") << c.seconds;
  }
}

TEST(ChatStart, AcceptedThoughTheAskerTurnedPagingOff) {
  Harness h;
  int16_t alice = h.join("Alice");
  int16_t bob = h.join("Bob");
  int16_t carol = h.join("Carol");
  h.type(alice, "chat Bob");
  // Turning paging off after asking must not withdraw the open request; Bob's "chat Alice" would
  // otherwise be refused with <37>.
  h.type(alice, "nopage");
  h.clear_all();

  h.type(bob, "chat Alice");
  EXPECT_EQ(h.out(alice), "<88:Bob><89>");
  EXPECT_EQ(h.out(bob), "<89>");
  // Carol hears both leave the channel, the asker first and then the one who accepted.
  EXPECT_EQ(h.out(carol), "<87:Alice><17><87:Bob><17>");
  for (int16_t line : {alice, bob}) {
    // Substate 2 means in a private chat; after a chat ends the tests expect 1, back in the
    // channel.
    EXPECT_EQ(h.status(line).substate, 2);
    EXPECT_TRUE(h.status(line).flags & HOST_IN_CHAT);
  }
  EXPECT_EQ(record(bob).chat_partner, alice);
  EXPECT_EQ(record(alice).chat_partner, bob);
}

TEST(ChatStart, AcceptingWhileOwnRequestIsOpen) {
  Harness h;
  int16_t alice = h.join("Alice");
  int16_t bob = h.join("Bob");
  int16_t carol = h.join("Carol");
  h.type(bob, "chat Carol");
  h.type(alice, "chat Bob");
  // Bob's own request to Carol is still open here, and accepting Alice must replace it.
  h.type(bob, "chat Alice");
  EXPECT_EQ(h.status(bob).substate, 2);
  h.clear_all();

  h.type(carol, "chat Bob");
  // While Bob chats he is not found from the channel, so Carol can no longer accept what he asked
  // earlier.
  EXPECT_EQ(h.out(carol), "<81:Bob><17>");
  h.keys(alice, "x\r");
  EXPECT_EQ(h.status(bob).substate, 1);
  // The end of the chat must clear Bob's asked flag as well, or Carol's next "chat Bob" would be
  // taken as accepting his old request.
  EXPECT_FALSE(record(bob).flags & CHAT_ASKED);
  h.clear_all();

  // Bob's request is gone: Carol's "chat" is a new request, not an acceptance.
  h.type(carol, "chat Bob");
  EXPECT_EQ(h.out(bob), "<91:Carol:him:Carol>");
  EXPECT_EQ(h.out(carol), "<92:Bob><17>");
  EXPECT_EQ(h.status(carol).substate, 1);
}

TEST(ChatAcrossChannels, EachChannelHearsOnlyOfItsOwnMember) {
  Harness h;
  int16_t alice = h.join("Alice");
  int16_t carol = h.join("Carol");
  int16_t bob = h.join("Bob");
  int16_t dave = h.join("Dave");
  // Bob and Dave move to channel 2 while Alice and Carol stay in the main one, which gives both
  // sides of the chat a witness.
  for (int16_t line : {bob, dave}) h.type(line, "channel 2");
  h.type(bob, "chat Alice");
  h.clear_all();

  h.type(alice, "chat Bob");
  ASSERT_EQ(h.status(alice).substate, 2);
  EXPECT_EQ(h.out(carol), "<87:Alice><17>");
  EXPECT_EQ(h.out(dave), "<87:Bob><17>");

  struct Case {
    const char *how;
    bool hangup;
  };
  // The cases run in order on one Harness: "x" ends the chat opened above, and the hang-up case
  // must first open another.
  for (const Case &c : {Case{"x", false}, Case{"hang-up", true}}) {
    if (c.hangup) {
      // No tick is needed before asking again, because ending a chat leaves chat_ask_ticks at 0.
      h.type(bob, "chat Alice");
      h.type(alice, "chat Bob");
      ASSERT_EQ(h.status(alice).substate, 2) << c.how;
      h.clear_all();
      h.hangup(alice);
    } else {
      h.keys(alice, "x\r");
    }
    // Carol hears Alice come back from the chat, not of a hang-up in it.
    EXPECT_EQ(h.out(carol), c.hangup ? "" : "<19:Alice><17>") << c.how;
    EXPECT_EQ(h.out(dave), "<19:Bob><17>") << c.how;
    // Channels are counted from 0 in the record, so "channel 2" is stored as 1.
    EXPECT_EQ(record(bob).channel, 1) << c.how;
    // Speaking proves that Bob really returned to his own channel: Dave hears the line and Carol
    // does not.
    h.type(bob, "back in two");
    EXPECT_EQ(h.out(dave), "<76:Bob:back in two><17>") << c.how;
    EXPECT_EQ(h.out(carol), "") << c.how;
  }
}

TEST(ChatCharacters, CarriedToThePartnerWithColoursOnAChangeOfTurn) {
  struct Step {
    bool by_alice;
    const char *keys;
    const char *partner_gets;
    const char *typist_gets;
  };
  const std::string green = "\x1b[32m";
  // The typist sees yellow (33) and the partner green (32), sent when the turn changes and not
  // with later keys of the same turn. The first backspace has nothing to erase for Alice, and it
  // does not take the turn, as "hi" still brings the colours. The tab, the control byte and the
  // arrow key's sequence are dropped, leaving "!".
  const Step steps[] = {
      {true, "\b", "\b \b", ""},         {true, "hi", "\x1b[32mhi", "\x1b[33mhi"},
      {true, "\t\x01\x1b[A!", "!", "!"}, {true, "\x7f", "\x7f", "\b \b"},
      {true, "\r", "\r\n", "\r\n"},      {false, "yo", "\x1b[32myo", "\x1b[33myo"},
      {false, "\b", "\b \b", "\b \b"},   {true, "a", "\x1b[32ma", "\x1b[33ma"},
  };
  ChatRoom room(ansi("Alice"), ansi("Bob"));
  Harness &h = room.h;
  int i = 0;
  for (const Step &s : steps) {
    int16_t typist = s.by_alice ? room.alice : room.bob;
    int16_t partner = s.by_alice ? room.bob : room.alice;
    h.keys(typist, s.keys);
    EXPECT_EQ(h.out(partner), s.partner_gets) << "step " << i;
    EXPECT_EQ(h.out(typist), s.typist_gets) << "step " << i;
    i++;
  }
  EXPECT_EQ(h.status(room.alice).substate, 2);
  // Nothing typed in the chat may leak into the channel.
  EXPECT_TRUE(h.out(room.carol).empty());
}

TEST(ChatCharacters, ColoursOnlyForAnsiTerminals) {
  ChatRoom room(ansi("Alice"), ansi("Bob", false));
  Harness &h = room.h;
  // The colour depends on the receiving terminal: Bob gets a bare "a", while Alice still sees
  // yellow for her own text and green for his.
  h.keys(room.alice, "a");
  EXPECT_EQ(h.out(room.bob), "a");
  EXPECT_EQ(h.out(room.alice), "\x1b[33ma");
  h.keys(room.bob, "b");
  EXPECT_EQ(h.out(room.alice), "\x1b[32mb");
  EXPECT_EQ(h.out(room.bob), "b");
}

TEST(ChatEnd, XAloneEndsItForBoth) {
  struct Case {
    uint32_t alice_flags;
    bool partner_sees_arrival;
  };
  for (const Case &c : {Case{0, false}, Case{HOST_EXIT_FREE, true}}) {
    ChatRoom room(account_with("Alice"), account_with("Bob"), c.alice_flags);
    Harness &h = room.h;
    // Lines that merely start with x are ordinary chat; the whole line must be "x" to end it.
    h.keys(room.alice, "xx\r");
    h.keys(room.alice, "x y\r");
    EXPECT_EQ(h.status(room.alice).substate, 2);
    h.clear_all();

    h.keys(room.alice, "x\r");
    // Both are back in the main channel, Alice first: she then hears Bob
    // arrive.
    EXPECT_EQ(h.out(room.alice), "x\r\n<93:Alice><21:Carol:1><29><17><19:Bob><17>");
    // The "x" and the line end were already carried to Bob before the chat closed. With
    // HOST_EXIT_FREE on Alice's account he is also told who is in the channel; otherwise he gets
    // just the notice that she ended it.
    EXPECT_EQ(h.out(room.bob), c.partner_sees_arrival ? "x\r\n<93:Alice><22:Alice:Carol:1><29><17>"
                                                      : "x\r\n<93:Alice><17>");
    EXPECT_EQ(h.out(room.carol), "<19:Alice><17><19:Bob><17>");
    for (int16_t line : {room.alice, room.bob}) {
      EXPECT_EQ(h.status(line).substate, 1);
      EXPECT_FALSE(h.status(line).flags & HOST_IN_CHAT);
      EXPECT_EQ(record(line).chat_ask_ticks, 0);
      EXPECT_FALSE(record(line).flags & CHAT_ASKED);
    }
    // An ordinary line reaching Alice shows that both are channel members again.
    h.type(room.bob, "back again");
    EXPECT_EQ(h.out(room.alice), "<76:Bob:back again><17>");
  }
}

TEST(ChatEnd, HangupBringsThePartnerBack) {
  ChatRoom room;
  Harness &h = room.h;
  h.hangup(room.alice);
  // A hang-up gives Bob <95> in place of <93>, and the list of those present names Carol alone,
  // since Alice has gone.
  EXPECT_EQ(h.out(room.bob), "<95:Alice><21:Carol:1><29><17>");
  EXPECT_EQ(h.out(room.carol), "<19:Bob><17>");
  EXPECT_EQ(h.status(room.bob).substate, 1);

  // Bob's keys must form a channel line again and not go to the lost partner.
  h.keys(room.bob, "hello\r");
  EXPECT_EQ(h.out(room.carol), "<76:Bob:hello><17>");
}

}  // namespace
}  // namespace person_test
