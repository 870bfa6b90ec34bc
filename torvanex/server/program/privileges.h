// Giving up root once the ways in are bound: the data folder handed to the
// configured account, then its groups, group and user taken for good.
#pragma once

#include <filesystem>
#include <string>

namespace torvanex::server {

// Runs the process as `user` from now on. The data folder and everything in
// it become the user's, so the database, its journal and the control socket
// made as root stay usable. Returns the empty text, or one line saying why
// not (the process is then unchanged or must not go on).
std::string run_as(const std::string &user, const std::filesystem::path &data_dir);

}  // namespace torvanex::server
