// Lines of two character sets side by side: everything a CP437 line is sent
// goes out in CP437, whoever made it, and everything its caller types comes
// in as UTF-8; a UTF-8 line beside it gets the same bytes as ever.
#include <gtest/gtest.h>

#include "fake_module.h"

namespace {

using torvanex::Charset;

TEST(Charset, EverythingSentToACp437LineIsCp437) {
  torvanex::testing::HarnessOptions o;
  o.messages[900] = "<900:%s>\r";
  fake::Setup s(o);
  int16_t a = s.in_fake("Alice");
  int16_t pc = s.in_fake("Pc");
  int16_t u = s.in_fake("Utf");
  s.h.host().set_charset(pc, Charset::cp437);
  s.h.host().set_double_iac(pc, true);
  fake::on_input_script = [&] {
    compose_message(76, cur_account, "caf\xc3\xa9 \xe2\x94\x80\xe2\x94\x80 \xe6\x97\xa5");
    deliver_to_line(pc);
    deliver_to_line(u);
    // Ending the row, for listeners who typed nothing: a road of its own.
    compose_message(900, "\xc3\xa9");
    deliver_to_line(pc);
    make_line_current(pc);
    say_format("na\xc3\xafve\xc2\xa0\r");  // the no-break space is 0xFF: doubled for telnet
    flush_output(pc);
    send_text(pc, "\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97");
    // A character routine's bytes come one at a time.
    for (char c : std::string_view("\xc3\xa9\xe2\x96\x88!")) send_char(pc, c);
    return int16_t{1};
  };
  s.h.type(a, "go");
  EXPECT_EQ(s.h.out(pc),
            "<76:Alice:caf\x82 \xc4\xc4 ?><900:\x82>\r\n"
            "na\x8bve\xff\xff\r\n"
            "\xc9\xcd\xbb"
            "\x82\xdb!");
  EXPECT_EQ(s.h.out(u), "<76:Alice:caf\xc3\xa9 \xe2\x94\x80\xe2\x94\x80 \xe6\x97\xa5>");
  EXPECT_EQ(s.h.host().charset(pc), Charset::cp437);
  EXPECT_EQ(s.h.host().charset(u), Charset::utf8);
}

// His bytes become UTF-8 before anything sees them, and his own typing is
// echoed back to him in CP437; controls are refused as from anybody.
TEST(Charset, ACp437CallersTypingIsUtf8Inside) {
  fake::Setup s;
  int16_t pc = s.in_fake("Pc");
  s.h.host().set_charset(pc, Charset::cp437);
  s.h.host().set_terminal_type(pc, "ansi");
  s.h.keys(pc, "caf\x82 \xc4\x1b[D\xb3\x1e\r");
  ASSERT_EQ(fake::calls.size(), 1u);
  EXPECT_EQ(fake::calls[0], "input 0 [caf\xc3\xa9|\xe2\x94\x82\xe2\x94\x80]");
  EXPECT_EQ(s.h.out(pc), "caf\x82 \xc4\b\x1b[J\xb3\xc4\b\x1b[C\r\n");
}

// A CP437 terminal shows every character in one cell (a wide one as its
// '?'), and the text is broken to his window by those cells.
TEST(Charset, WrappingCountsCp437Cells) {
  fake::Setup s;
  int16_t a = s.in_fake("Alice");
  int16_t pc = s.in_fake("Pc");
  int16_t u = s.in_fake("Utf");
  s.h.host().set_charset(pc, Charset::cp437);
  for (int16_t l : {pc, u}) s.h.host().set_window(l, 12, 24);
  const char *said = "ab \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e";
  fake::on_input_script = [&] {
    compose_message(76, cur_account, said);
    deliver_to_line(pc);
    deliver_to_line(u);
    make_line_current(pc);
    say_format("%s\r", said);
    flush_output(pc);
    return int16_t{1};
  };
  s.h.type(a, "go");
  EXPECT_EQ(s.h.out(pc),
            "<76:Alice:ab\r\n\x3f\x3f\x3f\x3f\x3f\x3f>ab \x3f\x3f\x3f\x3f\x3f\x3f\r\n");
  EXPECT_EQ(s.h.out(u),
            "<76:Alice:"
            "ab\r\n\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\r\n>");
}

}  // namespace
