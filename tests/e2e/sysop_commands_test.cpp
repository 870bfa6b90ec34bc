// The sysop's commands over the host core, and the console's handling of
// pages: every answer and every caller's screen compared whole.
#include "torvanex/server/operations/sysop_commands.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/harness/harness.h"
#include "torvanex/server/operations/console.h"

namespace torvanex::server {
namespace {

using torvanex::testing::Harness;

struct FileCloser {
  void operator()(std::FILE *f) const { std::fclose(f); }
};

// A console writing into memory, its time stamps cut off for comparing.
class ConsoleText {
 public:
  ConsoleText() : file_(std::tmpfile()), console(file_.get(), false) {}
  std::string lines() {
    console.flush();
    std::fflush(file_.get());
    std::rewind(file_.get());
    std::string all;
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file_.get())) > 0;)
      all.append(chunk, n);
    std::rewind(file_.get());
    if (ftruncate(fileno(file_.get()), 0) != 0) return {};
    std::istringstream in(all);
    std::string out;
    // "YYYY-MM-DD HH:MM:SS text"
    for (std::string line; std::getline(in, line);) out += line.substr(20) + "\n";
    return out;
  }

 private:
  std::unique_ptr<std::FILE, FileCloser> file_;

 public:
  MainConsole console;
};

// The channel's prompt, <17>, stands on a row of its own, and a page to the
// Sysop is answered on one: callers get the prompt again after the Sysop's
// words.
testing::HarnessOptions prompt_on_its_own_row() {
  testing::HarnessOptions o;
  o.messages[29] = "<29>\r";
  o.messages[41] = "<41:%s>\r";
  return o;
}

struct Rig {
  Rig() : h(prompt_on_its_own_row()), commands(h.host(), text.console, stop()) {
    alice = h.join("Alice");
    bob = h.join("Bob Lee");
    h.clear_all();
    for (const ConsoleEvent &e : h.console()) text.console.event(e);
    text.lines();
  }
  HostStop stop() {
    HostStop s;
    s.after = [this](int seconds, const std::string &message) {
      stops.push_back(std::to_string(seconds) + " " + message);
    };
    s.cancel = [this] { return !stops.empty(); };
    return s;
  }
  // Console events of the host go to the sysop's console as in the server.
  void pass_events() {
    for (const ConsoleEvent &e : h.console()) text.console.event(e);
  }

  Harness h;
  ConsoleText text;
  std::vector<std::string> stops;
  SysopCommands commands;
  int16_t alice = -1;
  int16_t bob = -1;
};

TEST(SysopCommands, EachCommandAnswersAndReachesWhomItNames) {
  struct Case {
    const char *command;
    bool ok;
    const char *answer;
    const char *alice;  // what Alice's screen gets
    const char *bob;
  };
  const Case cases[] = {
      {"who", true,
       "line  name     where\n"
       "   0  Alice    Teleconference\n"
       "   1  Bob Lee  Teleconference\n",
       "", ""},
      {"say Back in five", true, "said to 2 callers: Back in five\n",
       "\r\n*** The Sysop to everyone: Back in five\r\n<17>",
       "\r\n*** The Sysop to everyone: Back in five\r\n<17>"},
      {"send bob lee: hi \x1b[2J there", true, "sent to Bob Lee (line 1): hi [2J there\n", "",
       "\r\n*** The Sysop to you: hi [2J there\r\n<17>"},
      {"send Alice how are you", true, "sent to Alice (line 0): how are you\n",
       "\r\n*** The Sysop to you: how are you\r\n<17>", ""},
      {"send Bob hi", false, "nobody named \"Bob\" is on\n", "", ""},
      {"send Alice", false, "nothing to send\n", "", ""},
      {"reply hello", false, "nobody has paged the Sysop\n", "", ""},
      {"kick Zed", false, "nobody named \"Zed\" is on\n", "", ""},
      {"shutdown cancel", false, "no shutdown is waiting\n", "", ""},
      {"frobnicate", false, "unknown command \"frobnicate\" (help lists them)\n", "", ""},
      {"", true, "", "", ""},
  };
  for (const Case &c : cases) {
    Rig r;
    SysopCommands::Reply reply = r.commands.run(c.command);
    EXPECT_EQ(reply.ok, c.ok) << c.command;
    EXPECT_EQ(reply.text, c.answer) << c.command;
    EXPECT_EQ(r.h.out(r.alice), c.alice) << c.command;
    EXPECT_EQ(r.h.out(r.bob), c.bob) << c.command;
    // Actions are in the log; questions and refusals are not.
    EXPECT_EQ(r.text.lines(), reply.logged ? "sysop: " + reply.text : "") << c.command;
  }
}

TEST(SysopCommands, KickEndsTheCallByNameOrByLine) {
  for (const char *command : {"kick bob LEE", "kick #1"}) {
    Rig r;
    SysopCommands::Reply reply = r.commands.run(command);
    EXPECT_EQ(reply.text, "disconnected Bob Lee (line 1)\n") << command;
    EXPECT_TRUE(r.h.closed(r.bob)) << command;
    EXPECT_EQ(r.h.out(r.bob), "\r\nThe Sysop has ended your call.\r\n") << command;
    EXPECT_FALSE(r.h.closed(r.alice)) << command;
  }
}

TEST(SysopCommands, ShutdownTellsEveryoneAndStopsAfterTheDelay) {
  Rig r;
  SysopCommands::Reply reply = r.commands.run("shutdown 60 Back at noon.");
  EXPECT_EQ(reply.text, "shutting down in 60 seconds\n");
  EXPECT_EQ(r.stops, std::vector<std::string>{"60 Back at noon."});
  const std::string told = "\r\n*** The system goes down in 60 seconds: Back at noon.\r\n<17>";
  EXPECT_EQ(r.h.out(r.alice), told);
  EXPECT_EQ(r.h.out(r.bob), told);
  reply = r.commands.run("shutdown cancel");
  EXPECT_EQ(reply.text, "shutdown called off\n");
  EXPECT_EQ(r.h.out(r.alice), "\r\n*** The shutdown is called off.\r\n<17>");
  r.commands.run("shutdown");
  EXPECT_EQ(r.stops, (std::vector<std::string>{"60 Back at noon.", "0 "}));
}

// The console shows the page's own words, and the sysop answers the caller
// who paged last.
TEST(SysopCommands, TheLastPageIsShownWithItsWordsAndAnswered) {
  Rig r;
  r.h.type(r.bob, "/p Sysop: the printer is on fire");
  r.h.type(r.alice, "/p sysop help me");
  r.pass_events();
  EXPECT_EQ(r.text.lines(),
            "*** PAGE *** (tone 440)\n"
            "page to the Sysop from Bob Lee (line 1): the printer is on fire\n"
            "*** PAGE *** (tone 440)\n"
            "page to the Sysop from Alice (line 0): help me\n");
  r.h.clear_all();
  SysopCommands::Reply reply = r.commands.run("reply on my way");
  EXPECT_EQ(reply.text, "sent to Alice (line 0): on my way\n");
  EXPECT_EQ(r.h.out(r.alice), "\r\n*** The Sysop to you: on my way\r\n<17>");
  EXPECT_EQ(r.h.out(r.bob), "");
  r.h.hangup(r.alice);
  EXPECT_EQ(r.commands.run("reply still there?").text, "Alice is no longer on\n");
}

// A flood of pages from one caller rings once and shows one notice per
// interval; what was held back is counted on the next notice and when his
// mark runs out. Another caller's page is shown all the same.
TEST(MainConsole, PagesFromOneCallerAreCoalescedPerInterval) {
  Rig r;
  double now = 1000;
  r.text.console.set_clock([&] { return now; });
  r.text.console.set_page_interval(60);
  for (int i = 0; i < 200; ++i) r.h.type(r.alice, "/p Sysop help " + std::to_string(i));
  r.h.type(r.bob, "/p Sysop me too");
  r.pass_events();
  now += 61;
  r.h.type(r.alice, "/p Sysop still here");
  r.h.type(r.alice, "/p Sysop hello?");
  r.pass_events();
  r.h.tick(9);  // the marks run out
  r.pass_events();
  EXPECT_EQ(r.text.lines(),
            "*** PAGE *** (tone 440)\n"
            "page to the Sysop from Alice (line 0): help 0\n"
            "*** PAGE *** (tone 440)\n"
            "page to the Sysop from Bob Lee (line 1): me too\n"
            "*** PAGE *** (tone 440)\n"
            "page to the Sysop from Alice (line 0): still here "
            "(199 more pages before this one not shown)\n"
            "page mark of Alice cleared (1 more page not shown)\n"
            "page mark of Bob Lee cleared\n");
}

}  // namespace
}  // namespace torvanex::server
