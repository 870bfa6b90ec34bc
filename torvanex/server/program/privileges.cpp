// Giving up root once the ways in are bound: the data folder made for the
// configured account when it is missing, then his groups, group and user
// taken for good.
#include "torvanex/server/program/privileges.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

namespace torvanex::server {

namespace fs = std::filesystem;

namespace {

// A descriptor closed when it goes.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  Fd &operator=(Fd &&other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string failed(const std::string &what, const fs::path &p) {
  return "cannot " + what + " " + p.string() + ": " + std::strerror(errno);
}

// Whether nobody but root could have put anything on the way to `dir`:
// every folder and link from / to it, as written and as resolved, root's,
// and none of the folders writable by others unless sticky (/tmp).
bool roots_alone(const fs::path &dir) {
  auto trusted = [](const fs::path &p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || st.st_uid != 0) return false;
    return !S_ISDIR(st.st_mode) || (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 ||
           (st.st_mode & S_ISVTX) != 0;
  };
  std::error_code ec;
  fs::path resolved = fs::canonical(dir, ec);
  if (ec) return false;
  for (const fs::path &path : {dir, resolved}) {
    fs::path p;
    for (const fs::path &part : path)
      if (!trusted(p /= part)) return false;
  }
  return true;
}

// Makes the missing folders of `dir`, one below the other through
// descriptors, so that a symbolic link put in the way is not followed; the
// folders above `dir` become 0755 (the user must pass through them), `dir`
// itself the user's. An existing `dir` must be his already: root changes the
// owner of nothing it did not make just now. Where the way to it is not
// root's alone, nothing is made: the user makes it after the drop.
std::string make_data_folder(const fs::path &dir, uid_t uid, gid_t gid, const std::string &user,
                             std::string &changed) {
  std::vector<std::string> missing;
  fs::path existing = dir.lexically_normal();
  if (existing.filename().empty()) existing = existing.parent_path();
  std::error_code ec;
  while (!fs::exists(existing, ec) && existing.has_relative_path()) {
    missing.insert(missing.begin(), existing.filename().string());
    existing = existing.parent_path();
  }
  if (missing.empty()) {
    struct stat st {};
    if (::stat(existing.c_str(), &st) != 0) return failed("look at", existing);
    if (st.st_uid != uid)
      return "data folder " + dir.string() + " is not " + user + "'s; give it to him (chown -R " +
             user + " " + dir.string() + ") or name a folder that does not exist yet";
    return {};
  }
  // Where someone else could have laid a link the folder is left for the
  // user to make, as himself.
  if (!roots_alone(existing)) return {};
  Fd at(::open(existing.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (at.get() < 0) return failed("open", existing);
  fs::path made = existing;
  for (std::size_t i = 0; i < missing.size(); ++i) {
    const bool last = i + 1 == missing.size();
    made /= missing[i];
    if (mkdirat(at.get(), missing[i].c_str(), 0700) != 0) return failed("make", made);
    Fd next(openat(at.get(), missing[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) return failed("open", made);
    struct stat st {};
    if (fstat(next.get(), &st) != 0 || st.st_uid != 0)
      return "data folder " + made.string() + " was replaced while it was being made";
    if (!last && fchmod(next.get(), 0755) != 0) return failed("open up", made);
    if (last && fchown(next.get(), uid, gid) != 0) return failed("give " + user, made);
    at = std::move(next);
  }
  changed = "made data folder " + dir.string() + " for " + user;
  if (missing.size() > 1) changed += " (and the folders above it, for root)";
  return {};
}

}  // namespace

RunAs run_as(const std::string &user, const fs::path &data_dir) {
  RunAs result;
  std::vector<char> buffer(16384);
  passwd pw{};
  passwd *found = nullptr;
  if (getpwnam_r(user.c_str(), &pw, buffer.data(), buffer.size(), &found) != 0 || !found) {
    result.why = "server.user: there is no user \"" + user + "\"";
    return result;
  }
  if (pw.pw_uid == 0) {
    result.why = "server.user: \"" + user + "\" is root; name an unprivileged user";
    return result;
  }
  const uid_t uid = pw.pw_uid;
  const gid_t gid = pw.pw_gid;
  result.why = make_data_folder(data_dir, uid, gid, user, result.changed);
  if (!result.why.empty()) return result;

  // Groups first: once the user is gone, so is the right to change them.
  if (initgroups(user.c_str(), gid) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
    result.why = "cannot run as " + user + ": " + std::strerror(errno);
  else if (setuid(0) == 0 || geteuid() == 0 || getegid() == 0)
    result.why = "running as " + user + " failed: root could be taken back";
  return result;
}

}  // namespace torvanex::server
