// Password work in a process of its own. Argon2 maps and unmaps 64 MiB per
// check; threads of one process doing that contend for its memory map and
// barely scale, separate processes scale with the cores. Each password worker
// thread therefore owns one helper process and asks it over a socket pair:
// a request and its answer, each a length and that many bytes.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvanex::server {

// The descriptor a helper finds its socket at.
constexpr int kHelperSocket = 3;

// `torvanex password-helper`: answers requests on kHelperSocket until the
// server closes it. Refuses to run (status 2) when that is not a socket
// pair's end made by its own user.
int password_helper_main();

// How helpers are started. No program: the work is done on the worker
// threads themselves (tests of the queue, tools that check no password).
struct PasswordHelpers {
  std::string program;            // "/proc/self/exe": the server's own
  std::vector<std::string> argv;  // its words, its name first
  // Called on a worker thread when a helper failed and was replaced.
  std::function<void(const std::string &)> trouble;
};

// One worker's helper: started by get_ready() or when first needed, started
// anew when found dead, ended and reaped with this object. Not thread-safe:
// one thread's.
class PasswordHelper {
 public:
  explicit PasswordHelper(const PasswordHelpers &helpers);
  ~PasswordHelper();
  PasswordHelper(const PasswordHelper &) = delete;
  PasswordHelper &operator=(const PasswordHelper &) = delete;

  // Whether `password` is the one `hash` was made of; the empty hash (no
  // such account) is checked against a decoy as long, and is never right.
  // nullopt: no answer, even from a fresh helper; the caller should try
  // again shortly.
  std::optional<bool> verify(std::string_view hash, std::string_view password);
  // The hash to store for `password` (the empty text when hashing failed:
  // out of memory); nullopt as for verify.
  std::optional<std::string> hash(std::string_view password);
  // Starts the helper and waits until it is ready for checks (its decoy
  // made); a helper that cannot start is reported as trouble and started
  // again when a check needs it.
  void get_ready();
  // The running helper's process, 0 when none.
  pid_t pid() const { return pid_; }

 private:
  std::optional<std::string> ask(std::string &request);
  bool exchange(const std::string &request, std::string &answer);
  bool start();
  int end();  // its wait status (0 when none ran)

  const PasswordHelpers &helpers_;
  pid_t pid_ = 0;
  int socket_ = -1;
};

}  // namespace torvanex::server
