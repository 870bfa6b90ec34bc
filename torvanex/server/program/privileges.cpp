// Giving up root once the ways in are bound: the data folder handed to the
// configured account, then its groups, group and user taken for good.
#include "torvanex/server/program/privileges.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

namespace torvanex::server {

namespace fs = std::filesystem;

std::string run_as(const std::string &user, const fs::path &data_dir) {
  std::vector<char> buffer(16384);
  passwd pw{};
  passwd *found = nullptr;
  if (getpwnam_r(user.c_str(), &pw, buffer.data(), buffer.size(), &found) != 0 || !found)
    return "server.user: there is no user \"" + user + "\"";
  if (pw.pw_uid == 0) return "server.user: \"" + user + "\" is root; name an unprivileged user";
  uid_t uid = pw.pw_uid;
  gid_t gid = pw.pw_gid;

  auto hand_over = [&](const fs::path &p) -> std::string {
    if (lchown(p.c_str(), uid, gid) != 0)
      return "cannot give " + p.string() + " to " + user + ": " + std::strerror(errno);
    return {};
  };
  if (std::string why = hand_over(data_dir); !why.empty()) return why;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(data_dir, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (std::string why = hand_over(it->path()); !why.empty()) return why;
  if (ec) return "cannot read " + data_dir.string() + ": " + ec.message();

  // Groups first: once the user is gone, so is the right to change them.
  if (initgroups(user.c_str(), gid) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
    return "cannot run as " + user + ": " + std::strerror(errno);
  if (setuid(0) == 0 || geteuid() == 0 || getegid() == 0)
    return "running as " + user + " failed: root could be taken back";
  return {};
}

}  // namespace torvanex::server
