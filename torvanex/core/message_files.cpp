// Opening, selecting and closing compiled message files, and entry lookup.
#include "torvanex/core/message_files.h"

#include <map>

namespace torvanex {
namespace {

// A file's entries are looked up through a table by number unless their
// numbers are few and far apart.
bool worth_indexing(const std::map<int, std::string> &entries) {
  // With no entries the table stays empty, so entry() finds nothing; this also keeps begin() and
  // rbegin() off an empty map.
  if (entries.empty()) return true;
  const int first = entries.begin()->first, last = entries.rbegin()->first;
  // Numbers become vector indexes, so a negative one rules the table out. With 300 entries, a
  // highest number of 4799 is indexed and 4800 is not.
  return first >= 0 && (last < 4096 || static_cast<std::size_t>(last) < 16 * entries.size());
}

}  // namespace

// The name gets joined to a directory: ".." would climb out of it, and an absolute path would
// replace it.
bool MessageFiles::plain_file_name(const std::string &name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string::npos && name.find('\0') == std::string::npos;
}

int16_t MessageFiles::open(const std::filesystem::path &dir, const std::string &name,
                           std::string &error) {
  if (!plain_file_name(name)) {
    error = "not a plain file name";
    return -1;
  }
  // The handle is the file's index in files_ and must fit int16_t.
  if (files_.size() >= INT16_MAX) {
    error = "too many message files";
    return -1;
  }
  auto catalog = std::make_unique<msg::Catalog>();
  // A failed load returns before files_ or current_ changes, so the earlier selection stands.
  if (!msg::load_compiled(dir / name, *catalog, error)) return -1;
  File file{
      .catalog = std::move(catalog), .open = true, .name = name, .by_number = {}, .indexed = false};
  const auto &entries = file.catalog->entries;
  if (worth_indexing(entries)) {
    file.indexed = true;
    if (!entries.empty())
      file.by_number.resize(static_cast<std::size_t>(entries.rbegin()->first) + 1);
    // The pointers stay good when files_ grows: the catalog sits on the heap and map nodes don't
    // move. Gaps stay null, which entry() returns as not found.
    for (const auto &[number, text] : entries)
      file.by_number[static_cast<std::size_t>(number)] = &text;
  }
  files_.push_back(std::move(file));
  current_ = static_cast<int16_t>(files_.size() - 1);
  return current_;
}

// A bad or closed handle drops the selection instead of keeping the previous one.
void MessageFiles::select(int16_t handle) {
  if (handle >= 0 && static_cast<size_t>(handle) < files_.size() && files_[handle].open)
    current_ = handle;
  else
    current_ = -1;
}

void MessageFiles::close(int16_t handle) {
  if (handle < 0 || static_cast<size_t>(handle) >= files_.size()) return;
  // The slot and its catalog stay, so other handles keep their indexes.
  files_[handle].open = false;
  if (current_ == handle) current_ = -1;
}

const std::string *MessageFiles::entry(int number) const {
  if (current_ < 0) return nullptr;
  const File &file = files_[current_];
  if (file.indexed)
    return number >= 0 && static_cast<std::size_t>(number) < file.by_number.size()
               ? file.by_number[static_cast<std::size_t>(number)]
               : nullptr;
  const auto &entries = file.catalog->entries;
  auto it = entries.find(number);
  return it == entries.end() ? nullptr : &it->second;
}

// True when the pair of selected handle and number was not yet in the set.
bool MessageFiles::first_miss(int number) {
  return missed_.insert({current_, number}).second;
}

bool MessageFiles::first_unfit(int number) {
  return unfit_.insert({current_, number}).second;
}

std::string MessageFiles::current_name() const {
  return current_ < 0 ? std::string() : files_[current_].name;
}

}  // namespace torvanex
