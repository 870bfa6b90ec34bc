// The `torvanex user` commands, driven with a script's standard input.
#include "torvanex/accounts/admin.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/support/temp_dir.h"
#include "torvanex/accounts/accounts.h"

using torvanex::AccountStore;

namespace {

// Drives torvanex::user_command inside the test process, with string streams standing in for
// standard input, output and error. The commands of one test share a database in the fixture's
// temporary directory, so each builds on what earlier ones left. Results are checked twice: by
// exit status and text, and by reading the accounts back through a newly opened AccountStore.
// Status 0 means done, 1 a well-formed command that was refused, and 2 wrong arguments answered
// with the usage text.
struct Result {
  int status;
  std::string out, err;
};

class UserCommandTest : public ::testing::Test {
 protected:
  // Each run gets its own input stream, so input that one command leaves unread can't reach the
  // next.
  Result run(const std::vector<std::string> &args, const std::string &input = "") {
    std::istringstream in(input);
    std::ostringstream out, err;
    int status = torvanex::user_command(args, db(), settings_, in, out, err, false);
    return {status, out.str(), err.str()};
  }
  // Opens a new connection on each call, so a check sees what is in the file and not what a
  // command held in memory. It uses EXPECT_NE because a fatal assertion can't stand in a function
  // that returns a value.
  std::unique_ptr<AccountStore> store() {
    std::string error;
    auto s = AccountStore::open(db(), error);
    EXPECT_NE(s, nullptr) << error;
    return s;
  }
  // The fixture doesn't make the data directory, so the code under test has to create it.
  std::filesystem::path db() const { return dir_.path() / "data" / "accounts.db"; }

  TempDir dir_;
  // GoogleTest builds a new fixture for each test, so a change to the settings ends with the test
  // that made it.
  torvanex::UserCommandSettings settings_;
};

TEST_F(UserCommandTest, AddSetAndDelWithPasswordsFromAScript) {
  // The password line ends in CR LF, yet "secret" alone must verify below, so both line-end
  // characters have to be dropped.
  Result added =
      run({"add", "Bob", "--class", "10", "--key", "5", "--ansi", "--echo", "3", "--sex", "f"},
          "secret\r\n");
  ASSERT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(added.out.find("secret"), std::string::npos);
  auto bob = store()->find("bob");
  ASSERT_TRUE(bob);
  EXPECT_EQ(bob->account_class, 10);
  // A key number is a bit position: key 5 is 1 << 5, or 32.
  EXPECT_EQ(bob->keys, 1u << 5);
  EXPECT_TRUE(bob->ansi);
  EXPECT_EQ(bob->echo, 3);
  EXPECT_EQ(bob->sex, 'F');
  EXPECT_TRUE(AccountStore::verify_password(*store()->password_hash("Bob"), "secret"));

  Result set = run({"set", "bob", "--key", "4", "--flag", "64", "--no-ansi"});
  ASSERT_EQ(set.status, 0) << set.err;
  bob = store()->find("Bob");
  // --key adds to the keys already held: 4 joins 5, giving 0x30. The decimal 64 is flag 0x40, and
  // the class, which this command doesn't mention, stays 10.
  EXPECT_EQ(bob->keys, (1u << 4) | (1u << 5));
  EXPECT_EQ(bob->host_flags, 0x40u);
  EXPECT_FALSE(bob->ansi);
  EXPECT_EQ(bob->account_class, 10);
  // No value is how a row says "auto", the state of an account whose character set was not chosen.
  EXPECT_EQ(bob->charset, std::nullopt);

  // The character set, as the caller would choose it, and back to his terminal's.
  ASSERT_EQ(run({"set", "Bob", "--charset", "cp437"}).status, 0);
  EXPECT_EQ(store()->find("Bob")->charset, torvanex::Charset::cp437);
  ASSERT_EQ(run({"set", "Bob", "--charset", "UTF-8"}).status, 0);
  EXPECT_EQ(store()->find("Bob")->charset, torvanex::Charset::utf8);
  ASSERT_EQ(run({"set", "Bob", "--charset", "auto"}).status, 0);
  EXPECT_EQ(store()->find("Bob")->charset, std::nullopt);

  // Options apply in order: replace, then add and take away.
  set = run({"set", "Bob", "--keys", "1,2", "--key", "7", "--no-key", "1", "--flags", "0x4000",
             "--flag", "0x10", "--no-flag", "0x4000", "--password"},
            "changed\n");
  ASSERT_EQ(set.status, 0) << set.err;
  bob = store()->find("Bob");
  // Keys 4 and 5 are replaced by 1 and 2, then 7 is added and 1 taken away, leaving 2 and 7.
  // Likewise the flags go from 0x40 to 0x4000, then 0x4010, then 0x10.
  EXPECT_EQ(bob->keys, (1u << 2) | (1u << 7));
  EXPECT_EQ(bob->host_flags, 0x10u);
  auto hash = store()->password_hash("Bob");
  EXPECT_TRUE(AccountStore::verify_password(*hash, "changed"));
  EXPECT_FALSE(AccountStore::verify_password(*hash, "secret"));

  Result removed = run({"del", "BOB"});
  ASSERT_EQ(removed.status, 0) << removed.err;
  EXPECT_FALSE(store()->find("Bob"));
  // The second removal is well formed but finds no account, hence status 1 and not 2.
  removed = run({"del", "Bob"});
  EXPECT_EQ(removed.status, 1);
}

TEST_F(UserCommandTest, ListShowsTheFieldsAndNeverAHash) {
  // Zed is added first but must be listed after amy. By plain byte order "Z" comes before "a", so
  // this pins an order that ignores case.
  ASSERT_EQ(run({"add", "Zed", "--flag", "0x4000", "--keys", "4,5"}, "hunter2\n").status, 0);
  ASSERT_EQ(run({"add", "amy"}, "hunter3\n").status, 0);
  Result listed = run({"list"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  // The whole text is compared, so column widths count too. It also fixes the defaults of a new
  // account: class 4, no keys, no flags, echo 0 and sex M.
  EXPECT_EQ(listed.out,
            "name  class  keys  flags   ansi  echo  sex  charset  ssh-key\n"
            "amy   4      -     0x0000  no    0     M    auto     -\n"
            "Zed   4      4,5   0x4000  no    0     M    auto     -\n");
  EXPECT_EQ(listed.out.find("argon2"), std::string::npos);
  // Both passwords begin with "hunter", so one search covers the two.
  EXPECT_EQ(listed.out.find("hunter"), std::string::npos);
}

// Who may log on by SSH, and with what kind of key, is in the list.
TEST_F(UserCommandTest, ListShowsWhoHasAnSshKey) {
  ASSERT_EQ(run({"add", "Ann"}, "long enough\n").status, 0);
  ASSERT_EQ(run({"add", "Bo"}, "long enough\n").status, 0);
  const std::filesystem::path key = dir_.path() / "ann.pub";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the command reads it.
  std::ofstream(key)
      << "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIMh5beBWO397kQS/8NTXQRL6IUpyjP/iSVHstFzblLT1 "
         "ann@home\n";
  ASSERT_EQ(run({"set", "Ann", "--ssh-key", key.string()}).status, 0);
  Result listed = run({"list"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  // Only the key's type is listed, not its body or its comment.
  EXPECT_EQ(listed.out,
            "name  class  keys  flags   ansi  echo  sex  charset  ssh-key\n"
            "Ann   4      -     0x0000  no    0     M    auto     ssh-ed25519\n"
            "Bo    4      -     0x0000  no    0     M    auto     -\n");
  ASSERT_EQ(run({"set", "Ann", "--no-ssh-key"}).status, 0);
  EXPECT_EQ(run({"list"}).out,
            "name  class  keys  flags   ansi  echo  sex  charset  ssh-key\n"
            "Ann   4      -     0x0000  no    0     M    auto     -\n"
            "Bo    4      -     0x0000  no    0     M    auto     -\n");
}

// The sysop may give any password the store takes, but hears when it is
// shorter than callers signing up must choose; it is taken all the same.
TEST_F(UserCommandTest, AShortPasswordIsTakenWithAWarning) {
  struct Case {
    std::vector<std::string> args;
    std::string password;
    std::size_t min_password;
    std::string out, err;
  };
  const std::string warning =
      "torvanex user: warning: the password is shorter than the 8 bytes callers must choose "
      "(callers.min_password)\n";
  // The limit itself is long enough: 7 bytes against 8 warn, 8 against 8 don't, nor do 3 against
  // 3. The last row changes only the class, so there is no password to warn about.
  const Case cases[] = {
      {{"add", "Sysop Joe"}, "x", 8, "added account \"Sysop Joe\"\n", warning},
      {{"add", "Ann"}, "1234567", 8, "added account \"Ann\"\n", warning},
      {{"add", "Bo"}, "12345678", 8, "added account \"Bo\"\n", ""},
      {{"add", "Cy"}, "abc", 3, "added account \"Cy\"\n", ""},
      {{"set", "Bo", "--password"}, "short", 8, "changed account \"Bo\"\n", warning},
      {{"set", "Bo", "--class", "5"}, "", 8, "changed account \"Bo\"\n", ""},
  };
  // The order of the rows matters, as the "set" rows need the Bo that an earlier row added.
  for (const Case &c : cases) {
    settings_.min_password = c.min_password;
    Result r = run(c.args, c.password + "\n");
    EXPECT_EQ(r.status, 0) << c.args[1];
    EXPECT_EQ(r.out, c.out) << c.args[1];
    EXPECT_EQ(r.err, c.err) << c.args[1];
  }
  auto hash = store()->password_hash("Sysop Joe");
  ASSERT_TRUE(hash);
  EXPECT_TRUE(AccountStore::verify_password(*hash, "x"));
}

TEST_F(UserCommandTest, BadArgumentsGiveUsageAndExitTwo) {
  // Several values lie just past their range: class 32768, key 32, echo 256 and flags 0x100000000,
  // which needs 33 bits. --no-key and --password are refused here with "add" although "set" takes
  // them, and "set" with no option is an error too.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"bogus"},
      {"add"},
      {"add", "--class", "5", "Bob"},
      {"add", "Bob", "--class"},
      {"add", "Bob", "--class", "32768"},
      {"add", "Bob", "--class", "-1"},
      {"add", "Bob", "--class", "5x"},
      {"add", "Bob", "--key", "32"},
      {"add", "Bob", "--no-key", "3"},
      {"add", "Bob", "--password"},
      {"add", "Bob", "--keys", "1,,2"},
      {"add", "Bob", "--flag", "zz"},
      {"add", "Bob", "--flags", "0x100000000"},
      {"add", "Bob", "--echo", "256"},
      {"add", "Bob", "--sex", "X"},
      {"add", "Bob", "--charset", "latin1"},
      {"add", "Bob", "extra"},
      {"set", "Bob"},
      {"del"},
      {"del", "Bob", "Ann"},
      {"list", "extra"},
  };
  for (const auto &args : cases) {
    std::string shown;
    for (const auto &a : args) shown += a + ' ';
    // A usable password is supplied, so a missing one can't be the cause of the refusal.
    Result r = run(args, "pw\n");
    EXPECT_EQ(r.status, 2) << shown;
    EXPECT_NE(r.err.find("usage: torvanex user"), std::string::npos) << shown;
    EXPECT_TRUE(r.out.empty()) << shown;
  }
  EXPECT_TRUE(store()->list().empty());
}

TEST_F(UserCommandTest, ErrorsAreOneLineAndChangeNothing) {
  ASSERT_EQ(run({"add", "Bob"}, "pw\n").status, 0);
  struct Case {
    std::vector<std::string> args;
    std::string input;
  };
  // Bob exists already, so "bob" is a duplicate. An empty line and the end of input both fail as
  // passwords, and 129 bytes is one over the limit.
  const Case cases[] = {
      {{"add", "new"}, "pw\n"},
      {{"add", "Ann:"}, "pw\n"},
      {{"add", "bob"}, "pw\n"},
      {{"add", "Ann"}, "\n"},
      {{"add", "Ann"}, ""},
      {{"add", "Ann"}, std::string(129, 'p') + "\n"},
      {{"set", "Nobody", "--class", "5"}, ""},
      {{"set", "Bob", "--class", "9", "--password"}, "\n"},
      {{"del", "Nobody"}, ""},
  };
  for (const Case &c : cases) {
    Result r = run(c.args, c.input);
    EXPECT_EQ(r.status, 1) << c.args[0] << ' ' << c.args[1];
    // This has to stop the test: for an empty string find gives npos, and size() - 1 wraps round
    // to the same value, so the next check would pass.
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  }
  auto s = store();
  ASSERT_EQ(s->list().size(), 1u);
  // Class 9 came with an empty password. The class must still be 4, so a command that fails in one
  // part applies none of it.
  EXPECT_EQ(s->find("Bob")->account_class, 4);
}

// Every number is decimal unless written 0x...: "--flag 40" is not the
// overseer bit 0x40.
TEST_F(UserCommandTest, NumbersAreDecimalUnlessWrittenInHex) {
  struct Case {
    std::vector<std::string> options;
    uint32_t flags;
    int account_class;
  };
  // A leading zero doesn't mean octal: "010" is class 10, not 8. Without 0x, "40" is 0x28. The
  // unmentioned field of each row keeps its default, 0 or 4.
  const Case cases[] = {
      {{"--flag", "40"}, 40, 4},          {{"--flag", "0x40"}, 0x40, 4},
      {{"--flags", "0X4010"}, 0x4010, 4}, {{"--class", "010"}, 0, 10},
      {{"--class", "0x10"}, 0, 16},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = {"add", "Num"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ASSERT_EQ(run(args, "pw\n").status, 0) << c.options[1];
    auto row = store()->find("Num");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->host_flags, c.flags) << c.options[1];
    EXPECT_EQ(row->account_class, c.account_class) << c.options[1];
    // The next row adds the same name, which would be refused as a duplicate if this one stayed.
    ASSERT_EQ(run({"del", "Num"}).status, 0);
  }
}

// The sysop's own account may begin with "Sysop"; a caller signing up may not.
TEST_F(UserCommandTest, OnlyTheSysopMakesNamesBeginningWithSysop) {
  Result added = run({"add", "Sysop Joe"}, "pw\n");
  EXPECT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(added.out, "added account \"Sysop Joe\"\n");
  EXPECT_TRUE(store()->find("sysop joe"));
  // check_name returns the reason for a refusal, and an empty string when the name is allowed.
  // Without a second argument the stricter rule for callers applies.
  EXPECT_EQ(AccountStore::check_name("Sysop Joe"), "a name may not begin with \"Sysop\"");
  EXPECT_EQ(AccountStore::check_name("Sysop Joe", torvanex::NameRule::sysop), "");
  std::string error;
  // add also takes the stricter rule by default, and the prefix counts even with no space after
  // it.
  EXPECT_FALSE(store()->add({.name = "SysopAnn"}, "pw", error));
  EXPECT_EQ(error, "a name may not begin with \"Sysop\"");
}

}  // namespace
