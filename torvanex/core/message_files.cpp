// Opening, selecting and closing compiled message files, and entry lookup.
#include "torvanex/core/message_files.h"

namespace torvanex {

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
  if (files_.size() >= INT16_MAX) {
    error = "too many message files";
    return -1;
  }
  auto catalog = std::make_unique<msg::Catalog>();
  if (!msg::load_compiled(dir / name, *catalog, error)) return -1;
  files_.push_back(File{.catalog = std::move(catalog), .open = true, .name = name});
  current_ = static_cast<int16_t>(files_.size() - 1);
  return current_;
}

void MessageFiles::select(int16_t handle) {
  if (handle >= 0 && static_cast<size_t>(handle) < files_.size() && files_[handle].open)
    current_ = handle;
  else
    current_ = -1;
}

void MessageFiles::close(int16_t handle) {
  if (handle < 0 || static_cast<size_t>(handle) >= files_.size()) return;
  files_[handle].open = false;
  if (current_ == handle) current_ = -1;
}

const std::string *MessageFiles::entry(int number) const {
  if (current_ < 0) return nullptr;
  const auto &entries = files_[current_].catalog->entries;
  auto it = entries.find(number);
  return it == entries.end() ? nullptr : &it->second;
}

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
