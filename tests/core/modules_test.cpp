// Modules: registration and refused start-ups, the input road, global
// commands, timers, deferred hang-ups and shut-down.
#include <gtest/gtest.h>

#include "fake_module.h"

namespace {

using torvanex::testing::Harness;
using torvanex::testing::HarnessOptions;

HarnessOptions no_module() {
  // The fake keeps its log, script and state in globals shared by the tests, so they are cleared
  // before a harness is built without fake::Setup.
  fake::reset();
  HarnessOptions o;
  o.start_module = false;
  return o;
}

void log_timer_a() {
  fake::calls.push_back("timer a");
}
void log_timer_b() {
  fake::calls.push_back("timer b");
}
void log_timer_c() {
  fake::calls.push_back("timer c");
}
int16_t log_global() {
  fake::calls.push_back("global " + std::to_string(cur_line) + " [" + fake::words() + "]");
  // Returning 0 passes the line on to the next global command and then to the module; a nonzero
  // result, as from claim_slash_x, ends its way there.
  return 0;
}
int16_t claim_slash_x() {
  return same_text(word_start[0], "/x") ? 1 : 0;
}
int16_t some_hook(int16_t) {
  return 1;
}

// This record has an input routine, so the wrong signature is the sole ground for refusing it. In
// no_input it is the other way round.
module_record bad_signature = {"Bad",   nullptr, fake::input, nullptr, nullptr,    nullptr,
                               nullptr, nullptr, nullptr,     nullptr, 0x12345678u};
module_record no_input = {"No input", nullptr, nullptr, nullptr, nullptr,         nullptr,
                          nullptr,    nullptr, nullptr, nullptr, MODULE_SIGNATURE};

void start_with_bad_signature() {
  register_module(&bad_signature);
}
void start_without_input() {
  register_module(&no_input);
}
// The timer is armed although no module registers; a refused start must take it back.
void start_without_registering() {
  schedule_once(5, log_timer_a);
}
// The message file is opened last, when a record, a timer, a global command and the hook are
// already in place. The failure therefore has all of them to undo.
void start_without_message_file() {
  fake::state = register_module(&fake::record);
  schedule_once(5, log_timer_a);
  register_global_command(log_global);
  enter_channel_hook = some_hook;
  open_message_file("missing.mcv");
}

TEST(Modules, RefusedStartUpsLeaveNothingBehind) {
  const std::pair<void (*)(void), const char *> cases[] = {
      {start_with_bad_signature, "linked module: module record refused: wrong signature"},
      {start_without_input, "linked module: module record refused: no input routine"},
      {start_without_registering, "linked module: module did not register"},
      {start_without_message_file, "linked module: message file missing.mcv: "},
  };
  for (const auto &[start, error] : cases) {
    Harness h(no_module());
    std::string result = h.host().init_module(start);
    // Only the start of the text is compared, because the message file error goes on after its
    // colon.
    EXPECT_EQ(result.substr(0, std::string(error).size()), error);
    EXPECT_TRUE(h.host().loaded_states().empty()) << error;
    for (int s = h.menu_state() + 1; s < 64; ++s) EXPECT_EQ(module_table[s], nullptr) << error;
    EXPECT_EQ(enter_channel_hook, nullptr);
    EXPECT_FALSE(h.host().seconds_to_next_timer().has_value()) << error;
    int16_t line = h.logon("Alice");
    h.type(line, "hello");
    // A minute is well past the 5 seconds of the timers. Whatever was left of a refused start, be
    // it a record, a global command or a timer, would by now have written to the log.
    h.advance(60);
    EXPECT_TRUE(fake::calls.empty()) << error;
  }
}

TEST(Modules, SharedObjectsThatCannotServe) {
  Harness h(no_module());
  std::string missing = h.host().load_module("/nonexistent/telecon.so", "_INIT__TELECON");
  EXPECT_EQ(missing.rfind("cannot load /nonexistent/telecon.so: ", 0), 0u) << missing;
  // The core library is a real shared object without this entry, so the load succeeds and the
  // lookup of the entry is what fails.
  std::string no_entry = h.host().load_module(TORVANEX_CORE_SO, "_INIT__TELECON");
  EXPECT_EQ(no_entry, std::string(TORVANEX_CORE_SO) + ": no entry _INIT__TELECON");
}

TEST(Modules, RegistrationGivesStatesAndDescriptions) {
  fake::Setup s;
  EXPECT_GT(fake::state, s.h.menu_state());
  EXPECT_EQ(s.h.host().loaded_states(), std::vector<int16_t>{fake::state});
  EXPECT_EQ(module_table[fake::state], &fake::record);
  EXPECT_STREQ(module_table[s.h.menu_state()]->description, "Main menu");
  EXPECT_GE(fake::file, 0);
}

TEST(Modules, LogonEnterAndLeaving) {
  fake::Setup s;
  torvanex::AccountInfo a;
  a.name = "Alice";
  int16_t line = s.h.host().open_line();
  s.h.host().logon(line, a, fake::state);
  // Entering a module shows up as an input call with no words, after its logon routine has run.
  EXPECT_EQ(fake::calls, (std::vector<std::string>{"logon 0", "input 0 []"}));
  auto events = s.h.console();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0].kind, torvanex::ConsoleEvent::LOGON);
  EXPECT_EQ(events[0].text, "Alice");
  // A result of 0 from the input routine sends the caller back to the main menu and the substate
  // back to 0; 1 keeps him in the module.
  fake::on_input_script = [] { return int16_t{0}; };
  s.h.type(line, "bye");
  EXPECT_EQ(s.h.status(line).state, s.h.menu_state());
  EXPECT_EQ(s.h.status(line).substate, 0);
}

TEST(Modules, GlobalCommandsSeeOnlyLoggedOnLines) {
  fake::Setup s;
  register_global_command(log_global);
  register_global_command(claim_slash_x);
  register_global_command(log_global);
  int16_t on = s.in_fake("Alice");
  // The module still gets what is typed on such a line, but global commands must not: "secret"
  // appears once in the log, as plain input.
  int16_t half = s.h.host().open_line();  // logon still in progress
  s.h.host().set_line_state(half, fake::state);
  s.h.type(on, "/x now");
  s.h.type(on, "hi");
  s.h.type(half, "secret");
  // "/x now" passes the first logger and is then taken, so neither the second logger nor the
  // module sees it. "hi" goes through all three commands and on to the module.
  EXPECT_EQ(fake::calls,
            (std::vector<std::string>{"global 0 [/x|now]", "global 0 [hi]", "global 0 [hi]",
                                      "input 0 [hi]", "input 1 [secret]"}));
}

// A host module that notes what the core tells it.
struct NotingModule : torvanex::HostModule {
  const char *description() const override { return "Noting"; }
  void enter(int16_t) override {}
  void input(int16_t line, std::string_view raw) override {
    fake::calls.push_back("input " + std::to_string(line) + " " + std::string(raw));
  }
  // Called in place of input when a global command has taken the line, so that the module knows
  // its caller typed something.
  void line_taken(int16_t line) override { fake::calls.push_back("taken " + std::to_string(line)); }
};

TEST(Modules, AHostModuleHearsWhenAGlobalCommandTookItsLine) {
  fake::Setup s;
  NotingModule noting;
  int16_t state = s.h.host().add_host_module(noting);
  register_global_command(claim_slash_x);
  torvanex::AccountInfo a;
  a.name = "Alice";
  int16_t line = s.h.host().open_line();
  s.h.host().logon(line, a, state);
  fake::calls.clear();
  s.h.type(line, "/x");
  s.h.type(line, "menu choice");
  EXPECT_EQ(fake::calls, (std::vector<std::string>{"taken 0", "input 0 menu choice"}));
}

// Timers run by due time, and those due together in the order they were scheduled: b at 5, then a
// before c at 10. A timer due exactly where the clock stops runs too.
TEST(Modules, TimersRunInOrderOnTheClock) {
  fake::Setup s;
  schedule_once(10, log_timer_a);
  schedule_once(5, log_timer_b);
  schedule_once(10, log_timer_c);
  EXPECT_EQ(s.h.host().seconds_to_next_timer(), 5.0);
  s.h.advance(9.5);
  EXPECT_EQ(fake::calls, std::vector<std::string>{"timer b"});
  s.h.advance(0.5);
  EXPECT_EQ(fake::calls, (std::vector<std::string>{"timer b", "timer a", "timer c"}));
  EXPECT_DOUBLE_EQ(s.h.host().now(), 10.0);
}

// A timer routine takes no arguments, so the host whose clock it reads has to reach it through
// this pointer. The test sets it before any timer can run.
torvanex::Host *clock_of_test = nullptr;

void rearming_timer() {
  fake::calls.push_back("tick at " + std::to_string(static_cast<int>(clock_of_test->now())));
  schedule_once(15, rearming_timer);
}

TEST(Modules, ARearmingTimerKeepsItsPeriod) {
  fake::Setup s;
  clock_of_test = &s.h.host();
  schedule_once(10, rearming_timer);
  s.h.advance(9);
  EXPECT_TRUE(fake::calls.empty());
  // The clock goes from 9 to 24, but the timer runs at 10 and sees 10. Its next run is thus due at
  // 25; counted from the end of the advance it would be 39.
  s.h.advance(15);
  EXPECT_EQ(fake::calls, std::vector<std::string>{"tick at 10"});
  // One advance from 24 to 60 has to run the timer three times, including the runs it arms on the
  // way. The next would be at 70.
  s.h.advance(36);
  EXPECT_EQ(fake::calls,
            (std::vector<std::string>{"tick at 10", "tick at 25", "tick at 40", "tick at 55"}));
}

TEST(Modules, DeferredHangupRunsOnceAfterTheCall) {
  fake::Setup s;
  int16_t a = s.in_fake("Alice");
  int16_t b = s.in_fake("Bob");
  fake::on_input_script = [&] {
    say_format("told\r");
    line_command(a, 1);
    // Further requests for the same line change nothing: the hangup routine runs once, and the
    // caller sees the text of the first request, not "again".
    line_command(a, 1);
    s.h.host().request_hangup(a, "again\r");
    // The line must stay in use until the input routine has returned, since the module is still
    // working with its account and status.
    fake::calls.push_back(s.h.host().line_in_use(a) ? "still on" : "gone");
    // Text said before the request is still delivered, even though it was not flushed. Anything
    // said or sent after it is discarded.
    say_format("dropped");
    flush_output(a);
    send_text(a, "dropped too");
    return int16_t{1};
  };
  s.h.type(a, "rude words");
  EXPECT_EQ(fake::calls,
            (std::vector<std::string>{"input 0 [rude|words]", "still on", "hangup 0 Alice"}));
  EXPECT_TRUE(s.h.closed(a));
  EXPECT_EQ(s.h.out(a), "told\r\nDisconnected: language.\r\n");
  EXPECT_FALSE(s.h.host().line_in_use(a));
  EXPECT_TRUE(s.h.host().line_in_use(b));
  EXPECT_FALSE(s.h.closed(b));
}

TEST(Modules, HangupFreesTheLineForAFreshCaller) {
  fake::Setup s;
  int16_t a = s.in_fake("Alice", 0x0010);
  uint8_t (*handler)(int16_t, uint8_t) = [](int16_t, uint8_t c) { return c; };
  // From here on every per-line setting is moved off its default, so that anything the hangup
  // fails to reset shows up when Bob gets the same line.
  set_char_handler(a, handler);
  set_echo(a, 0);
  s.h.status(a).substate = 2;
  s.h.status(a).status_value = 9;
  s.h.status(a).profanity_count = 5;
  console_show(account_of_line(a), 18, console_attribute(s.h.status(a).console_value, 1));
  // Drains the console events so far, leaving only those of the hangup to be counted below.
  s.h.console();
  s.h.hangup(a);
  EXPECT_EQ(fake::calls, std::vector<std::string>{"hangup 0 Alice"});
  auto events = s.h.console();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, torvanex::ConsoleEvent::LOGOFF);
  EXPECT_EQ(events[1].kind, torvanex::ConsoleEvent::SHOW);
  EXPECT_EQ(events[1].text, "Alice");
  // The second event shows Alice's name again with attribute 0, in place of the attribute the
  // module gave it.
  EXPECT_EQ(events[1].attribute, 0);
  EXPECT_FALSE(s.h.closed(a));  // the caller left: nothing to close
  EXPECT_EQ(s.h.status(a).line_class, 0);
  EXPECT_STREQ(account_of_line(a)->name, "");

  int16_t again = s.in_fake("Bob");
  ASSERT_EQ(again, a);
  const line_status_entry &st = s.h.status(again);
  EXPECT_EQ(st.line_class, 4);
  EXPECT_EQ(st.flags, 0u);
  EXPECT_EQ(st.status_value, 0);
  EXPECT_EQ(st.profanity_count, 0);
  EXPECT_EQ(s.h.host().echo_value(again), 1);
  s.h.keys(again, "ok\r");
  EXPECT_EQ(fake::calls.back(), "input 0 [ok]");
}

// What a module wrote into a line's status entry belongs to that call: the
// next caller on the line starts from his own account alone.
TEST(Modules, ModuleSetLineWordsDoNotReachTheNextCaller) {
  // The next caller brings no flags, a bit Alice did not have, or one she had as well. In the last
  // case 0x0010 must stay, because it is his own.
  const uint32_t next_flags[] = {0, 0x0040, LINE_INVISIBLE | 0x0010};
  for (uint32_t flags : next_flags) {
    fake::Setup s;
    int16_t a = s.in_fake("Alice", 0x0010);
    fake::on_input_script = [] {
      cur_status->flags |= 0x0400 | 0x2000;
      cur_status->substate = 2;
      cur_status->status_value = 9;
      cur_status->profanity_count = 3;
      return int16_t{1};
    };
    s.h.type(a, "busy");
    // Makes sure the module's bits really were set beside the account's own 0x0010; otherwise the
    // checks after the hangup would prove nothing.
    ASSERT_EQ(s.h.status(a).flags, 0x0010u | 0x0400 | 0x2000);
    s.h.hangup(a);
    // Without this the script could write the same words into Bob's entry.
    fake::on_input_script = nullptr;
    torvanex::AccountInfo next;
    next.name = "Bob";
    next.host_flags = flags;
    ASSERT_EQ(s.h.logon(next), a);
    const line_status_entry &st = s.h.status(a);
    EXPECT_EQ(st.flags, flags);
    EXPECT_EQ(st.substate, 0);
    EXPECT_EQ(st.status_value, 0);
    EXPECT_EQ(st.profanity_count, 0);
  }
}

class CountingModule : public torvanex::HostModule {
 public:
  const char *description() const override { return "Forums"; }
  void enter(int16_t line) override {
    fake::calls.push_back("forums enter " + std::to_string(line));
  }
  void input(int16_t, std::string_view) override {}
};

TEST(Modules, ReturnResumeEntersTheRestoredModuleAfterTheCall) {
  fake::Setup s;
  CountingModule forums;
  int16_t forums_state = s.h.host().add_host_module(forums);
  int16_t a = s.in_fake("Alice");
  fake::on_input_script = [&] {
    // The state is changed between the two calls, so return_resume finds the forums module in
    // place. Its enter routine still waits until the input call is over, which is why "returned"
    // is logged first.
    return_prepare();
    cur_status->state = static_cast<uint16_t>(forums_state);
    return_resume();
    fake::calls.push_back("returned");
    return int16_t{1};
  };
  s.h.type(a, "exit");
  EXPECT_EQ(fake::calls,
            (std::vector<std::string>{"input 0 [exit]", "returned", "forums enter 0"}));
}

module_record second = {
    "Second",        nullptr, fake::input, nullptr, nullptr,
    nullptr,         nullptr, nullptr,     nullptr, [] { fake::calls.push_back("second down"); },
    MODULE_SIGNATURE};

TEST(Modules, ShutdownInReverseOrderThenSilence) {
  fake::Setup s;
  // Registered after the fake, so it has to be shut down before it.
  EXPECT_EQ(s.h.host().init_module([] { register_module(&second); }), "");
  register_global_command(log_global);
  schedule_once(5, log_timer_a);
  int16_t a = s.in_fake("Alice");
  enter_channel_hook = some_hook;
  s.h.host().shutdown();
  // A second shutdown must do nothing; otherwise each routine would be logged twice.
  s.h.host().shutdown();
  EXPECT_EQ(fake::calls, (std::vector<std::string>{"second down", "shutdown"}));
  EXPECT_EQ(enter_channel_hook, nullptr);
  // Input, the timer due at 5 seconds and a hangup would each have reached a module or a global
  // command before. After shutdown none may, so the log stays at two entries.
  s.h.type(a, "hello");
  s.h.advance(30);
  s.h.hangup(a);
  EXPECT_EQ(fake::calls.size(), 2u);
}

TEST(Modules, EveryHostStartsWithAnEmptyHook) {
  {
    // This host goes away at the end of the block with the hook still set. The hook is a global
    // that outlives it, so the next host must not start with the old pointer.
    fake::Setup s;
    enter_channel_hook = some_hook;
  }
  fake::Setup s;
  EXPECT_EQ(enter_channel_hook, nullptr);
}

}  // namespace
