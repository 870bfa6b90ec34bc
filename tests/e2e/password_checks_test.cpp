// The password workers with their helper processes, the real program's
// `password-helper`: answers, a helper killed in the middle, one that never
// answers, the queue dropping unwanted jobs, and the helpers' ends.
#include "torvanex/server/operations/password_checks.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "torvanex/accounts/accounts.h"

// posix_spawn takes the environment as an argument; this hands the helper the test's own.
extern char **environ;

namespace torvanex::server {
namespace {

namespace fs = std::filesystem;

// A fresh "still wanted" flag for one job. It is shared, so a test can keep its copy and lower it
// while the job waits in the queue.
auto yes() {
  return std::make_shared<std::atomic<bool>>(true);
}

// What the helpers reported, with their process numbers left out.
struct Troubles {
  // Trouble is reported through a callback that may run on a worker while the test reads the list,
  // so both sides lock.
  std::mutex mutex;
  std::vector<std::string> said;
  std::vector<std::string> taken() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (std::string s : said) {
      // In "password helper 4711 failed" the number starts at 16 and ends before 20, and becomes
      // N. Without "helper " in the text, npos + 7 wraps round to 6, which the test for at >= 7
      // turns away.
      std::size_t at = s.find("helper ") + 7;
      std::size_t digits = s.find_first_not_of("0123456789", at);
      if (at >= 7 && digits > at) s.replace(at, digits - at, "N");
      out.push_back(s);
    }
    return out;
  }
};

// The callback keeps a reference to `troubles`, so the Troubles object must be declared before the
// PasswordChecks and outlive it. `program` is the file to run and `argv` what it is told, so
// another program can stand in under the same arguments.
PasswordHelpers helpers(Troubles &troubles, std::string program = TORVANEX_BIN) {
  PasswordHelpers h;
  h.program = std::move(program);
  h.argv = {"torvanex", "password-helper"};
  h.trouble = [&troubles](const std::string &what) {
    std::lock_guard lock(troubles.mutex);
    troubles.said.push_back(what);
  };
  return h;
}

// Runs `work` on a worker and waits for what it returns.
template <class F>
auto on_worker(PasswordChecks &checks, F work) {
  using Result = decltype(work(std::declval<PasswordHelper &>()));
  // A promise can only be moved, while the job may need to be copied; the shared pointer makes the
  // lambda copyable.
  auto done = std::make_shared<std::promise<Result>>();
  std::future<Result> result = done->get_future();
  EXPECT_TRUE(checks.submit(yes(), [done, work](PasswordHelper &h) { done->set_value(work(h)); }));
  return result.get();
}

// Lists the descriptors above the standard three. A link reads like "socket:[12345]"; cutting it
// at the colon drops the inode number, which differs from run to run.
std::vector<std::string> descriptors(pid_t pid) {
  std::vector<std::string> out;
  for (const auto &e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    std::string target = fs::read_symlink(e.path()).string();
    int fd = std::stoi(e.path().filename().string());
    if (fd > 2) out.push_back(std::to_string(fd) + " " + target.substr(0, target.find(':')));
  }
  return out;
}

// A process that has gone gives an empty string, since the file cannot be opened.
std::string read_file(pid_t pid, const std::string &name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Signal 0 only asks whether the process exists. A dead child that nobody waited for still exists
// as a zombie, so ESRCH shows that it was waited for as well as ended.
bool reaped(pid_t pid) {
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

TEST(PasswordChecks, AnswersThroughItsHelpers) {
  Troubles troubles;
  const std::string stored = AccountStore::hash_password("right one");
  int loose[2];
  ASSERT_EQ(::pipe(loose), 0);  // not close-on-exec: must not reach a helper all the same
  pid_t helper = 0;
  {
    // The inner scope destroys the checks before the test ends, so the helper's end can be tested
    // after it.
    PasswordChecks checks(2, 8, helpers(troubles));
    struct Case {
      std::string hash, password;
      std::optional<bool> answer;
    };
    // Each refusal must be a real false and not an empty optional, which stands for no answer at
    // all. The last password is one character over the limit.
    const std::vector<Case> cases = {
        {stored, "right one", true},
        {stored, "Right one", false},
        {stored, "", false},
        {"", "right one", false},  // no such account
        {"not a hash", "right one", false},
        {stored, std::string(torvanex::kPasswordMax + 1, 'x'), false},
    };
    for (const Case &c : cases)
      EXPECT_EQ(on_worker(checks, [&](PasswordHelper &h) { return h.verify(c.hash, c.password); }),
                c.answer)
          << c.hash << " " << c.password;
    std::optional<std::string> made =
        on_worker(checks, [](PasswordHelper &h) { return h.hash("a new one"); });
    ASSERT_TRUE(made);
    EXPECT_TRUE(AccountStore::verify_password(*made, "a new one"));
    EXPECT_EQ(on_worker(checks, [&](PasswordHelper &h) { return h.verify(*made, "a new one"); }),
              true);
    helper = on_worker(checks, [](PasswordHelper &h) { return h.pid(); });
    ASSERT_GT(helper, 0);
    // Only the socket to the server may be open; the pipe made above would show here had it been
    // inherited.
    EXPECT_EQ(descriptors(helper), std::vector<std::string>{"3 socket"});
    // What ps shows.
    EXPECT_EQ(read_file(helper, "cmdline"), std::string("torvanex\0password-helper\0", 25));
    // Linux keeps 15 characters of this name and "torvanex-helper" is exactly 15; our_helpers()
    // finds the helpers by it.
    EXPECT_EQ(read_file(helper, "comm"), "torvanex-helper\n");
  }
  EXPECT_TRUE(reaped(helper));
  EXPECT_EQ(troubles.taken(), std::vector<std::string>{});
  ::close(loose[0]);
  ::close(loose[1]);
}

// The helpers of this process, by their name.
std::vector<pid_t> our_helpers() {
  std::vector<pid_t> found;
  for (const auto &e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = static_cast<pid_t>(std::stol(name));
    std::string stat = read_file(pid, "stat");
    // The name in stat stands in parentheses and may itself hold spaces or a parenthesis, so the
    // fields are counted from the last one. Skipping ") " leaves the state, then the parent. A
    // process that ended since the listing reads as empty and is passed over.
    std::size_t close = stat.rfind(')');
    if (close == std::string::npos || read_file(pid, "comm") != "torvanex-helper\n") continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    fields >> state >> parent;
    // Matching the parent leaves out helpers of other servers or tests running at the same time.
    if (parent == ::getpid()) found.push_back(pid);
  }
  // The order of /proc is not promised; sorted lists can be compared directly.
  std::sort(found.begin(), found.end());
  return found;
}

// Every worker's helper is running and ready when the checks are made, so
// the first callers wait for no helper to start; the checks they ask for,
// of known and unknown names alike, go to those same helpers.
TEST(PasswordChecks, EveryHelperIsReadyBeforeTheFirstCheck) {
  Troubles troubles;
  const std::string stored = AccountStore::hash_password("right one");
  PasswordChecks checks(3, 8, helpers(troubles));
  // Taken straight after the constructor, before any job is submitted, so the constructor itself
  // must have started all three.
  std::vector<pid_t> ready = our_helpers();
  EXPECT_EQ(ready.size(), 3u);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(on_worker(checks, [&](PasswordHelper &h) { return h.verify("", "guess"); }), false);
    EXPECT_EQ(on_worker(checks, [&](PasswordHelper &h) { return h.verify(stored, "right one"); }),
              true);
  }
  // The same process numbers after twelve checks show that no helper was replaced or added.
  EXPECT_EQ(our_helpers(), ready);
  EXPECT_EQ(troubles.taken(), std::vector<std::string>{});
}

TEST(PasswordChecks, AHelperKilledInTheMiddleIsReplacedAndTheCheckInHandAnswered) {
  Troubles troubles;
  const std::string stored = AccountStore::hash_password("right one");
  // One worker only, so that the helper killed below is sure to be the one that gets the next
  // check.
  PasswordChecks checks(1, 8, helpers(troubles));
  pid_t first = on_worker(checks, [](PasswordHelper &h) {
    h.verify("", "warming up");
    return h.pid();
  });
  ASSERT_GT(first, 0);
  // The kill is made inside the job, so the worker already holds this helper when it dies and
  // verify() has to find that out, start another and ask again.
  auto [answer, second] = on_worker(checks, [&](PasswordHelper &h) {
    ::kill(first, SIGKILL);
    std::optional<bool> ok = h.verify(stored, "right one");
    return std::make_pair(ok, h.pid());
  });
  EXPECT_EQ(answer, true);
  EXPECT_GT(second, 0);
  EXPECT_NE(second, first);
  EXPECT_TRUE(reaped(first));
  EXPECT_EQ(on_worker(checks, [&](PasswordHelper &h) { return h.verify(stored, "right one"); }),
            true);
  // Exactly one report: the replacement answered at the first try, and the later check found it
  // still working.
  EXPECT_EQ(
      troubles.taken(),
      std::vector<std::string>{"password helper N failed (killed by signal 9); starting another"});
  // Stopping must end and reap the helper by the time it returns; the checks object is still alive
  // when that is tested.
  checks.stop();
  EXPECT_TRUE(reaped(second));
}

// Twice no answer: neither yes nor no, so the caller is told to try again.
TEST(PasswordChecks, AHelperThatNeverAnswersGivesNoAnswer) {
  Troubles troubles;
  // /bin/false ends at once with status 1 and never reads a request, so every try fails the same
  // way.
  PasswordChecks checks(1, 8, helpers(troubles, "/bin/false"));
  auto answers = on_worker(checks, [](PasswordHelper &h) {
    return std::make_pair(h.verify("", "secret"), h.hash("secret"));
  });
  EXPECT_EQ(answers.first, std::nullopt);
  EXPECT_EQ(answers.second, std::nullopt);
  // Twice as it got ready at the start, twice for each request.
  const std::string failed = "password helper N failed (exit status 1); starting another";
  // Each try is a new process with its own number; the masking in taken() is what makes the six
  // lines equal.
  EXPECT_EQ(troubles.taken(), std::vector<std::string>(6, failed));
}

TEST(PasswordChecks, JobsNoLongerWantedAreDroppedUnhashed) {
  Troubles troubles;
  PasswordChecks checks(1, 8, helpers(troubles));
  std::promise<void> started, go;
  // Shared, because a plain future can only be moved and the job that captures it may be copied.
  std::shared_future<void> gate = go.get_future().share();
  ASSERT_TRUE(checks.submit(yes(), [&started, gate] {
    started.set_value();
    gate.wait();
  }));
  // From here the only worker is held at the gate, so the three jobs below stay queued until `go`
  // is set.
  started.get_future().wait();
  std::mutex mutex;
  std::vector<std::string> ran;
  auto job = [&](std::string name) {
    return [&, name](PasswordHelper &h) {
      h.verify("", name);
      std::lock_guard lock(mutex);
      ran.push_back(name);
    };
  };
  auto gone = yes();
  ASSERT_TRUE(checks.submit(yes(), job("first")));
  ASSERT_TRUE(checks.submit(gone, job("gone")));
  ASSERT_TRUE(checks.submit(yes(), job("last")));
  // Lowered while the job is still queued and before the gate opens; the other way round, the job
  // might already have run.
  gone->store(false);
  go.set_value();
  // Queued last on a single worker, so its answer means the jobs before it are done and `ran` can
  // be read. It returns 0 because on_worker() needs a value to pass on.
  on_worker(checks, [](PasswordHelper &) { return 0; });
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "last"}));
}

// Started by hand: the helper answers a request, and ends without a word
// when the other end is closed.
TEST(PasswordHelperProgram, AnswersAndEndsWhenTheServerIsGone) {
  int pair[2];
  // Close-on-exec keeps both ends out of the helper except the copy made by dup2 below, which does
  // not carry the flag. If the helper held pair[0] too, it would never see the connection end.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_adddup2(&files, pair[1], kHelperSocket);
  std::string program = TORVANEX_BIN, command = "password-helper";
  char *argv[] = {program.data(), command.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), &files, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&files);
  ::close(pair[1]);
  // Four bytes of length, low byte first, then the body: 'h' for a hash and the password. The
  // length counts the 'h' too, 1 + 4 = 5, so 9 bytes go out. The explicit 5 keeps the zero bytes
  // in the string.
  const std::string request = std::string("\x05\0\0\0h", 5) + "word";
  ASSERT_EQ(::write(pair[0], request.data(), request.size()), 9);
  char head[4];
  // The answer has the same form, a four-byte length and then the hash.
  ASSERT_EQ(::read(pair[0], head, 4), 4);
  uint32_t size = 0;
  std::memcpy(&size, head, 4);
  std::string hash(size, '\0');
  // A stream may hand over the hash in pieces; MSG_WAITALL waits for the full size.
  ASSERT_EQ(::recv(pair[0], hash.data(), size, MSG_WAITALL), static_cast<ssize_t>(size));
  EXPECT_TRUE(AccountStore::verify_password(hash, "word"));
  ::close(pair[0]);
  int status = 0;
  // Closing the test's end is the only sign the helper gets. This waits until it has ended, and it
  // must end by itself with status 0, not by a signal.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(PasswordHelperProgram, RefusesToRunWithoutTheServersSocket) {
  // Two ways to lack the socket: descriptor 3 open on something else, and descriptor 3 closed.
  for (const char *fd3 : {"3</dev/null", "3>&-"}) {
    std::string command = std::string(TORVANEX_BIN) + " password-helper 2>&1 " + fd3;
    std::FILE *p = ::popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buffer[256];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, p)) out.append(buffer, n);
    // pclose gives a wait status, not the exit code, so it is taken apart below; 2 is the code for
    // this refusal.
    int status = ::pclose(p);
    EXPECT_EQ(out, "torvanex password-helper: started by the server only\n") << fd3;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << fd3;
  }
}

}  // namespace
}  // namespace torvanex::server
