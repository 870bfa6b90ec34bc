// Giving up root once the ways in are bound. Root reads nothing the
// unprivileged user could have written: it makes the data folder when it is
// missing, hands that new folder to the user, and takes the user's groups,
// group and user for good; everything in the folder is then read, compiled,
// loaded and made by the user himself.
#pragma once

#include <filesystem>
#include <string>

namespace torvanex::server {

struct RunAs {
  std::string why;      // empty: done; else one line saying why not
  std::string changed;  // one line saying what root changed on disk; empty: nothing
};

// Runs the process as `user` from now on. A missing data folder is made
// (the folders above it 0755 and root's, the folder itself 0700 and the
// user's) without following a symbolic link in what is made, when the way
// to it is root's alone (else the user makes it himself, if he can); an
// existing one is left as it is and must be the user's already. Nothing
// else is touched. After a failure the process is unchanged or must not go on.
RunAs run_as(const std::string &user, const std::filesystem::path &data_dir);

}  // namespace torvanex::server
