// The SSH way in against the real server: Debian's OpenSSH client (with
// sshpass, on a terminal of its own) and libssh as a client. The SSH logon
// is the host's logon; callers by SSH and by telnet share the same lines.
#include <gtest/gtest.h>
#include <libssh/libssh.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/remote/ssh_client.h"
#include "tests/screen/screen.h"
#include "tests/support/pty_process.h"
#include "tests/support/silent_callers.h"
#include "tests/support/telnet_client.h"
#include "tests/support/test_server.h"

namespace torvanex::e2e {
namespace {

// Compared with the whole standard output of ssh, so each carriage return counts.
constexpr const char *kNoTerminal =
    "This host is a terminal you talk to: connect with a terminal, for example\r\n"
    "  ssh -t NAME@HOST\r\n"
    "(commands, file transfers and connections without a terminal are not served).\r\n";

// Port 0 lets the system pick free ports, which start() reads back from the log. [limits] must
// stay the last section, because start() appends further limits to this text.
// WrongPasswordsAreRefusedAndCounted depends on logon_attempts being 3.
std::string config() {
  return "[server]\nlines = 6\ndata_dir = \"data\"\nclock_speed = 100\n"
         "[telnet]\nport = 0\n"
         "[ssh]\nenabled = true\nport = 0\n"
         "[limits]\nlogon_attempts = 3\n";
}

// What a command printed on its standard output, and how it ended.
struct Ran {
  std::string out;
  // Stays -1 when the command could not be started, and is -1 too when a signal ended it.
  int status = -1;
};

// The command goes through the shell, so it may hold quotes and redirections. Standard error is
// not captured unless the command itself says 2>&1.
Ran run(const std::string &command) {
  Ran r;
  FILE *p = popen(command.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  std::size_t n = 0;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  // pclose waits for the command and gives a wait status, not an exit code; the code may be taken
  // out only after a normal exit.
  int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

class SshEndToEnd : public ::testing::Test {
 protected:
  void start(const std::string &more = "") {
    ServerOptions o;
    o.config = config() + more;  // more [limits]
    server_ = std::make_unique<TestServer>(o);
    server_->add_users({"Alice", "Bob"});
    server_->start();
    ssh_port_ = server_->wait_for_port("ssh");
    ASSERT_GT(ssh_port_, 0) << server_->log();
  }

  // Each test thus also checks that the server still shuts down with status 0 after what was done
  // to it. A server that is no longer running is left alone.
  void TearDown() override {
    if (server_ && server_->running()) {
      int status = server_->terminate();
      EXPECT_EQ(status, 0) << server_->log();
    }
  }

  // OpenSSH's options for a throwaway server on loopback.
  std::vector<std::string> ssh_args(const std::string &user, const std::string &tty = "-tt") {
    // "-tt" forces a terminal request even when ssh's own input is none, "-T" forbids it. Every
    // test server has a host key of its own, so ssh must neither ask about it nor remember it. The
    // address stays last: callers append a remote command after it and insert options right after
    // "ssh".
    return {"ssh",
            tty,
            "-o",
            "StrictHostKeyChecking=no",
            "-o",
            "UserKnownHostsFile=/dev/null",
            "-o",
            "LogLevel=ERROR",
            "-o",
            "NumberOfPasswordPrompts=1",
            "-p",
            std::to_string(ssh_port_),
            user + "@127.0.0.1"};
  }

  // sshpass waits for ssh's password prompt on the terminal and answers it with the given
  // password.
  std::unique_ptr<PtyProcess> openssh(const std::string &user, const std::string &password) {
    std::vector<std::string> argv = {"/usr/bin/sshpass", "-p", password};
    for (auto &a : ssh_args(user)) argv.push_back(a);
    // The first three entries are sshpass, "-p" and the password, so entry 3 is the "ssh" from
    // ssh_args(), here given its full path.
    argv[3] = "/usr/bin/ssh";
    return std::make_unique<PtyProcess>(argv);
  }

  // Single quotes keep the shell from splitting or expanding an argument, so no argument may hold
  // a single quote. {"ssh", "-T"} becomes 'ssh' '-T' with a space at the end, ready for a
  // redirection to follow.
  std::string shell_command(const std::vector<std::string> &args) {
    std::string cmd;
    for (const auto &a : args) cmd += "'" + a + "' ";
    return cmd;
  }

  std::unique_ptr<TelnetClient> telnet_join(const std::string &name) {
    auto c = std::make_unique<TelnetClient>(server_->port());
    EXPECT_TRUE(c->log_on(name, name + "-secret"));
    c->line("1");
    EXPECT_TRUE(c->expect("Welcome to the teleconference!"));
    return c;
  }

  std::unique_ptr<TestServer> server_;
  int ssh_port_ = 0;
};

TEST_F(SshEndToEnd, OpenSshCallerTalksWithATelnetCaller) {
  start();
  // Bob has to be in the channel first, or there would be nobody to see Alice join.
  auto bob = telnet_join("Bob");
  auto alice = openssh("Alice", "Alice-secret");
  // The SSH login was the logon: straight to the menu.
  ASSERT_TRUE(alice->expect(kMenuPrompt));
  // The menu has already arrived, so a second request for a name would be in the output by now.
  EXPECT_EQ(alice->output().find("Name: "), std::string::npos) << alice->output();
  alice->type("1\r");
  ASSERT_TRUE(alice->expect("Welcome to the teleconference!"));
  EXPECT_TRUE(bob->expect("Alice has joined the channel."));
  alice->type("hello by ssh\r");
  EXPECT_TRUE(bob->expect("From Alice: hello by ssh"));
  bob->line("and back by telnet");
  EXPECT_TRUE(alice->expect("From Bob: and back by telnet"));
  alice->type("x\r");
  EXPECT_TRUE(alice->expect(kMenuPrompt));
  alice->type("G\r");
  EXPECT_TRUE(alice->expect("Goodbye"));
  // ssh passes on the exit status of the remote shell, so 0 means that the server ended the
  // session in good order.
  EXPECT_EQ(alice->finish(), 0);
  EXPECT_TRUE(server_->wait_for_log("Alice logged off"));
}

TEST_F(SshEndToEnd, WrongPasswordsAreRefusedAndCounted) {
  start();
  // OpenSSH, allowed one password prompt, gives up after the wrong one.
  auto wrong = openssh("Alice", "not-her-secret");
  // 255 is ssh's own status for a failed connection or logon, as opposed to one from the remote
  // side.
  EXPECT_EQ(wrong->finish(), 255) << wrong->output();
  // The line end is part of the match: the log adds neither the name nor a reason.
  EXPECT_TRUE(server_->wait_for_log("ssh 127.0.0.1: logon failed\n"));
  // libssh: after the third wrong password the server lets go.
  SshClient c(ssh_port_, "Alice");
  EXPECT_EQ(c.password("nope"), SSH_AUTH_DENIED);
  EXPECT_EQ(c.password("Bob-secret"), SSH_AUTH_DENIED);
  EXPECT_EQ(c.password("still wrong"), SSH_AUTH_DENIED);
  // This password is right, but the three before it used up logon_attempts. The answer is an error
  // and not a denial, as the connection is gone.
  EXPECT_EQ(c.password("Alice-secret"), SSH_AUTH_ERROR);
  EXPECT_TRUE(server_->wait_for_log("ssh 127.0.0.1 let go: too many failed logons"));
  // A new connection starts a count of its own. An unknown name gets the same verdict as a wrong
  // password, so the answer does not tell which names exist.
  SshClient nobody(ssh_port_, "Nobody");
  EXPECT_EQ(nobody.password("Alice-secret"), SSH_AUTH_DENIED);
  std::string log = server_->log();
  // Neither a password that was tried nor a name without an account may show up in the log.
  EXPECT_EQ(log.find("not-her-secret"), std::string::npos);
  EXPECT_EQ(log.find("Nobody"), std::string::npos);
}

// Forty connections that send an SSH version line and nothing more, and
// call again when cut, from one address or from forty. Those of one address
// beyond connections_per_address are refused at once; the others hold at
// most the share of lines logging on and give way once silent, or are let
// go after a few silent seconds. A real SSH logon from elsewhere goes
// through within a few tries, and a telnet caller gets his prompt.
TEST_F(SshEndToEnd, SilentHandshakesLockNobodyOut) {
  for (int addresses : {1, 40}) {
    start();
    {
      std::vector<std::string> from = addresses == 1 ? std::vector<std::string>(40, "127.0.0.2")
                                                     : SilentCallers::addresses(40, 2);
      SilentCallers silent(ssh_port_, from, "SSH-2.0-Silent\r\n");
      ASSERT_TRUE(server_->wait_for_log(addresses == 1 ? "refused 127.0.0.2: too many connections"
                                                       : ": all lines are busy"))
          << server_->log();
      bool in = false;
      for (int tries = 0; !in && tries < 50; ++tries) {
        try {
          SshClient c(ssh_port_, "Alice", "127.0.0.3");
          in = c.password("Alice-secret") == SSH_AUTH_SUCCESS && c.shell("xterm", 80, 24) &&
               c.expect(kMenuPrompt, std::chrono::seconds(5));
        } catch (const std::runtime_error &) {
        }
        if (!in) std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
      EXPECT_TRUE(in) << addresses << "\n" << server_->log();
      // The same places are a telnet caller's to take.
      bool prompted = false;
      for (int tries = 0; !prompted && tries < 50; ++tries) {
        TelnetClient telnet(server_->port(), 0, "127.0.0.4");
        prompted = telnet.expect("Name: ", std::chrono::seconds(5));
        if (!prompted) std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
      EXPECT_TRUE(prompted) << addresses << "\n" << server_->log();
      EXPECT_GT(silent.calls(), 40);
    }
    std::string log = server_->log();
    for (const std::string &a : {std::string("127.0.0.2"), std::string("127.0.2.1")}) {
      std::istringstream in(log);
      int refusals = 0;
      for (std::string line; std::getline(in, line);)
        refusals += line.starts_with("refused " + a + ": ");
      EXPECT_LE(refusals, 2) << a << "\n" << log;  // one a minute of each kind
    }
    TearDown();
  }
}

TEST_F(SshEndToEnd, NewSignsUpAndThenLogsOnByPassword) {
  start();
  // The terminal type of the SSH terminal request answers the colour question.
  std::vector<std::string> argv = {"/usr/bin/env", "TERM=xterm"};
  // The user "new" gives no password, so sshpass is left out. env sets TERM, which ssh sends along
  // with its terminal request.
  for (auto &a : ssh_args("new")) argv.push_back(a);
  auto dora = std::make_unique<PtyProcess>(argv);
  ASSERT_TRUE(dora->expect("Your name: "));
  // The search is case-sensitive, so "Your name: " does not count as a match for "Name: ".
  EXPECT_EQ(dora->output().find("Name: "), std::string::npos);  // straight to signing up
  dora->type("Dora\r");
  ASSERT_TRUE(dora->expect("Choose a password of 8 to 128 characters: "));
  dora->type("Dora-secret\r");
  ASSERT_TRUE(dora->expect("Type it again: "));
  dora->type("Dora-secret\r");
  ASSERT_TRUE(dora->expect("(M/F)? "));
  dora->type("F\r");
  ASSERT_TRUE(dora->expect("Your terminal (xterm) shows colour: colour is on.\r\n"));
  ASSERT_TRUE(dora->expect(kMenuPrompt));
  dora->type("G\r");
  EXPECT_EQ(dora->finish(), 0);

  // A second connection with the chosen password shows that signing up left a lasting account.
  auto again = openssh("Dora", "Dora-secret");
  EXPECT_TRUE(again->expect(kMenuPrompt));
  again->type("G\r");
  EXPECT_EQ(again->finish(), 0);

  // The same by libssh, on a terminal without colour.
  SshClient eve(ssh_port_, "new");
  // For "new" the server accepts a caller with no credentials, which libssh reports as success of
  // the "none" method.
  ASSERT_EQ(eve.none(), SSH_AUTH_SUCCESS);
  ASSERT_TRUE(eve.shell("dumb", 80, 24));
  ASSERT_TRUE(eve.expect("Your name: "));
  eve.line("Eve");
  ASSERT_TRUE(eve.expect("Choose a password of 8 to 128 characters: "));
  eve.line("Eve-secret");
  ASSERT_TRUE(eve.expect("Type it again: "));
  eve.line("Eve-secret");
  ASSERT_TRUE(eve.expect("(M/F)? "));
  eve.line("F");
  ASSERT_TRUE(eve.expect("Your terminal (dumb) shows no colour: colour is off.\r\n"));
  ASSERT_TRUE(eve.expect("Welcome to Torvanex, Eve!"));
  ASSERT_TRUE(eve.expect(kMenuPrompt));
  // Eve is still on her line at this point. Only the authentication is tried here, and no shell is
  // opened.
  SshClient back(ssh_port_, "Eve");
  EXPECT_EQ(back.password("Eve-secret"), SSH_AUTH_SUCCESS);
}

TEST_F(SshEndToEnd, WithoutATerminalTheCallerIsToldWhy) {
  start();
  // First a shell without a terminal, then a command with one; both must get the same explanation.
  for (const std::string tty : {"-T", "-tt"}) {
    std::vector<std::string> args = ssh_args("Alice", tty);
    if (tty == "-tt") args.push_back("ls");  // a command, terminal or not
    // Standard error is dropped so that only the server's text is compared.
    Ran r = run("sshpass -p Alice-secret " + shell_command(args) + " </dev/null 2>/dev/null");
    EXPECT_EQ(r.out, kNoTerminal) << tty;
    EXPECT_NE(r.status, 0) << tty;
  }
  // sftp takes the port as -P, unlike ssh, so ssh_args() does not fit here.
  Ran sftp = run("sshpass -p Alice-secret sftp -P " + std::to_string(ssh_port_) +
                 " -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR "
                 "Alice@127.0.0.1 </dev/null 2>&1");
  EXPECT_NE(sftp.status, 0) << sftp.out;
  // The password was right each time, yet none of these connections may count as a logon.
  EXPECT_EQ(server_->log().find("Alice logged on"), std::string::npos);
}

TEST_F(SshEndToEnd, OldAlgorithmsAreNotSpoken) {
  start();
  struct Case {
    // The offer is the single option that narrows what ssh proposes; the refusal is the end of
    // ssh's message, after "no matching ".
    std::string offer, refusal;
  };
  // The last entry is no key exchange method but the server's marker for strict key exchange. It
  // travels in the same list, so ssh prints it as part of the offer.
  const std::string kex =
      "curve25519-sha256,curve25519-sha256@libssh.org,kex-strict-s-v00@openssh.com";
  const std::string ciphers =
      "chacha20-poly1305@openssh.com,aes256-gcm@openssh.com,aes128-gcm@openssh.com,aes256-ctr";
  const std::vector<Case> cases = {
      {"KexAlgorithms=diffie-hellman-group14-sha1",
       "key exchange method found. Their offer: " + kex},
      {"KexAlgorithms=diffie-hellman-group-exchange-sha256",
       "key exchange method found. Their offer: " + kex},
      {"Ciphers=aes128-cbc", "cipher found. Their offer: " + ciphers},
      // with the one cipher that uses a MAC of its own
      {"MACs=hmac-sha1",
       "MAC found. Their offer: hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com"},
      {"HostKeyAlgorithms=rsa-sha2-256,ecdsa-sha2-nistp256",
       "host key type found. Their offer: ssh-ed25519"},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = ssh_args("Alice", "-T");
    // ssh keeps the first value it meets for an option, so these must stand before those of
    // ssh_args(): LogLevel=INFO wins over the later ERROR. BatchMode prevents a prompt that nobody
    // would answer.
    args.insert(args.begin() + 1, {"-o", c.offer, "-o", "BatchMode=yes", "-o", "LogLevel=INFO"});
    // The chacha20-poly1305 and GCM ciphers authenticate by themselves, and with them no MAC is
    // negotiated. Only with aes256-ctr does the hmac-sha1 offer matter and fail.
    if (c.offer.starts_with("MACs")) args.insert(args.begin() + 1, {"-o", "Ciphers=aes256-ctr"});
    Ran r = run(shell_command(args) + " </dev/null 2>&1");
    EXPECT_EQ(r.status, 255) << c.offer;
    while (!r.out.empty() && (r.out.back() == '\n' || r.out.back() == '\r')) r.out.pop_back();
    // With the line ends stripped, the message must match in full, so an algorithm added to or
    // dropped from the server's lists fails the test.
    EXPECT_EQ(r.out, "Unable to negotiate with 127.0.0.1 port " + std::to_string(ssh_port_) +
                         ": no matching " + c.refusal)
        << c.offer;
  }
  // Not SSH at all: the connection just ends, and the server carries on.
  TelnetClient http(ssh_port_);
  http.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(http.expect_closed());
  // An ordinary logon after all the refusals shows that the server still takes callers.
  auto alice = openssh("Alice", "Alice-secret");
  EXPECT_TRUE(alice->expect(kMenuPrompt));
  alice->type("G\r");
  EXPECT_EQ(alice->finish(), 0);
}

TEST_F(SshEndToEnd, WindowSizeAndItsChangesReachTheLine) {
  start();
  auto bob = telnet_join("Bob");
  SshClient alice(ssh_port_, "Alice");
  ASSERT_EQ(alice.password("Alice-secret"), SSH_AUTH_SUCCESS);
  ASSERT_TRUE(alice.shell("xterm", 40, 24));
  ASSERT_TRUE(alice.expect(kMenuPrompt));
  alice.line("1");
  ASSERT_TRUE(alice.expect("Welcome to the teleconference!"));
  ASSERT_TRUE(bob->expect("Alice has joined the channel."));
  const std::string words = "one two three four five six seven eight nine ten eleven";

  // Replays what Alice received since a given offset on a fresh screen of the given width, and
  // returns the rows as she would see them. Trailing spaces are cut, which is why the prompt ": "
  // reads ":" below.
  auto rows_of = [&](std::size_t from, int columns) {
    testing::Screen screen(24, columns);
    screen.feed(alice.text().substr(from));
    return screen.history();
  };
  // Marks the end of what Alice has so far, so that the replay starts with Bob's next words.
  std::size_t before = alice.text().size();
  bob->line(words);
  ASSERT_TRUE(alice.expect("eleven"));
  // "From Bob: one two three four five six" takes 37 columns, and " seven" would make it 43, over
  // the 40 of her terminal, so the line breaks before it.
  EXPECT_EQ(rows_of(before, 40), (std::vector<std::string>{"From Bob: one two three four five six",
                                                           "seven eight nine ten eleven", ":"}));

  alice.resize(100, 30);
  bob->line("/# ");  // a round trip, so the change has arrived before the next words
  before = alice.text().size();
  bob->line(words);
  ASSERT_TRUE(alice.expect("eleven"));
  // The whole line is 10 + 55 = 65 columns, which would not fit the old width but does fit 100.
  EXPECT_EQ(rows_of(before, 100), (std::vector<std::string>{"From Bob: " + words, ":"}));
}

// The output bound is the host's, whatever the way in: an SSH caller who
// stops reading is let go, and the others talk on.
TEST_F(SshEndToEnd, ACallerWhoStopsReadingIsLetGo) {
  // These lines land in [limits]. The output bounds are set low so that a stalled caller reaches
  // them soon.
  start(
      "output_bytes = 1024\noutput_hard_bytes = 4096\noutput_seconds = 1\n"
      "flood_lines = 0\n");
  auto bob = telnet_join("Bob");
  SshClient alice(ssh_port_, "Alice");
  ASSERT_EQ(alice.password("Alice-secret"), SSH_AUTH_SUCCESS);
  ASSERT_TRUE(alice.shell("xterm", 80, 24));
  ASSERT_TRUE(alice.expect(kMenuPrompt));
  alice.line("1");
  ASSERT_TRUE(alice.expect("Welcome to the teleconference!"));
  ASSERT_TRUE(bob->expect("Alice has joined the channel."));
  // Alice reads nothing more: her client's window closes, then the bound.
  // Bob reads all he gets, a prompt after each of his lines.
  const std::string words(150, 'w');
  // At most 800 times 150 characters are sent, and the loop ends early once the hang-up is seen.
  for (int i = 0; i < 800 && !bob->received("Alice has hung up."); ++i) {
    bob->line(words);
    // Waiting for the prompt each time keeps Bob's own output read, so that the bound strikes
    // Alice and not him.
    ASSERT_TRUE(bob->expect("\r\n: "));
  }
  // All the lines may have gone out before the hang-up was announced; then it is waited for here.
  if (!bob->received("Alice has hung up.")) {
    EXPECT_TRUE(bob->expect("Alice has hung up."));
  }
  EXPECT_TRUE(server_->wait_for_log("line 1 hung up: output not read"));
  // Bob still gets an answer, so losing Alice has not disturbed his line.
  bob->line("/# ");
  EXPECT_TRUE(bob->expect("Bob"));
}

TEST_F(SshEndToEnd, RegisteredKeyLogsOnOthersDoNot) {
  start();
  std::string dir = server_->dir().string();
  ASSERT_EQ(std::system(("ssh-keygen -q -t ed25519 -N '' -f '" + dir +
                         "/alice' && "
                         "ssh-keygen -q -t ed25519 -N '' -f '" +
                         dir + "/stranger'")
                            .c_str()),
            0);
  // The key is registered with the program's own command while the server runs, and the logon
  // below works without a restart. TORVANEX_BIN has to be a string literal, as it is joined to its
  // neighbours at compile time.
  Ran set = run("'" TORVANEX_BIN "' --config '" + dir +
                "/torvanex.toml' user set Alice --ssh-key '" + dir + "/alice.pub' 2>&1");
  ASSERT_EQ(set.status, 0) << set.out;

  std::vector<std::string> args = ssh_args("Alice");
  // With passwords off and only the named key offered, keys from an agent cannot help, and a logon
  // proves that the registered key was accepted.
  args.insert(args.begin() + 1, {"-i", dir + "/alice", "-o", "PasswordAuthentication=no", "-o",
                                 "IdentitiesOnly=yes"});
  args[0] = "/usr/bin/ssh";
  auto alice = std::make_unique<PtyProcess>(args);
  ASSERT_TRUE(alice->expect(kMenuPrompt));
  alice->type("G\r");
  EXPECT_EQ(alice->finish(), 0);
  EXPECT_TRUE(server_->wait_for_log("authenticated by key"));

  args[3] = dir + "/stranger";
  Ran stranger = run(shell_command(args) + " -o BatchMode=yes </dev/null 2>&1");
  EXPECT_EQ(stranger.status, 255) << stranger.out;
  // The same key for Bob, who never registered it.
  args[3] = dir + "/alice";
  args.back() = "Bob@127.0.0.1";
  Ran bob = run(shell_command(args) + " -o BatchMode=yes </dev/null 2>&1");
  EXPECT_EQ(bob.status, 255) << bob.out;
}

TEST_F(SshEndToEnd, HostKeyIsMadeOncePrivateAndKept) {
  start();
  std::string key = (server_->dir() / "data" / "ssh_host_ed25519_key").string();
  struct stat st {};
  ASSERT_EQ(stat(key.c_str(), &st), 0);
  // The mask drops the file type bits; what is left must be read and write for the owner and
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The client lives only for this statement. The host key is known once connected, so no logon is
  // needed.
  std::string fingerprint = SshClient(ssh_port_, "Alice").host_fingerprint();
  ASSERT_FALSE(fingerprint.empty());
  // The fingerprint in the log has to equal the one a client sees, so that the two can be compared
  // by hand.
  EXPECT_TRUE(server_->wait_for_log("ssh host key " + key + " " + fingerprint + "\n"));
  EXPECT_TRUE(server_->wait_for_log("made ssh host key " + key + "\n"));

  ASSERT_EQ(server_->terminate(), 0);
  // Without this the second run could be judged by lines of the first, such as the one about
  // making the key.
  std::filesystem::remove(server_->dir() / "server.log");
  // Port 0 may give another port this time, and ssh_port_ keeps the old one; from here on only the
  // log is used.
  server_->start();
  ASSERT_TRUE(server_->wait_for_log("ssh listening on "));
  std::string log = server_->log();
  EXPECT_EQ(log.find("made ssh host key"), std::string::npos) << log;
  // The same fingerprint after the restart shows that the key was loaded from its file.
  EXPECT_NE(log.find("ssh host key " + key + " " + fingerprint + "\n"), std::string::npos) << log;
}

}  // namespace
}  // namespace torvanex::e2e
