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

// Text that is not wholly a number gives the minimum, and a number out of range gives the nearer
// bound: "12abc" within 1 to 100 reads as 1, not 12, while "500" within 0 to 100 reads as 100. The
// twenty nines do not fit a 64-bit long, yet must still end at 65535 and not wrap round.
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
    // The casts lose nothing, as the widest bound in the table is 65535.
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
  // An empty entry and a missing one (599) both count as no.
  EXPECT_EQ(option_yes_no(504), 0);
  EXPECT_EQ(option_yes_no(599), 0);
  EXPECT_STREQ(normalize_text(message_text(505)), "OFF");
  EXPECT_STREQ(message_text(599), "");
  // Entry 505 was normalized to "OFF" just above, so this also shows that normalizing leaves the
  // stored text as it was.
  const char *kept = option_string(505);
  normalize_text("other");
  EXPECT_STREQ(kept, " oFf \t");  // texts stay valid for the whole run
  close_message_file(fake::file);
  EXPECT_STREQ(kept, " oFf \t");
  // Reads are recorded in call order, with repeats and missing entries kept: five from the yes/no
  // calls, then 505 and 599 from message_text, then 505 from option_string.
  EXPECT_EQ(s.h.option_reads(), (std::vector<int>{501, 502, 503, 504, 599, 505, 599, 505}));
}

TEST(Options, MissingMessageIsNotedOnce) {
  fake::Setup s;
  int16_t a = s.in_fake("Alice");
  // Takes the events of the setup away, so that the count below covers only what follows.
  s.h.console();
  make_line_current(a);
  say_message(999);
  say_message(999);
  say_message(17);
  flush_output(a);
  // The missing entry puts nothing in the output; only 17 shows.
  EXPECT_EQ(s.h.out(a), "<17>");
  auto events = s.h.console();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, torvanex::ConsoleEvent::NOTE);
  EXPECT_NE(events[0].text.find("999"), std::string::npos);
}

TEST(Options, ASettingTheHostMustChangeIsNotedOnce) {
  torvanex::testing::HarnessOptions o;
  o.messages = {{500, " 500 "}, {501, "lots"}, {502, "42"}};
  fake::Setup s(o);
  s.h.console();
  select_message_file(fake::file);
  EXPECT_EQ(option_int(500, 0, 100), 100);
  // Reading 500 again, through the other function, must not add a second note.
  EXPECT_EQ(option_long(500, 0, 100), 100);
  EXPECT_EQ(option_int(501, 1, 9), 1);
  EXPECT_EQ(option_int(502, 0, 100), 42);
  EXPECT_EQ(option_int(599, 3, 9), 3);  // missing: the required entries tell of that
  std::vector<std::string> notes;
  for (const auto &e : s.h.console()) {
    EXPECT_EQ(e.kind, torvanex::ConsoleEvent::NOTE);
    notes.push_back(e.text);
  }
  EXPECT_EQ(notes, (std::vector<std::string>{
                       "zemtok.mcv: setting 500 is 500, outside its range 0 to 100; 100 is used",
                       "zemtok.mcv: setting 501 is \"lots\", not a whole number; 1 is used",
                   }));
}

// Both ends of a range are included, so {600, 600} is a single entry. With only 604 supplied,
// {604, 605} is reported as 605 alone.
const message_range kNeeds[] = {{16, 18}, {500, 502}, {600, 600}, {604, 605}};

void start_needing_entries() {
  fake::init();
  // The count must match the length of kNeeds.
  require_messages(kNeeds, 4);
}

TEST(Options, EntriesAModuleRequiresRefuseItsStartWhenMissing) {
  const std::pair<std::map<int, std::string>, std::string> cases[] = {
      {{{604, "x"}},
       "linked module: zemtok.mcv lacks entries 500 to 502, 600 and 605, which the module needs"},
      {{{500, "a"}, {501, "b"}, {502, "c"}, {600, "d"}, {604, "e"}},
       "linked module: zemtok.mcv lacks entry 605, which the module needs"},
      {{{500, "a"}, {501, "b"}, {502, "c"}, {600, "d"}, {604, "e"}, {605, "f"}}, ""},
  };
  for (const auto &[messages, refusal] : cases) {
    torvanex::testing::HarnessOptions o;
    // The harness leaves the module unstarted, so the test can start it itself and see the refusal
    // text.
    o.start_module = false;
    o.messages = messages;
    torvanex::testing::Harness h(o);
    fake::reset();
    EXPECT_EQ(h.host().init_module(start_needing_entries), refusal);
    // A refused start leaves no loaded state behind; an empty refusal means success and exactly
    // one.
    EXPECT_EQ(h.host().loaded_states().size(), refusal.empty() ? 1u : 0u) << refusal;
  }
}

TEST(Options, ModuleNameAndFileNames) {
  fake::Setup s;
  EXPECT_STREQ(module_name_from_mdf("ZEMTOK.MDF"), "Teleconference");
  EXPECT_STREQ(module_name_from_mdf("OTHER.MDF"), "");
  // A known file name behind a path is treated like an unknown one: an empty name, not null.
  EXPECT_STREQ(module_name_from_mdf("../ZEMTOK.MDF"), "");
  EXPECT_EQ(open_message_file("../zemtok.mcv"), -1);
  EXPECT_EQ(open_message_file("absent.mcv"), -1);
}

}  // namespace
