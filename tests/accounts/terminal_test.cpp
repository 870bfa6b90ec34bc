// `torvanex user add` at a terminal: the password asked twice without echo,
// asked again when the two differ, stored when they match.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/support/pty_process.h"
#include "tests/support/temp_dir.h"
#include "torvanex/accounts/accounts.h"

namespace torvanex {
namespace {

using e2e::PtyProcess;

// Runs the real program on a pseudo-terminal, where it prompts for the password instead of reading
// it from a script. Each test types at the prompts, takes the exit status once the program ends,
// and then opens the database to see whether the account was stored. The configuration file
// written in SetUp keeps that database inside the test's own directory.
class UserAddAtATerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    // The data directory is given as a relative path, and find expects it beside this file. The
    // unnamed stream closes at once, so the text is on disk before the program starts.
    std::ofstream(config_) << "[server]\ndata_dir = \"data\"\n";
  }

  // Types the two passwords at their prompts; the program's exit status.
  int add_user(PtyProcess &pty, const std::string &first, const std::string &second) {
    // Typing waits for each prompt: characters sent before the program has turned echo off would
    // appear in the output.
    EXPECT_TRUE(pty.expect("Password: "));
    pty.type(first + "\n");
    EXPECT_TRUE(pty.expect("Again: "));
    pty.type(second + "\n");
    return pty.finish();
  }

  std::optional<AccountRow> find(const std::string &name, std::string &hash) {
    std::string error;
    auto store = AccountStore::open(dir_.path() / "data" / "accounts.db", error);
    EXPECT_TRUE(store) << error;
    // The check above only records the failure, so this return is needed to avoid using a null
    // store.
    if (!store) return std::nullopt;
    hash = store->password_hash(name).value_or("");
    return store->find(name);
  }

  TempDir dir_;
  // Built from dir_, so it must stay declared after it.
  std::filesystem::path config_ = dir_.path() / "torvanex.toml";
};

// As at sign-up, two passwords that differ are asked for again.
TEST_F(UserAddAtATerminal, TwoDifferentPasswordsAreAskedForAgain) {
  PtyProcess pty({TORVANEX_BIN, "--config", config_.string(), "user", "add", "Dana"});
  // The first pair is typed here because add_user waits for the program to end, and it goes on
  // after a mismatch.
  EXPECT_TRUE(pty.expect("Password: "));
  pty.type("first-secret\n");
  EXPECT_TRUE(pty.expect("Again: "));
  pty.type("other-secret\n");
  EXPECT_TRUE(pty.expect("try again.\r\n"));
  EXPECT_EQ(add_user(pty, "second-secret", "second-secret"), 0) << pty.output();
  // The terminal turns each newline into CR LF. The line breaks after the prompts are there, but
  // what was typed is not.
  EXPECT_EQ(pty.output(),
            "Password: \r\nAgain: \r\nthe passwords do not match; try again.\r\n"
            "Password: \r\nAgain: \r\nadded account \"Dana\"\r\n");
  std::string hash;
  ASSERT_TRUE(find("Dana", hash));
  EXPECT_TRUE(AccountStore::verify_password(hash, "second-secret"));
}

TEST_F(UserAddAtATerminal, ThreeTimesTwoDifferentPasswordsAreRefused) {
  PtyProcess pty({TORVANEX_BIN, "--config", config_.string(), "user", "add", "Dana"});
  // Two mismatches are each followed by another try; the third, typed by add_user, ends the
  // program with status 1.
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(pty.expect("Password: "));
    pty.type("first-secret\n");
    EXPECT_TRUE(pty.expect("Again: "));
    pty.type("other-secret\n");
    EXPECT_TRUE(pty.expect("try again.\r\n"));
  }
  EXPECT_EQ(add_user(pty, "first-secret", "other-secret"), 1) << pty.output();
  EXPECT_NE(pty.output().find("torvanex user: the passwords do not match\r\n"), std::string::npos)
      << pty.output();
  // Both passwords end in "-secret", so one search covers them.
  EXPECT_EQ(pty.output().find("-secret"), std::string::npos) << pty.output();
  std::string hash;
  EXPECT_FALSE(find("Dana", hash));
}

TEST_F(UserAddAtATerminal, TwoMatchingPasswordsCreateTheAccountUnechoed) {
  PtyProcess pty({TORVANEX_BIN, "--config", config_.string(), "user", "add", "Dana"});
  EXPECT_EQ(add_user(pty, "quiet-secret", "quiet-secret"), 0) << pty.output();
  EXPECT_NE(pty.output().find("added account \"Dana\""), std::string::npos) << pty.output();
  EXPECT_EQ(pty.output().find("quiet-secret"), std::string::npos) << pty.output();
  std::string hash;
  auto row = find("dana", hash);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->name, "Dana");
  EXPECT_TRUE(AccountStore::verify_password(hash, "quiet-secret"));
  EXPECT_FALSE(AccountStore::verify_password(hash, "other-secret"));
}

TEST_F(UserAddAtATerminal, InterruptedAtThePromptLeavesTheTerminalEchoing) {
  PtyProcess pty({TORVANEX_BIN, "--config", config_.string(), "user", "add", "Dana"});
  ASSERT_TRUE(pty.expect("Password: "));
  EXPECT_FALSE(pty.echoes());
  // Byte 3 is the terminal's usual interrupt character, which raises SIGINT in the program.
  pty.type("\x03");  // Ctrl-C
  pty.finish();
  // Echo is a setting of the terminal, not of the process, so it would stay off after the
  // program's end unless put back.
  EXPECT_TRUE(pty.echoes());
  std::string hash;
  EXPECT_FALSE(find("Dana", hash));
}

}  // namespace
}  // namespace torvanex
