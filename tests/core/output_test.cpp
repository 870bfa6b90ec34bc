// Output: one ordered queue per line, "\r" line ends for module text only,
// user text never read as a format, the outgoing text, the output policy,
// 0xFF doubled for lines whose transport needs it, buffers kept and released.
#include <gtest/gtest.h>

#include "fake_module.h"
#include "torvanex/core/display_attributes.h"

namespace {

TEST(Output, OneOrderedQueueAndLineEnds) {
  fake::Setup s;
  int16_t a = s.in_fake("Alice");
  fake::on_input_script = [&] {
    say_format("one\r");
    // Direct bytes: untouched, and ahead of what is flushed later; the
    // colour they set ends before the text.
    send_text(a, "\x1b[32m\r");
    flush_output(a);
    send_char(a, '\r');
    say_format("two\rthree");
    flush_output(a);
    return int16_t{1};
  };
  s.h.type(a, "go");
  EXPECT_EQ(s.h.out(a), "\x1b[32m\r\x1b[0mone\r\n\rtwo\r\nthree");
}

TEST(Output, CursorFollowsTheCurrentLine) {
  fake::Setup s;
  int16_t a = s.in_fake("Alice");
  int16_t b = s.in_fake("Bob");
  make_line_current(a);
  EXPECT_STREQ(output_cursor, "");
  say_format("for %s", "alice");
  EXPECT_STREQ(output_cursor, "for alice");
  make_line_current(b);
  EXPECT_STREQ(output_cursor, "");
  say_format("x");
  make_line_current(a);
  for (int i = 0; i < 200; ++i) say_format(" and more");  // the buffer grows and moves
  EXPECT_EQ(std::string(output_cursor).substr(0, 13), "for alice and");
  flush_output(a);
  EXPECT_STREQ(output_cursor, "");
  flush_output(b);
  EXPECT_EQ(s.h.out(b), "x");
}

TEST(Output, UserTextIsNeverAFormat) {
  fake::Setup s;
  int16_t a = s.in_fake("Alice");
  int16_t b = s.in_fake("Bob");
  fake::on_input_script = [&] {
    restore_input();
    say_format("[%s]", word_start[0]);
    say_message(76, cur_account, word_start[0]);
    flush_output(cur_line);
    compose_message(76, cur_account, word_start[0]);
    deliver_to_line(b);
    return int16_t{1};
  };
  s.h.type(a, "%s%n%x %d");
  EXPECT_EQ(s.h.out(a), "[%s%n%x %d]<76:Alice:%s%n%x %d>");
  EXPECT_EQ(s.h.out(b), "<76:Alice:%s%n%x %d>");
}

TEST(Output, OutgoingTextAndDelivery) {
  fake::Setup s;
  int16_t a = s.in_fake("Alice");
  int16_t b = s.in_fake("Bob");
  int16_t c = s.h.logon("Carol");      // class 4, elsewhere on the system
  int16_t d = s.h.host().open_line();  // logon not complete: class 0
  make_line_current(a);
  compose_message(19, cur_account);
  compose_message(17);
  deliver_to_line(b);
  deliver_to_line(c);      // the same text again
  compose_message(20, 3);  // a new text after a delivery
  other_line = d;
  EXPECT_EQ(deliver_to_other(), 0);
  other_line = 7;  // a free line
  EXPECT_EQ(deliver_to_other(), 0);
  other_line = c;
  EXPECT_NE(deliver_to_other(), 0);
  compose_message(16);
  clear_outgoing();
  compose_message(18);
  deliver_to_line(b);
  EXPECT_EQ(s.h.out(b), "<19:Alice><17><18>");
  s.h.out(c);
  EXPECT_EQ(s.h.out(d), "");
  (void)c;
}

std::vector<std::string> notes_of(torvanex::testing::Harness &h) {
  std::vector<std::string> notes;
  for (const auto &e : h.console())
    if (e.kind == torvanex::ConsoleEvent::NOTE) notes.push_back(e.text);
  return notes;
}

// Over the soft bound a line is no longer read; it is hung up only once it
// has stayed over for the whole time allowed. A client that reads gets a
// reply of any length, and the clock starts afresh the next time he is over.
TEST(Output, SoftBoundHangsUpOnlyALineThatStaysOver) {
  torvanex::testing::HarnessOptions o;
  o.output_limit = 100;
  o.output_seconds = 30;
  o.wrap = false;
  fake::Setup s(o);
  int16_t a = s.in_fake("Alice");
  int16_t b = s.in_fake("Bob");
  s.h.console();
  const std::string reply(500, 'r');
  fake::on_input_script = [&] {
    for (int i = 0; i < 5; ++i) say_format("%s", reply.c_str());
    flush_output(a);
    send_text(b, reply.c_str());
    send_text(b, "more");
    send_text(b, "and more");
    return int16_t{1};
  };
  s.h.type(a, "flood");
  EXPECT_TRUE(s.h.host().line_in_use(a));
  EXPECT_TRUE(s.h.host().line_in_use(b));
  EXPECT_FALSE(s.h.reading(a));
  EXPECT_FALSE(s.h.reading(b));
  s.h.advance(20);
  EXPECT_EQ(s.h.out(a), reply + reply + reply + reply + reply);  // Alice reads
  EXPECT_TRUE(s.h.reading(a));
  send_text(a, reply.c_str());  // and is over again from here
  s.h.advance(10);
  EXPECT_TRUE(s.h.closed(b));
  EXPECT_FALSE(s.h.host().line_in_use(b));
  EXPECT_EQ(s.h.out(b), "");  // he does not read: what was queued is dropped
  EXPECT_EQ(fake::calls.back(), "hangup 1 Bob");
  EXPECT_TRUE(s.h.host().line_in_use(a));
  s.h.advance(19);
  EXPECT_TRUE(s.h.host().line_in_use(a));
  s.h.advance(1);
  EXPECT_FALSE(s.h.host().line_in_use(a));
  EXPECT_EQ(
      notes_of(s.h),
      (std::vector<std::string>{
          "line 1 hung up: output not read, 512 bytes unsent for 30 seconds (soft bound 100)",
          "line 0 hung up: output not read, 500 bytes unsent for 30 seconds (soft bound 100)"}));
}

// Over the hard bound a line is hung up at once, once the call that put it
// over returns; the bytes its carrier holds (replies, a write in flight)
// count as much as the host's queue.
TEST(Output, HardBoundHangsUpAtOnceWhoeverHoldsTheBytes) {
  struct Case {
    const char *what;
    std::size_t carrier_bytes;  // held by the carrier before the call
    std::size_t host_bytes;     // queued during the call
    std::string note;
  };
  const std::vector<Case> cases = {
      {"the host's text", 900, 200,
       "line 1 hung up: output not read, 1100 bytes unsent (hard bound 1000)"},
      {"the carrier's own replies", 1001, 0,
       "line 1 hung up: output not read, 1001 bytes unsent (hard bound 1000)"},
  };
  for (const Case &c : cases) {
    torvanex::testing::HarnessOptions o;
    o.output_limit = 100;
    o.output_hard_limit = 1000;
    fake::Setup s(o);
    int16_t a = s.in_fake("Alice");
    int16_t b = s.in_fake("Bob");
    s.h.console();
    bool in_use_during_call = false;
    fake::on_input_script = [&] {
      send_text(b, std::string(c.host_bytes, 'h').c_str());
      in_use_during_call = s.h.host().line_in_use(b);
      return int16_t{1};
    };
    s.h.set_unsent(b, c.carrier_bytes);
    s.h.type(a, "go");
    EXPECT_EQ(in_use_during_call, c.host_bytes > 0) << c.what;
    EXPECT_TRUE(s.h.closed(b)) << c.what;
    EXPECT_EQ(s.h.out(b), "") << c.what;
    EXPECT_EQ(notes_of(s.h), std::vector<std::string>{c.note}) << c.what;
    EXPECT_TRUE(s.h.host().line_in_use(a)) << c.what;
  }
}

// The same outgoing text reaches a line that doubles 0xFF and one that does
// not, each in its form, whatever came before; everything else queued for the
// doubling line is doubled too, the module's line ends still become CR LF.
TEST(Output, DoubledIacOnlyWhereTheTransportNeedsIt) {
  fake::Setup s;
  int16_t a = s.in_fake("Alice");
  int16_t t = s.in_fake("Telnet");
  int16_t p = s.in_fake("Plain");
  int16_t u = s.in_fake("Other");
  s.h.host().set_double_iac(t, true);
  s.h.host().set_double_iac(u, true);
  fake::on_input_script = [&] {
    compose_message(76, cur_account,
                    "y\xff\xff"
                    "es");
    deliver_to_line(p);
    deliver_to_line(t);
    deliver_to_line(u);
    compose_message(17);  // a text added after delivery starts afresh
    deliver_to_line(t);
    deliver_to_line(p);
    clear_outgoing();
    make_line_current(t);
    say_format("\xff\r");
    flush_output(t);
    send_text(t, "\xff\xfe");
    send_char(t, 0xff);
    return int16_t{1};
  };
  s.h.type(a, "go");
  EXPECT_EQ(s.h.out(p),
            "<76:Alice:y\xff\xff"
            "es><17>");
  EXPECT_EQ(s.h.out(u),
            "<76:Alice:y\xff\xff\xff\xff"
            "es>");
  EXPECT_EQ(s.h.out(t),
            "<76:Alice:y\xff\xff\xff\xff"
            "es><17>\xff\xff\r\n\xff\xff\xfe\xff\xff");
  set_echo(t, 0xff);  // the echo behind a mask of 0xFF
  s.h.keys(t, "x");
  EXPECT_EQ(s.h.out(t), "\xff\xff");
}

// The front end hands back the buffer it has written; the line fills it
// again, unless it grew past the cap, and gives it up when asked while idle.
TEST(Output, TakenBufferComesBackAndGoesWhenIdle) {
  fake::Setup s;
  int16_t a = s.in_fake("Alice");
  torvanex::Host &host = s.h.host();
  std::string spare;
  spare.reserve(1000);
  const char *kept = spare.data();
  send_text(a, "one");
  host.take_output(a, spare);
  EXPECT_EQ(spare, "one");
  send_text(a, "two");
  EXPECT_EQ(host.queued_bytes(a), 3u);
  std::string second;
  host.take_output(a, second);
  EXPECT_EQ(second, "two");
  EXPECT_EQ(second.data(), kept);  // the buffer handed in came back filled

  std::string big(2 * torvanex::kKeptOutputCapacity, 'x');
  host.take_output(a, big);
  EXPECT_EQ(big, "");
  send_text(a, "three");
  std::string third;
  host.take_output(a, third);
  EXPECT_EQ(third, "three");
  EXPECT_LE(third.capacity(), torvanex::kKeptOutputCapacity);  // the big one was let go

  // Past that size a buffer stays while the rounds fill a quarter of it.
  std::string busy;
  busy.reserve(4 * torvanex::kKeptOutputCapacity);
  const char *busy_buffer = busy.data();
  const std::string round(torvanex::kKeptOutputCapacity, 'y');
  send_text(a, round.c_str());
  host.take_output(a, busy);
  EXPECT_EQ(busy, round);
  send_text(a, "four");
  std::string fourth;
  host.take_output(a, fourth);
  EXPECT_EQ(fourth, "four");
  EXPECT_EQ(fourth.data(), busy_buffer);

  host.release_output(a);
  std::string idle;
  host.take_output(a, idle);
  EXPECT_EQ(idle.capacity(), std::string().capacity());
}

}  // namespace

namespace {

// Each caller's text fits his own window: the composed text is broken for
// the narrow one, the wide one gets it as written, and a window's change
// counts from the next text on.
TEST(Output, TextFitsEachCallersWindow) {
  fake::Setup s;
  int16_t a = s.in_fake("Alice");
  int16_t narrow = s.in_fake("Bob");
  int16_t wide = s.in_fake("Carol");
  s.h.host().set_window(narrow, 20, 10);
  s.h.host().set_window(wide, 200, 50);
  const std::string said = "the quick brown fox jumps over the lazy dog\r";
  fake::on_input_script = [&] {
    compose_message(76, cur_account, said.c_str());
    deliver_to_line(narrow);
    deliver_to_line(wide);
    other_line = narrow;
    deliver_to_other();
    say_format("%s", said.c_str());
    flush_output(a);
    return int16_t{1};
  };
  s.h.host().set_window(a, 30, 0);
  s.h.type(a, "go");
  EXPECT_EQ(s.h.out(narrow),
            "<76:Alice:the quick\r\nbrown fox jumps over\r\nthe lazy dog\r\n>"
            "<76:Alice:the quick\r\nbrown fox jumps over\r\nthe lazy dog\r\n>");
  EXPECT_EQ(s.h.out(wide), "<76:Alice:the quick brown fox jumps over the lazy dog\r\n>");
  EXPECT_EQ(s.h.out(a), "the quick brown fox jumps over\r\nthe lazy dog\r\n");
  EXPECT_EQ(s.h.host().window(a).columns, 30);
  EXPECT_EQ(s.h.host().window(a).rows, 24);  // 0: unknown, the default stays

  s.h.host().set_window(narrow, 200, 10);
  s.h.type(a, "again");
  EXPECT_EQ(s.h.out(narrow),
            "<76:Alice:the quick brown fox jumps over the lazy dog\r\n>"
            "<76:Alice:the quick brown fox jumps over the lazy dog\r\n>");
}

// Windows of several widths and transports of both kinds take one text in
// turn: each gets it fitted to his own width with his own 0xFF, however the
// others came before him, and the next text is fitted afresh.
TEST(Output, EachWidthAndTransportGetsItsOwnForm) {
  fake::Setup s;
  int16_t a = s.in_fake("Alice");
  struct Listener {
    int columns;
    bool doubled;
    int16_t line = -1;
  } listeners[] = {{20, false}, {30, true}, {20, true}, {200, true}, {30, false}, {200, false}};
  int n = 0;
  for (Listener &l : listeners) {
    l.line = s.in_fake("L" + std::to_string(n++));
    s.h.host().set_window(l.line, l.columns, 24);
    s.h.host().set_double_iac(l.line, l.doubled);
  }
  std::string said;
  fake::on_input_script = [&] {
    compose_message(76, cur_account, said.c_str());
    for (const Listener &l : listeners) deliver_to_line(l.line);
    return int16_t{1};
  };
  said = "the quick brown fox jumps \xff over the lazy dog\r";
  s.h.type(a, "go");
  const char *first[] = {
      "<76:Alice:the quick\r\nbrown fox jumps \xff\r\nover the lazy dog\r\n>",
      "<76:Alice:the quick brown fox\r\njumps \xff\xff over the lazy dog\r\n>",
      "<76:Alice:the quick\r\nbrown fox jumps \xff\xff\r\nover the lazy dog\r\n>",
      "<76:Alice:the quick brown fox jumps \xff\xff over the lazy dog\r\n>",
      "<76:Alice:the quick brown fox\r\njumps \xff over the lazy dog\r\n>",
      "<76:Alice:the quick brown fox jumps \xff over the lazy dog\r\n>",
  };
  for (std::size_t i = 0; i < std::size(listeners); ++i)
    EXPECT_EQ(s.h.out(listeners[i].line), first[i]) << i;
  said = "a b\r";
  s.h.type(a, "again");
  for (const Listener &l : listeners) EXPECT_EQ(s.h.out(l.line), "<76:Alice:a b\r\n>");
}

// A listener who has typed nothing takes a composed text by a road that
// walks no row. It must write what the full road (the same bytes sent
// directly) writes in the same state, and leave his row as that road does:
// the deliveries after it, his typing and his redraw agree byte for byte.
// Long texts are searched for the bytes that change, short ones looked at
// byte by byte: either way a module's text has each "\r" go out as CR LF
// and, where the transport reads 0xFF as a command, each 0xFF doubled.
TEST(Output, WireFormOfLongAndShortTexts) {
  const std::string texts[] = {
      "\rFrom Alice: hello everybody in here\r: ",
      "no line end and no 0xFF at all, but long",
      std::string("\xff\xff") + "between\r\r" + std::string(20, 'x') + "\xff",
      std::string(40, 'y') + "\r",
      "\r" + std::string(17, '\xff') + "\r",
      "short\xff\r",
  };
  for (const std::string &text : texts) {
    for (bool doubled : {false, true}) {
      torvanex::testing::HarnessOptions o;
      o.wrap = false;
      fake::Setup s(o);
      int16_t a = s.in_fake("Alice");
      s.h.host().set_double_iac(a, doubled);
      s.h.out(a);
      fake::on_input_script = [&] {
        say_format("%s", text.c_str());
        flush_output(cur_line);
        send_text(cur_line, text.c_str());
        return int16_t{1};
      };
      s.h.type(a, "go");
      std::string module, direct;
      for (char c : text) {
        module += c;
        direct += c;
        if (c == '\r') module += '\n';
        if (doubled && c == '\xff') {
          module += c;
          direct += c;
        }
      }
      EXPECT_EQ(s.h.out(a), module + direct) << text << (doubled ? " doubled" : "");
    }
  }
}

TEST(Output, UntypedListenerGetsWhatTheFullRoadWrites) {
  struct Case {
    const char *prompt;
    int columns;
    const char *terminal;
    bool doubled;
    const char *said;  // module text
    torvanex::Charset charset = torvanex::Charset::utf8;
  } cases[] = {
      {": ", 80, "xterm", false, "\rFrom Alice: hi\r"},
      {"", 80, "xterm", false, "\rFrom Alice: hi\r"},                 // no prompt
      {"a prompt of several rows> ", 10, "xterm", false, "\rhi\r"},   // over three rows
      {"0123456789", 10, "xterm", false, "\rhi\r"},                   // up to the margin
      {"\x1b[1m:\x1b[0m ", 80, "xterm", false, "\rhi\r"},             // escapes take no room
      {": ", 80, "dumb", false, "\rFrom Alice: hi\r"},                // no cursor control
      {": ", 80, "xterm", false, "hi\r"},                             // not on a row of its own
      {": ", 80, "xterm", false, "\r"},                               // a line end alone
      {": ", 80, "xterm", false, "\rhi"},                             // the row goes on
      {"\xff: ", 80, "xterm", true, "\rhi \xff there\r"},             // 0xFF doubled
      {"\xe6\x97\xa5\xe6\x9c\xac> ", 5, "xterm", false, "\rwide\r"},  // wide characters
      {": ", 80, "xterm", false, "\rFrom Alice: hi\r: "},             // the prompt in the text
      {": ", 80, "dumb", false, "\rFrom Alice: hi\r: "},
      {": ", 10, "xterm", false, "\rhi\rthe text's own row, longer"},  // its last row wraps
      {": ", 10, "xterm", false, "\rhi\r123456789"},  // its last row up to the margin
      {": ", 10, "xterm", false, "\rhi\r1234567890"},
      {": ", 10, "xterm", false, "\rhi\r12345678901"},
      {": ", 80, "xterm", false, "\rhi\r\a\x1b[1m:\x1b[0m "},  // a bell is not shown again
      {": ", 80, "xterm", true, "\rhi\r\xff: "},               // 0xFF in what stays
      {": ", 80, "xterm", false, "no line end at all"},
      // A CP437 terminal takes the text translated, and its 0xFF (U+00A0) doubled.
      {"\xe2\x94\x80> ", 80, "xterm", false,
       "\rFrom Alice: caf\xc3\xa9\r: ", torvanex::Charset::cp437},
      {": ", 80, "xterm", true, "\rhi\xc2\xa0there\r", torvanex::Charset::cp437},
      {"\xc2\xa0: ", 80, "xterm", true, "\rhi\r\xc2\xa0: ", torvanex::Charset::cp437},
      {": ", 80, "dumb", false, "\r\xe6\x97\xa5\r: ", torvanex::Charset::cp437},
      {"\xe2\x94\x80> ", 80, "xterm", false, "\rhi\r", torvanex::Charset::cp437},
      {"\xc2\xa0> ", 80, "xterm", true, "\rhi\r", torvanex::Charset::cp437},
      {": ", 80, "xterm", false, "no line end \xe2\x94\x80", torvanex::Charset::cp437},
  };
  auto wire = [](std::string text) {
    for (std::size_t at = 0; (at = text.find('\r', at)) != std::string::npos; at += 2)
      text.insert(at + 1, "\n");
    return text;
  };
  for (const Case &c : cases) {
    torvanex::testing::HarnessOptions o;
    o.messages = {{90, "%s"}};
    o.wrap = false;  // the bytes sent directly are not fitted to the window
    fake::Setup s(o);
    int16_t a = s.in_fake("Alice");
    int16_t p = s.in_fake("Pat");    // takes the composed text
    int16_t q = s.in_fake("Quinn");  // takes the same bytes sent to him
    for (int16_t l : {p, q}) {
      s.h.host().set_window(l, c.columns, 24);
      s.h.host().set_terminal_type(l, c.terminal);
      s.h.host().set_double_iac(l, c.doubled);
      s.h.host().set_charset(l, c.charset);
    }
    const std::string direct = wire(c.said);
    fake::on_input_script = [&] {
      if (cur_line == a) {
        compose_message(90, c.said);
        deliver_to_line(p);
        send_text(q, direct.c_str());
      } else {
        say_format("%s", c.prompt);
        flush_output(cur_line);
      }
      return int16_t{1};
    };
    s.h.type(p, "prompt");
    s.h.type(q, "prompt");
    EXPECT_EQ(s.h.out(p), s.h.out(q)) << c.prompt;
    for (const char *typed : {"", "", "x", "", "\x7f", "", "\x0c", "", "\r", ""}) {
      if (*typed) {
        s.h.keys(p, typed);
        s.h.keys(q, typed);
      } else {
        s.h.type(a, "speak");
      }
      std::string to_p = s.h.out(p), to_q = s.h.out(q);
      EXPECT_EQ(to_p, to_q) << c.prompt << " after [" << typed << "]";
    }
  }
}

// The colour a module's direct bytes left on end before a composed text,
// for a listener who has typed nothing as for anyone.
TEST(Output, ColourLeftByDirectBytesEndsBeforeTheComposedText) {
  torvanex::testing::HarnessOptions o;
  o.messages = {{90, "%s"}};
  fake::Setup s(o);
  int16_t a = s.in_fake("Alice");
  int16_t b = s.in_fake("Bob");
  s.h.host().set_terminal_type(b, "xterm");
  fake::on_input_script = [&] {
    send_text(b, "\x1b[32mgreen");
    compose_message(90, "\rFrom Alice: hi\r");
    deliver_to_line(b);
    return int16_t{1};
  };
  s.h.type(a, "go");
  EXPECT_EQ(s.h.out(b), "\x1b[32mgreen\x1b[0m\r\x1b[JFrom Alice: hi\r\n");
}

TEST(Output, NoWrappingWhenTurnedOff) {
  torvanex::testing::HarnessOptions o;
  o.wrap = false;
  fake::Setup s(o);
  int16_t a = s.in_fake("Alice");
  const std::string said(100, 'x');
  fake::on_input_script = [&] {
    say_format("%s %s", said.c_str(), said.c_str());
    flush_output(a);
    return int16_t{1};
  };
  s.h.type(a, "go");
  EXPECT_EQ(s.h.out(a), said + " " + said);
}

}  // namespace

namespace {

// The message file's bells go out, or none at all when turned off; a
// typed value never brings one.
TEST(Output, BellsOfTheMessageFile) {
  for (bool bells : {true, false}) {
    torvanex::testing::HarnessOptions o;
    o.bells = bells;
    o.messages[39] = "\r\a<39:%s:%s>";
    fake::Setup s(o);
    int16_t a = s.in_fake("Alice");
    fake::on_input_script = [&] {
      say_message(39, "Bob", "here");
      compose_message(39, "Bob", "there");
      deliver_to_line(a);
      flush_output(a);
      return int16_t{1};
    };
    s.h.type(a, "go");
    EXPECT_EQ(s.h.out(a), bells ? "\r\n\a<39:Bob:there>\r\n\a<39:Bob:here>"
                                : "\r\n<39:Bob:there>\r\n<39:Bob:here>")
        << bells;
  }
}

// What a module's direct bytes leave set, fed as they come, split anywhere.
TEST(Output, DisplayAttributesLeftSet) {
  struct Case {
    std::vector<std::string> fed;
    std::string left;  // the sequences that set the attributes again; empty: none
  } cases[] = {
      {{"\x1b[32m"}, "\x1b[32m"},
      {{"\x1b[", "3", "3mhi"}, "\x1b[33m"},
      {{"\x1b[1m", "x", "\x1b[32m"}, "\x1b[1m\x1b[32m"},
      {{"\x1b[32m", "\x1b[0m"}, ""},
      {{"\x1b[32m", "\x1b[m"}, ""},
      {{"\x1b[32m", "\x1b[0;33m"}, "\x1b[0;33m"},
      {{"\x1b[32m", "\x1b[2K"}, "\x1b[32m"},  // not an attribute
      {{"\x1b(B", "\x1b[A"}, ""},             // nor these
      {{"\x1b[1;31m", "plain\r\n"}, "\x1b[1;31m"},
  };
  for (const Case &c : cases) {
    torvanex::DisplayAttributes a;
    for (const std::string &bytes : c.fed) a.feed(bytes);
    EXPECT_EQ(a.set(), !c.left.empty()) << ::testing::PrintToString(c.fed);
    EXPECT_EQ(a.sequences(), c.left) << ::testing::PrintToString(c.fed);
  }
}

}  // namespace
