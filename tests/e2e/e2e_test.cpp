// The whole system over telnet: logon and sign-up, talking, whispering,
// paging from the menu, private chat, busy lines, a caller who stops
// reading, and shutting down on SIGTERM.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/loopback.h"
#include "tests/support/telnet_client.h"
#include "tests/support/test_server.h"

namespace torvanex::e2e {
namespace {

class EndToEnd : public ::testing::Test {
 protected:
  void start(ServerOptions options = {}) {
    server_ = std::make_unique<TestServer>(options);
    server_->add_users({"Alice", "Bob", "Carol"});
    server_->start();
  }

  std::unique_ptr<TelnetClient> connect(int receive_buffer = 0) {
    return std::make_unique<TelnetClient>(server_->port(), receive_buffer);
  }

  // A caller at the main menu; `terminal`: his client negotiates as real ones do.
  std::unique_ptr<TelnetClient> log_on(const std::string &name, int receive_buffer = 0,
                                       bool terminal = false) {
    auto c = connect(receive_buffer);
    if (terminal) c->negotiate_as_terminal(255, 24, "XTERM");
    EXPECT_TRUE(c->log_on(name, name + "-secret"));
    return c;
  }

  // A caller in the main channel of the teleconference.
  std::unique_ptr<TelnetClient> join(const std::string &name, int receive_buffer = 0,
                                     bool terminal = false) {
    auto c = log_on(name, receive_buffer, terminal);
    c->line("1");
    EXPECT_TRUE(c->expect("Welcome to the teleconference!"));
    EXPECT_TRUE(c->expect("Type ? for a list of commands."));
    return c;
  }

  // Every test ends with a clean stop: a sanitizer report or a leak in the
  // server shows as a failed exit status.
  void TearDown() override {
    if (server_ && server_->running()) {
      int status = server_->terminate();
      EXPECT_EQ(status, 0) << server_->log();
    }
  }

  std::unique_ptr<TestServer> server_;
};

TEST_F(EndToEnd, TwoCallersTalkInAChannel) {
  start();
  auto bob = join("Bob");
  auto alice = join("Alice");
  EXPECT_TRUE(bob->expect("Alice has joined the channel."));
  alice->line("hello there");
  EXPECT_TRUE(bob->expect("From Alice: hello there"));
  EXPECT_TRUE(alice->expect("Message sent."));
  bob->line("hi Alice");
  EXPECT_TRUE(alice->expect("From Bob: hi Alice"));
}

TEST_F(EndToEnd, AWhisperReachesOnlyItsAddressee) {
  start();
  auto bob = join("Bob");
  auto carol = join("Carol");
  auto alice = join("Alice");
  EXPECT_TRUE(carol->expect("Alice has joined the channel."));
  alice->line("/Bob psst, a secret");
  EXPECT_TRUE(bob->expect("Alice whispers to you: psst, a secret"));
  EXPECT_TRUE(alice->expect("Whispered to Bob."));
  alice->line("whisper to Bob another one");
  EXPECT_TRUE(bob->expect("Alice whispers to you: another one"));
  alice->line("out loud");
  EXPECT_TRUE(carol->expect("From Alice: out loud"));
  EXPECT_FALSE(carol->received("secret"));
  EXPECT_FALSE(carol->received("another one"));
}

TEST_F(EndToEnd, APageTypedAtTheMenuReachesTheTeleconference) {
  start();
  auto bob = join("Bob");
  auto alice = log_on("Alice");
  alice->line("/p Bob hi from the menu");
  EXPECT_TRUE(alice->expect("Page sent to Bob."));
  // The menu shows its prompt again after the page, and still answers.
  EXPECT_TRUE(alice->expect(kMenuPrompt));
  EXPECT_TRUE(bob->expect("Alice is paging you from Main menu: hi from the menu"));
  alice->line("?");
  EXPECT_TRUE(alice->expect(kMenuPrompt));
}

TEST_F(EndToEnd, APageToTheSysopMarksThePagerOnTheConsoleForAWhile) {
  start();
  auto alice = join("Alice");
  alice->line("page Sysop are you there?");
  EXPECT_TRUE(alice->expect("Page sent to Sysop (at main console)."));
  // Eight ticks later the mark goes; the console's log shows both.
  server_->wait_for_log("page mark of Alice cleared");
  std::string log = server_->log();
  EXPECT_NE(log.find("*** PAGE ***"), std::string::npos) << log;
  EXPECT_NE(log.find("page to the Sysop from Alice"), std::string::npos) << log;
  EXPECT_NE(log.find("page mark of Alice cleared"), std::string::npos) << log;
}

TEST_F(EndToEnd, EveryKindOfLineEndEndsOneLine) {
  start();
  // An extra empty line in the teleconference would show the arrival
  // notice again, which ends in "Type ? for a list of commands."
  for (std::string end :
       {std::string("\r\n"), std::string("\r\0", 2), std::string("\n"), std::string("\r")}) {
    auto alice = join("Alice");
    alice->send("channel" + end);
    EXPECT_TRUE(alice->expect("You are in channel 1."));
    alice->send("list" + end);
    EXPECT_TRUE(alice->expect("Your channel number now shows in scans."));
    std::string after = alice->text().substr(alice->text().find("You are in channel 1."));
    EXPECT_EQ(after.find("Type ? for a list"), std::string::npos) << after;
    alice->line("x");
    EXPECT_TRUE(alice->expect(kMenuPrompt));
    alice->line("g");
    EXPECT_TRUE(alice->expect_closed());
  }
}

TEST_F(EndToEnd, AForumLeadsIntoItsChannelAndBack) {
  start();
  auto alice = log_on("Alice");
  alice->line("2");
  EXPECT_TRUE(alice->expect("1  Writers"));
  alice->line("1");
  EXPECT_TRUE(alice->expect("This is the channel of the forum Writers."));
  alice->line("channel");
  EXPECT_TRUE(alice->expect("You are in channel 2."));
  alice->line("exit");
  EXPECT_TRUE(alice->expect("Forum number, or Q to go back: "));
  alice->line("q");
  EXPECT_TRUE(alice->expect(kMenuPrompt));
}

class PrivateChat : public EndToEnd {
 protected:
  void SetUp() override { open_chat(false); }
  void open_chat(bool terminals) {
    start();
    bob_ = join("Bob", 0, terminals);
    alice_ = join("Alice", 0, terminals);
    ASSERT_TRUE(bob_->expect("Alice has joined the channel."));
    alice_->line("chat Bob");
    ASSERT_TRUE(bob_->expect("Alice asks you into a private chat."));
    ASSERT_TRUE(alice_->expect("Chat request sent to Bob."));
    bob_->line("chat Alice");
    ASSERT_TRUE(bob_->expect("You are in a private chat now."));
    ASSERT_TRUE(alice_->expect("You are in a private chat now."));
  }
  std::unique_ptr<TelnetClient> alice_, bob_;
};

TEST_F(PrivateChat, CarriesEveryCharacterAndEndsWithX) {
  alice_->send("abc");  // no line end: the characters travel one by one
  EXPECT_TRUE(bob_->expect("abc"));
  bob_->send("xyz");
  EXPECT_TRUE(alice_->expect("xyz"));
  alice_->send("\r\n");
  alice_->line("x");
  EXPECT_TRUE(alice_->expect("The private chat was ended by Alice."));
  EXPECT_TRUE(bob_->expect("The private chat was ended by Alice."));
  // Both are back in their channel.
  alice_->line("back again");
  EXPECT_TRUE(bob_->expect("From Alice: back again"));
}

// Clients that negotiate echo, SGA, the window size (width 255, itself
// escaped) and the terminal type. The byte 255 travels as IAC IAC and is one
// character to the partner; a C1 control (CSI in UTF-8) does not travel.
class TerminalChat : public PrivateChat {
 protected:
  void SetUp() override { open_chat(true); }
};

TEST_F(TerminalChat, Byte255BecomesAReplacementAndAC1ControlStaysOut) {
  // The server asked for the terminal type: it took the client's WILL TTYPE.
  EXPECT_NE(bob_->wire().find("\xff\xfa\x18\x01\xff\xf0"), std::string::npos);
  // A data byte 255 (IAC IAC on the wire) is not UTF-8: the partner gets U+FFFD.
  alice_->send(
      "a\xff\xff"
      "b");
  EXPECT_TRUE(
      bob_->expect("a\xef\xbf\xbd"
                   "b"));
  // A CSI, in UTF-8 or as one byte, is swallowed whole with its parameters.
  alice_->send(
      "\xc2\x9b"
      "31mc\x9b"
      "0md\xc3\x9b");
  EXPECT_TRUE(bob_->expect("cd\xc3\x9b"));  // U+00DB, C3 9B, is text
  EXPECT_EQ(bob_->text().find("\xc2\x9b"), std::string::npos);
  EXPECT_EQ(bob_->text().find("31m"), std::string::npos);
}

TEST_F(PrivateChat, EndsWhenOneSideHangsUp) {
  bob_->disconnect();
  EXPECT_TRUE(alice_->expect("Bob has hung up; the private chat is over."));
  alice_->line("scan");
  EXPECT_TRUE(alice_->expect("Alice"));
  EXPECT_TRUE(alice_->expect(": "));
}

TEST_F(EndToEnd, AWrongPasswordIsRefusedAndNeverShown) {
  ServerOptions options;
  options.logon_attempts = 2;
  start(options);
  auto c = connect();
  for (int attempt = 0; attempt < 2; ++attempt) {
    ASSERT_TRUE(c->give_name_and_password("Alice", "hunter2-wrong"));
    ASSERT_TRUE(c->expect("Sorry, that name or password is not right."));
  }
  EXPECT_TRUE(c->expect("Goodbye."));
  EXPECT_TRUE(c->expect_closed());
  EXPECT_EQ(c->text().find("hunter2"), std::string::npos);
  EXPECT_EQ(server_->log().find("hunter2"), std::string::npos);
  // The right password still works afterwards.
  auto alice = log_on("Alice");
  EXPECT_TRUE(alice->received("Main menu"));
}

TEST_F(EndToEnd, SigningUpWithNewMakesAnAccountThatLogsOnAgain) {
  start();
  auto c = connect();
  ASSERT_TRUE(c->expect("Name: "));
  c->line("new");
  ASSERT_TRUE(c->expect("It may not begin\r\nwith \"Sysop\".\r\nYour name: "));
  c->line("Sysop Fake");  // would catch pages meant for the console
  ASSERT_TRUE(c->expect("Your name: "));
  c->line("Dora");
  ASSERT_TRUE(c->expect("Choose a password of 8 to 128 characters: "));
  c->line("dora");
  ASSERT_TRUE(
      c->expect("That password is too short.\r\nChoose a password of 8 to 128 characters: "));
  c->line("dora-pass");
  ASSERT_TRUE(c->expect("Type it again: "));
  c->line("dora-typo");
  ASSERT_TRUE(c->expect("The two passwords differ."));
  ASSERT_TRUE(c->expect("Choose a password of 8 to 128 characters: "));
  c->line("dora-pass");
  ASSERT_TRUE(c->expect("Type it again: "));
  c->line("dora-pass");
  ASSERT_TRUE(c->expect("(M/F)? "));
  c->line("F");
  ASSERT_TRUE(c->expect("(Y/N)? "));
  c->line("n");
  ASSERT_TRUE(c->expect(kMenuPrompt));
  c->line("g");
  EXPECT_TRUE(c->expect("Goodbye"));
  EXPECT_TRUE(c->expect_closed());
  EXPECT_EQ(c->text().find("dora-pass"), std::string::npos);

  auto again = connect();
  ASSERT_TRUE(again->log_on("dora", "dora-pass"));
}

TEST_F(EndToEnd, ACallerBeyondTheLineCountIsTurnedAway) {
  ServerOptions options;
  options.lines = 2;
  start(options);
  auto a = connect();
  auto b = connect();
  ASSERT_TRUE(a->expect("Name: "));
  ASSERT_TRUE(b->expect("Name: "));
  auto c = connect();
  EXPECT_TRUE(c->expect("All lines are busy. Please call again later."));
  EXPECT_TRUE(c->expect_closed());
  // A line that frees up takes the next caller.
  a->disconnect();
  auto alice = log_on("Alice");
  EXPECT_TRUE(alice->received("Main menu"));
}

TEST_F(EndToEnd, ACallerWhoStopsReadingIsHungUpAndTheOthersGoOn) {
  ServerOptions options;
  options.output_bytes = 4096;
  start(options);
  auto bob = join("Bob");
  auto carol = join("Carol", 2048);  // and from here on never reads
  auto alice = join("Alice");
  ASSERT_TRUE(bob->expect("Alice has joined the channel."));
  std::string filler;  // in words, so that lines break between them
  for (int i = 0; i < 30; ++i) filler += "..... ";
  bool gone = false;
  for (int i = 0; i < 5000 && !gone; ++i) {
    alice->line("line " + std::to_string(i) + " " + filler);
    ASSERT_TRUE(bob->expect("From Alice: line " + std::to_string(i) + " "));
    gone = bob->received("Carol has hung up.");
  }
  ASSERT_TRUE(gone) << server_->log();
  alice->line("still here");
  EXPECT_TRUE(bob->expect("From Alice: still here"));
  EXPECT_TRUE(server_->wait_for_log("hung up: output not read")) << server_->log();
}

TEST_F(EndToEnd, AnIdleLogonPromptTimesOut) {
  ServerOptions options;
  options.logon_timeout = 1;
  start(options);
  auto c = connect();
  ASSERT_TRUE(c->expect("Name: "));
  EXPECT_TRUE(c->expect("Logon timed out."));
  EXPECT_TRUE(c->expect_closed());
}

// A client's keepalives (IAC NOP) are not input.
TEST_F(EndToEnd, AnIdleCallerIsHungUpWhateverHisClientSends) {
  ServerOptions options;
  options.idle_timeout = 1;
  start(options);
  auto alice = log_on("Alice");
  bool told = false;
  for (int i = 0; i < 50 && !told; ++i) {
    alice->send("\xff\xf1");
    told = alice->expect("You have been idle too long. Goodbye.", 200ms);
  }
  EXPECT_TRUE(told);
  EXPECT_TRUE(alice->expect_closed());
}

TEST_F(EndToEnd, AnAccountAddedWhileTheServerRunsLogsOn) {
  start();
  server_->add_user("Dave", "Dave-secret");
  auto dave = log_on("Dave");
  EXPECT_TRUE(dave->received("Main menu"));
}

TEST_F(EndToEnd, ASecondCallUnderTheSameNameIsRefused) {
  start();
  auto first = log_on("Alice");
  auto second = connect();
  ASSERT_TRUE(second->give_name_and_password("alice", "Alice-secret"));
  EXPECT_TRUE(second->expect("That account is already logged on"));
  EXPECT_TRUE(second->expect("Name: "));
  first->line("/#");
  EXPECT_TRUE(first->expect("Alice"));
}

TEST_F(EndToEnd, SigtermTellsEveryCallerAndExitsCleanly) {
  start();
  auto bob = join("Bob");
  auto alice = log_on("Alice");
  int status = server_->terminate();
  EXPECT_EQ(status, 0) << server_->log();
  EXPECT_TRUE(bob->expect("The system is going down. Goodbye."));
  EXPECT_TRUE(alice->expect("The system is going down. Goodbye."));
  EXPECT_TRUE(bob->expect_closed());
  EXPECT_TRUE(alice->expect_closed());
}

// SIGHUP (the terminal the host was started at closed) ends it as SIGTERM
// does: every caller hears why, and the host stops cleanly.
TEST_F(EndToEnd, EverySignalThatEndsTheHostSaysGoodbyeToEveryCaller) {
  for (auto [sig, name] : {std::pair{SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}}) {
    start();
    auto bob = join("Bob");
    auto alice = log_on("Alice");
    const std::size_t bob_before = bob->text().size(), alice_before = alice->text().size();
    EXPECT_EQ(server_->terminate(sig), 0) << server_->log();
    EXPECT_TRUE(bob->expect_closed());
    EXPECT_TRUE(alice->expect_closed());
    EXPECT_EQ(bob->text().substr(bob_before), "\r\nThe system is going down. Goodbye.\r\n") << name;
    EXPECT_EQ(alice->text().substr(alice_before), "\r\nThe system is going down. Goodbye.\r\n")
        << name;
    std::vector<std::string> lines = log_lines(server_->log());
    auto down = std::find(lines.begin(), lines.end(), std::string("shutting down (") + name + ")");
    ASSERT_NE(down, lines.end()) << server_->log();
    EXPECT_EQ(lines.back(), "stopped") << name;
  }
}

// Started to outlive its terminal (nohup: SIGHUP ignored), the host keeps
// serving when the terminal closes.
TEST_F(EndToEnd, AHostStartedWithHangUpsIgnoredKeepsServing) {
  std::signal(SIGHUP, SIG_IGN);  // inherited by the server, as nohup leaves it
  start();
  std::signal(SIGHUP, SIG_DFL);
  auto bob = log_on("Bob");
  ASSERT_EQ(::kill(server_->pid(), SIGHUP), 0);
  bob->line("/#");
  EXPECT_TRUE(bob->expect("Bob"));
  EXPECT_EQ(server_->terminate(), 0);
  std::vector<std::string> lines = log_lines(server_->log());
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "shutting down (SIGTERM)"), 1) << server_->log();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "shutting down (SIGHUP)"), 0) << server_->log();
}

// A port in use, held for the length of a test.
struct TakenPort {
  TakenPort() { fd = torvanex::testing::listen_loopback(&port, 1); }
  ~TakenPort() { close(fd); }
  int fd = -1;
  int port = 0;
};

TEST(StartUp, FailuresSayWhyInOneLineAndExitWithOne) {
  TakenPort taken;
  const std::string base = "[server]\nport = 0\ndata_dir = \"data\"\n";
  struct Case {
    std::string config;
    std::string data_file;  // written into data/ before the start, "name=content"
    std::string says;
  };
  const std::vector<Case> cases = {
      {"[server]\nportt = 5\n", "", "server.portt: unknown key"},
      {"[server]\nport = \"high\"\n", "", "server.port: expected an integer"},
      {"[limits]\nlogon_attempts = 0\n", "", "limits.logon_attempts: must be from 1"},
      {"[[forums]]\nkey = 3\n", "", "forums[0].name: missing"},
      {"[server\n", "", "configuration:"},
      {base + "[modules]\nload = [\"nosuch.so\"]\n", "", "nosuch.so"},
      {base + "[messages]\nsources = []\n", "zemtok.mcv=not a message file", "zemtok.mcv"},
      {base + "[messages]\nsources = [\"ZEMTOK.MDF\"]\n", "ZEMTOK.MDF=this is no entry\n",
       "has errors"},
      {"[server]\nport = " + std::to_string(taken.port) + "\ndata_dir = \"data\"\n", "",
       "cannot listen on"},
  };
  for (const Case &c : cases) {
    ServerOptions options;
    options.config = c.config;
    TestServer server(options);
    if (!c.data_file.empty()) {
      std::filesystem::create_directories(server.dir() / "data");
      std::size_t eq = c.data_file.find('=');
      std::ofstream(server.dir() / "data" / c.data_file.substr(0, eq))
          << c.data_file.substr(eq + 1);
    }
    EXPECT_EQ(server.run_to_exit(), 1) << c.config;
    std::string log = server.log();
    EXPECT_NE(log.find(c.says), std::string::npos) << c.config << "\n" << log;
    EXPECT_EQ(log.find("listening on"), std::string::npos) << c.config;
  }
}

// The message compiler: errors with file, line and entry on stderr, a
// non-zero exit and no output file; a good source writes the -o file.
TEST(Msgc, BrokenSourcesFailWithoutOutputGoodOnesCompile) {
  ServerOptions unused;
  TestServer scratch(unused);  // for its temporary folder only
  const std::filesystem::path dir = scratch.dir();
  std::ofstream(dir / "bad.mdf") << "module \"Test\"\n\n1 = \"fine\"\n2 = \"bad %q here\"\n";
  std::ofstream(dir / "good.mdf") << "module \"Test\"\n1 = \"fine %s\"\n";
  auto msgc = [&](const std::string &source, const std::string &output) {
    std::string cmd = "cd '" + dir.string() + "' && '" TORVANEX_BIN "' msgc " + source + " -o " +
                      output + " 2>stderr.txt >/dev/null";
    return std::system(cmd.c_str());
  };
  EXPECT_NE(msgc("bad.mdf", "bad.mcv"), 0);
  std::stringstream errors;
  errors << std::ifstream(dir / "stderr.txt").rdbuf();
  EXPECT_EQ(errors.str().rfind("bad.mdf:4: entry 2: ", 0), 0u) << errors.str();
  EXPECT_FALSE(std::filesystem::exists(dir / "bad.mcv"));
  EXPECT_EQ(msgc("good.mdf", "good.mcv"), 0);
  EXPECT_GT(std::filesystem::file_size(dir / "good.mcv"), 0u);
}

}  // namespace
}  // namespace torvanex::e2e
