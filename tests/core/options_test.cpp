// Message files and options: bounds, missing entries, numbers, yes and no,
// normalizing, and the record of what was read.
#include <gtest/gtest.h>

#include "fake_module.h"

namespace {

struct OptionCase {
  const char *text;  // null: the entry is missing
  long min, max;
  long value;
};

TEST(Options, NumbersWithinBounds) {
  const OptionCase cases[] = {
      {"42", 0, 100, 42},  {"  42  ", 0, 100, 42},
      {"-5", -10, 10, -5}, {"500", 0, 100, 100},
      {"-500", 0, 100, 0}, {"12abc", 1, 100, 1},
      {"", 3, 9, 3},       {"yes", 3, 9, 3},
      {nullptr, 7, 9, 7},  {"99999999999999999999", 0, 65535, 65535},
      {"+12", 0, 100, 12},
  };
  for (const auto &c : cases) {
    torvanex::testing::HarnessOptions o;
    if (c.text) o.messages[500] = c.text;
    fake::Setup s(o);
    select_message_file(fake::file);
    EXPECT_EQ(option_long(500, c.min, c.max), c.value) << (c.text ? c.text : "(missing)");
    EXPECT_EQ(option_int(500, int(c.min), int(c.max)), c.value);
  }
}

TEST(Options, YesNoTextsAndNormalizing) {
  torvanex::testing::HarnessOptions o;
  o.messages = {{501, " yes "}, {502, "Y"}, {503, "no"}, {504, ""}, {505, " oFf \t"}};
  fake::Setup s(o);
  select_message_file(fake::file);
  EXPECT_EQ(option_yes_no(501), 1);
  EXPECT_EQ(option_yes_no(502), 1);
  EXPECT_EQ(option_yes_no(503), 0);
  EXPECT_EQ(option_yes_no(504), 0);
  EXPECT_EQ(option_yes_no(599), 0);
  EXPECT_STREQ(normalize_text(message_text(505)), "OFF");
  EXPECT_STREQ(message_text(599), "");
  const char *kept = option_string(505);
  normalize_text("other");
  EXPECT_STREQ(kept, " oFf \t");  // texts stay valid for the whole run
  close_message_file(fake::file);
  EXPECT_STREQ(kept, " oFf \t");
  EXPECT_EQ(s.h.option_reads(), (std::vector<int>{501, 502, 503, 504, 599, 505, 599, 505}));
}

TEST(Options, MissingMessageIsNotedOnce) {
  fake::Setup s;
  int16_t a = s.in_fake("Alice");
  s.h.console();
  make_line_current(a);
  say_message(999);
  say_message(999);
  say_message(17);
  flush_output(a);
  EXPECT_EQ(s.h.out(a), "<17>");
  auto events = s.h.console();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, torvanex::ConsoleEvent::NOTE);
  EXPECT_NE(events[0].text.find("999"), std::string::npos);
}

TEST(Options, ModuleNameAndFileNames) {
  fake::Setup s;
  EXPECT_STREQ(module_name_from_mdf("ZEMTOK.MDF"), "Teleconference");
  EXPECT_STREQ(module_name_from_mdf("OTHER.MDF"), "");
  EXPECT_STREQ(module_name_from_mdf("../ZEMTOK.MDF"), "");
  EXPECT_EQ(open_message_file("../zemtok.mcv"), -1);
  EXPECT_EQ(open_message_file("absent.mcv"), -1);
}

}  // namespace
