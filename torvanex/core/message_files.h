// The compiled message files modules have opened, by handle, and which of
// them is current. Texts stay in place until the host stops.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "torvanex/message_format/messages.h"

namespace torvanex {

class MessageFiles {
 public:
  // Opens `dir`/`name` and makes it current; -1 and `error` on failure.
  // Only a plain file name is accepted, so no module can reach outside `dir`.
  int16_t open(const std::filesystem::path &dir, const std::string &name, std::string &error);
  void select(int16_t handle);
  void close(int16_t handle);
  // The entry of the current file, or null when there is none.
  const std::string *entry(int number) const;
  // True the first time a given entry of the current file is found missing.
  bool first_miss(int number);
  // True the first time a setting of the current file is found unfit.
  bool first_unfit(int number);
  // The current file's name as it was opened; empty when none is current.
  std::string current_name() const;

  static bool plain_file_name(const std::string &name);

 private:
  struct File {
    std::unique_ptr<msg::Catalog> catalog;  // kept after closing: texts stay valid
    bool open = false;
    std::string name;
    // The entries by number, for the lookup of every text said; empty when
    // the numbers are too far apart for that.
    std::vector<const std::string *> by_number;
    bool indexed = false;
  };
  std::vector<File> files_;
  int16_t current_ = -1;
  std::set<std::pair<int16_t, int>> missed_;
  std::set<std::pair<int16_t, int>> unfit_;
};

}  // namespace torvanex
