// Pages from a channel and from anywhere on the host: the global commands, the
// page modes, the repeat block, the page to the Sysop's console.
#include <string>
#include <vector>

#include "tests/person/fixture.h"

namespace person_test {
namespace {

using torvanex::ConsoleEvent;

// Help is answered before the test for invisibility, so Ivy may read it; message 98 comes when she
// names a user to page. Ivy is in a channel, yet no prompt <17> follows these global commands.
TEST(GlobalCommand, HelpEvenForAnInvisibleUser) {
  Harness h;
  int16_t menu_user = h.logon("Alice");
  int16_t ghost = h.join(account_with("Ivy", HOST_INVISIBLE));
  for (int16_t line : {menu_user, ghost}) {
    for (const char *typed : {"/p", "/p ?", "/P ?"}) {
      h.type(line, typed);
      EXPECT_EQ(h.out(line), "<31>") << typed;
    }
  }
  h.type(ghost, "/p Alice hi");
  EXPECT_EQ(h.out(ghost), "<98>");
  EXPECT_EQ(h.out(menu_user), "");
}

// The command word must stand alone: "/pBob" has no blank after it and "/# x" has an extra word,
// so both go on to the module. "/#" and "/p Bob" are used up by the global commands and the module
// never sees them.
TEST(GlobalCommand, LeavesOtherLinesToTheHost) {
  struct Case {
    const char *typed;
    bool reaches_module;
  };
  const Case cases[] = {
      {"/pBob", true}, {"/# x", true}, {"/#", false}, {"/p Bob", false}, {"hello", true},
  };
  for (const Case &c : cases) {
    // The probe is new for each case, so lines_seen starts at 0 and ends at 1 only if the module
    // received the line.
    Harness h;
    Probe probe;
    int16_t probe_state = h.host().add_host_module(probe);
    h.logon("Bob");
    int16_t alice = h.logon("Alice");
    h.put(alice, probe_state);
    h.type(alice, c.typed);
    EXPECT_EQ(probe.lines_seen, c.reaches_module ? 1 : 0) << c.typed;
  }
}

TEST(GlobalCommand, HashInAChannelShowsTheHostListingNotAWhisper) {
  HarnessOptions options;
  options.messages[29] = "<29>\r";  // the prompt then stands on a row of its own
  Harness h(options);
  int16_t alice = h.join("Alice");
  int16_t bob = h.join("Bob");
  h.logon("Carol");
  h.clear_all();
  h.type(alice, "/#");
  // The host's listing, and nothing of the module's (no whisper to "#");
  // the channel's prompt again, as the module never saw the line.
  EXPECT_EQ(h.out(alice),
            "   0  Alice                           Teleconference\r\n"
            "   1  Bob                             Teleconference\r\n"
            "   2  Carol                           Main menu\r\n<17>");
  EXPECT_EQ(h.out(bob), "");
}

// The order of the tests shows in the replies: Pat's refusal and the unknown Zed win over the
// listed word "hi". "/p Bob" has no text at all and is still refused, because the name itself
// holds a listed word.
TEST(Page, ProfanityGuardAfterTheTargetTests) {
  struct Case {
    const char *typed;
    const char *said;
  };
  // Bob is online; Pat refuses pages. At level 3 the guard refuses what
  // holds a listed word ("hi", and "bob" so that a page without text is one).
  const Case cases[] = {
      {"page Bob hi", "<96><17>"},     {"/p Bob", "<96>"},
      {"page Pat hi", "<37:Pat><17>"}, {"page Zed hi", "<36:Zed hi><17>"},
      {"page off", "<34><17>"},        {"/p Sysop help", "<41:Sysop (at main console)>"},
  };
  for (const Case &c : cases) {
    HarnessOptions options;
    options.profanity_level = 3;
    options.profanity_words = {"hi", "bob"};
    Harness h(options);
    int16_t bob = h.logon("Bob");
    int16_t pat = h.logon("Pat");
    record(pat).flags |= PAGE_OFF;
    int16_t alice = h.join("Alice");
    h.clear_all();
    h.type(alice, c.typed);
    EXPECT_EQ(h.out(alice), c.said) << c.typed;
    EXPECT_EQ(h.out(bob), "") << c.typed;
    // A page the guard refuses must not start the interval, or Bob would be closed to other
    // callers for a page he never got.
    EXPECT_EQ(record(bob).page_block_ticks, 0) << c.typed;
  }
}

// Typing alone cannot reach a found user whose line takes no text: the search
// and the delivery apply the same tests. A line whose hang-up is decided
// within the same host call is such a user.
TEST(Page, UndeliverablePageIsReportedAndSetsNoBlock) {
  HarnessOptions options;
  // Both limits are 256, so the 300 letters sent to Bob below pass the hard one in a single
  // message.
  options.output_limit = 256;
  options.output_hard_limit = 256;
  Harness h(options);
  Probe probe;
  int16_t probe_state = h.host().add_host_module(probe);
  int16_t bob = h.logon("Bob");
  int16_t alice = h.logon("Alice");
  h.put(alice, probe_state);
  h.clear_all();
  // Starting at -1 lets the 0 expected later prove that the probe really ran.
  int16_t block = -1;
  // The probe runs with "page Bob hi" already parsed, so page_command can be called directly once
  // Bob's line has overflowed. The block is read inside the same call, before the hang-up is
  // carried out.
  probe.run = [&](int16_t line) {
    select_message_file(message_file);
    compose_message(84, "Flood", std::string(300, 'z').c_str());
    deliver_to_line(bob);
    page_command();
    block = record(bob).page_block_ticks;
    flush_output(line);
  };
  h.type(alice, "page Bob hi");
  EXPECT_EQ(h.out(alice), "<42:Bob>");
  EXPECT_EQ(block, 0);
  // The flood put Bob over the hard bound: his line is cut off, what was
  // queued for him is dropped, and no page is left for him.
  EXPECT_EQ(h.out(bob), "");
  EXPECT_TRUE(h.closed(bob));
}

// Within the module "?" is no request for help, unlike "/p ?"; it is looked up as a name and not
// found.
TEST(PageCommand, AloneAndQuestionMark) {
  Harness h;
  int16_t alice = h.join("Alice");
  h.type(alice, "page");
  EXPECT_EQ(h.out(alice), "<32><17>");
  h.type(alice, "page ?");
  EXPECT_EQ(h.out(alice), "<36:?><17>");
}

// "on" clears both flags, "ok" clears PAGE_OFF and sets PAGE_OK, and "off" sets PAGE_OFF but
// leaves PAGE_OK as it was. Users named On and Ok are logged on to show that the mode word wins
// over a matching name.
TEST(PageModes, TwoWordsEndingInAModeWordAlwaysSetTheMode) {
  struct Case {
    const char *typed;
    uint16_t flags_before;
    const char *said;
    uint16_t flags_after;
  };
  // Test settings: a page interval of 60 seconds shows as 1 minute.
  const Case cases[] = {
      {"page on", PAGE_OFF | PAGE_OK, "<33:1><17>", 0},      {"/p ON", PAGE_OFF, "<33:1>", 0},
      {"page off", PAGE_OK, "<34><17>", PAGE_OFF | PAGE_OK}, {"/p off", 0, "<34>", PAGE_OFF},
      {"page ok", PAGE_OFF, "<35:1><17>", PAGE_OK},          {"/p Ok", 0, "<35:1>", PAGE_OK},
  };
  for (const Case &c : cases) {
    Harness h;
    int16_t on_user = h.join("On");
    int16_t ok_user = h.logon("Ok");
    int16_t alice = h.join("Alice");
    record(alice).flags = c.flags_before;
    h.clear_all();
    h.type(alice, c.typed);
    EXPECT_EQ(h.out(alice), c.said) << c.typed;
    EXPECT_EQ(record(alice).flags & (PAGE_OFF | PAGE_OK), c.flags_after) << c.typed;
    EXPECT_EQ(h.out(on_user), "") << c.typed;
    EXPECT_EQ(h.out(ok_user), "") << c.typed;
  }
}

// The block belongs to the user who was paged, not to the caller: Alice's page shuts out Carol
// too.
TEST(Page, BlockedForTheWholeIntervalUnlessPageOk) {
  Harness h;
  int16_t bob = h.logon("Bob");
  int16_t alice = h.join("Alice");
  int16_t carol = h.join("Carol");
  h.clear_all();

  h.type(alice, "page Bob");
  EXPECT_EQ(h.out(bob), "<39:Alice:teleconference channel 1>");
  EXPECT_EQ(h.out(alice), "<41:Bob><17>");

  // 60 seconds are four ticks; the refusal names the whole interval.
  for (int t = 0; t < 3; t++) {
    h.type(carol, "/p Bob are you there");
    EXPECT_EQ(h.out(carol), "<38:Bob:1>") << "after " << t << " ticks";
    h.tick();
  }
  h.type(carol, "/p Bob are you there");
  EXPECT_EQ(h.out(carol), "<38:Bob:1>");
  h.tick();
  h.type(carol, "/p Bob are you there");
  EXPECT_EQ(h.out(bob), "<40:Carol:teleconference channel 1:are you there>");

  // Carol's page has just started a new block, and "ok" lets Alice through it at once.
  h.type(bob, "/p ok");
  h.type(alice, "/p Bob again");
  EXPECT_EQ(h.out(bob), "<35:1><40:Alice:teleconference channel 1:again>");
  EXPECT_EQ(h.out(alice), "<41:Bob>");

  // PAGE_OK is still set beneath PAGE_OFF here, so this also shows that refusing pages takes
  // precedence.
  h.type(bob, "/p off");
  h.type(alice, "/p Bob again");
  EXPECT_EQ(h.out(bob), "<34>");
  EXPECT_EQ(h.out(alice), "<37:Bob>");
}

// A tick is 15 seconds and the interval rounds to the nearest tick: 7 gives none, 8 and 22 give
// one, 23 and 30 give two. The minutes in the refusal round separately, so 23 seconds reads 0 and
// 30 reads 1.
TEST(Page, IntervalRoundsToTicksAndMinutes) {
  struct Case {
    const char *seconds;
    bool blocked_at_once;
    bool blocked_after_one_tick;
    const char *refusal;
  };
  const Case cases[] = {
      {"0", false, false, nullptr},     {"7", false, false, nullptr},
      {"8", true, false, "<38:Bob:0>"}, {"22", true, false, "<38:Bob:0>"},
      {"23", true, true, "<38:Bob:0>"}, {"30", true, true, "<38:Bob:1>"},
  };
  for (const Case &c : cases) {
    HarnessOptions options;
    // Message 10 holds the page interval in seconds, as text.
    options.messages[10] = c.seconds;
    Harness h(options);
    int16_t bob = h.logon("Bob");
    int16_t alice = h.join("Alice");
    h.type(alice, "/p Bob one");
    h.clear_all();
    h.type(alice, "/p Bob two");
    EXPECT_EQ(h.out(alice), c.blocked_at_once ? c.refusal : "<41:Bob>") << c.seconds;
    EXPECT_EQ(h.out(bob), c.blocked_at_once ? "" : "<40:Alice:teleconference channel 1:two>")
        << c.seconds;
    // A blocked second page starts no block of its own, so this tick still counts from the first
    // page.
    h.tick();
    h.type(alice, "/p Bob three");
    EXPECT_EQ(h.out(bob),
              c.blocked_after_one_tick ? "" : "<40:Alice:teleconference channel 1:three>")
        << c.seconds;
  }
}

// Outside the teleconference the page says where the caller is by the module's description, in
// place of a channel number.
TEST(Page, FromAnotherModuleNamesThatModule) {
  Harness h;
  int16_t forums = h.add_plain_module("Forum reader");
  int16_t bob = h.join("Bob");
  int16_t alice = h.logon("Alice");
  h.put(alice, forums);
  h.clear_all();
  h.type(alice, "/p Bob lunch?");
  EXPECT_EQ(h.out(bob), "<40:Alice:Forum reader:lunch?>");
  EXPECT_EQ(h.out(alice), "<41:Bob>");
}

// Alice gets both sides of the exchange, first the page and then the confirmation with its prompt.
TEST(Page, NoTestAgainstPagingOneself) {
  Harness h;
  int16_t alice = h.join("Alice");
  h.type(alice, "channel 3");
  h.out(alice);
  h.type(alice, "page Alice");
  EXPECT_EQ(h.out(alice), "<39:Alice:teleconference channel 3><41:Alice><17>");
}

// Keeps the order of the events but drops logons, logoffs and notes, so that the tests compare
// just what a page causes on the console.
std::vector<ConsoleEvent::Kind> kinds(const std::vector<ConsoleEvent> &events) {
  std::vector<ConsoleEvent::Kind> out;
  for (const ConsoleEvent &e : events)
    if (e.kind != ConsoleEvent::LOGON && e.kind != ConsoleEvent::LOGOFF &&
        e.kind != ConsoleEvent::NOTE)
      out.push_back(e.kind);
  return out;
}

// Text after the name is accepted, with or without a colon, but does not reach the console, which
// shows the caller's name. The prompt follows "page" and not "/p", hence the test on the first
// character.
TEST(SysopPage, ToneBellAndMarkUntilTheEighthTick) {
  for (const char *typed : {"/p Sysop", "page sysop I need help", "/p Sysop: hello"}) {
    Harness h;
    int16_t alice = h.join("Alice");
    // Reading the console empties it, which drops the events of Alice's logon.
    h.console();
    h.type(alice, typed);
    EXPECT_EQ(h.out(alice),
              std::string("<41:Sysop (at main console)>") + (typed[0] == '/' ? "" : "<17>"))
        << typed;
    std::vector<ConsoleEvent> events = h.console();
    ASSERT_EQ(kinds(events),
              (std::vector<ConsoleEvent::Kind>{ConsoleEvent::TONE, ConsoleEvent::PRINT,
                                               ConsoleEvent::TONE_END, ConsoleEvent::SHOW}))
        << typed;
    for (const ConsoleEvent &e : events) {
      if (e.kind == ConsoleEvent::TONE) {
        EXPECT_EQ(e.value, 440);
      }
      if (e.kind == ConsoleEvent::PRINT) {
        EXPECT_EQ(e.text, "\a");
      }
      if (e.kind == ConsoleEvent::SHOW) {
        EXPECT_EQ(e.text, "Alice");
        EXPECT_EQ(e.value, 18);
        EXPECT_NE(e.attribute, 0);
      }
    }
    // Seven ticks pass with nothing new. The eighth brings a second SHOW with attribute 0, which
    // takes the mark away again.
    h.tick(7);
    EXPECT_TRUE(kinds(h.console()).empty()) << typed;
    h.tick();
    events = h.console();
    ASSERT_EQ(kinds(events), std::vector<ConsoleEvent::Kind>{ConsoleEvent::SHOW}) << typed;
    EXPECT_EQ(events.back().attribute, 0);
  }
}

// The console answers to the whole word in upper or lower case, not to a part of it or a longer
// word. It comes second to the users: the prefix search finds Sysophia first.
TEST(SysopPage, OnlyWhenNoOnlineUserAnswers) {
  struct Case {
    const char *typed;
    bool console;
    const char *said;
  };
  const Case cases[] = {
      {"/p Sysopx", false, "<36:Sysopx>"},
      {"/p Sys", false, "<36:Sys>"},
      {"/p SYSOP can you help", true, "<41:Sysop (at main console)>"},
  };
  for (const Case &c : cases) {
    Harness h;
    int16_t alice = h.join("Alice");
    h.console();
    h.type(alice, c.typed);
    EXPECT_EQ(!kinds(h.console()).empty(), c.console) << c.typed;
    EXPECT_EQ(h.out(alice), c.said) << c.typed;
  }
  // A user whose name answers "Sysop" is paged himself.
  Harness h;
  int16_t sys = h.logon("Sysophia");
  int16_t alice = h.join("Alice");
  h.console();
  h.type(alice, "/p Sysop");
  EXPECT_TRUE(kinds(h.console()).empty());
  EXPECT_EQ(h.out(sys), "<39:Alice:teleconference channel 1>");
}

// Without a colon "Bob" stays ambiguous beside Bobby, although it is one user's full name. With a
// colon the exact name decides, while "Bo:" still fits both. The reply repeats the command word as
// typed, "/p" or "page".
TEST(Page, SeveralMatches) {
  Harness h;
  h.logon("Bob");
  h.logon("Bobby");
  int16_t alice = h.join("Alice");
  h.clear_all();
  h.type(alice, "/p Bob hi");
  EXPECT_EQ(h.out(alice), "<83:Bob:/p>");
  h.type(alice, "page Bo: hi");
  EXPECT_EQ(h.out(alice), "<82:Bo:page><17>");
  h.type(alice, "page Bob: hi");
  EXPECT_EQ(h.out(alice), "<41:Bob><17>");
}

}  // namespace
}  // namespace person_test
