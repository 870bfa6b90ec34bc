// The module registry: state numbers, records in module_table, global
// commands and hooks, and the undoing of a start-up that failed.
#include "torvanex/core/module_registry.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>

#include "host/torvanex.h"
#include "torvanex/message_format/messages.h"

namespace torvanex {
namespace {

constexpr size_t kModuleTableSize = sizeof(module_table) / sizeof(module_table[0]);

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lower_word(std::string_view word) {
  std::string out;
  for (char c : word) out.push_back(lower(c));
  return out;
}

}  // namespace

void DlHandleCloser::operator()(void *handle) const {
  if (handle) dlclose(handle);
}

ModuleRegistry::Loading ModuleRegistry::begin_loading() {
  startup_errors_.clear();
  Loading loading{next_owner_++, loaded_.size(), reinterpret_cast<void *>(enter_channel_hook)};
  loading_owner_ = loading.owner;
  return loading;
}

std::string ModuleRegistry::end_loading(const Loading &loading) {
  loading_owner_ = 0;
  std::string error;
  if (!startup_errors_.empty())
    error = startup_errors_.front();
  else if (loaded_.size() == loading.loaded_before)
    error = "module did not register";
  if (!error.empty()) forget_owner(loading.owner, loading.hook_before);
  return error;
}

void ModuleRegistry::forget_owner(int owner, void *hook_before) {
  for (const LoadedModule &m : loaded_)
    if (m.owner == owner) module_table[m.state] = nullptr;
  std::erase_if(loaded_, [&](const LoadedModule &m) { return m.owner == owner; });
  std::erase_if(global_handlers_, [&](const GlobalHandler &h) { return h.owner == owner; });
  if (reinterpret_cast<void *>(enter_channel_hook) != hook_before)
    enter_channel_hook = reinterpret_cast<int16_t (*)(int16_t)>(hook_before);
}

int16_t ModuleRegistry::register_record(module_record *record) {
  const char *why = nullptr;
  if (!record)
    why = "no record";
  else if (record->signature != MODULE_SIGNATURE)
    why = "wrong signature";
  else if (!std::memchr(record->description, 0, sizeof record->description))
    why = "description not terminated";
  else if (!record->on_input)
    why = "no input routine";
  else if (static_cast<size_t>(next_state_) >= kModuleTableSize)
    why = "module table full";
  if (why) {
    startup_error(std::string("module record refused: ") + why);
    return 0;
  }
  int16_t state = next_state_++;
  module_table[state] = record;
  loaded_.push_back({record, state, loading_owner_});
  return state;
}

int16_t ModuleRegistry::add_host_module(HostModule &module) {
  if (static_cast<size_t>(next_state_) >= kModuleTableSize) return 0;
  auto record = std::make_unique<module_record>();
  copy_bounded(record->description, module.description(), sizeof record->description);
  record->signature = MODULE_SIGNATURE;
  int16_t state = next_state_++;
  module_table[state] = record.get();
  host_records_.push_back(std::move(record));
  host_modules_[state] = &module;
  return state;
}

void ModuleRegistry::add_global_handler(int16_t (*routine)(void)) {
  global_handlers_.push_back({routine, loading_owner_});
}

void ModuleRegistry::add_command(std::string_view word, HostCommand run) {
  host_commands_[lower_word(word)] = std::move(run);
}

void ModuleRegistry::shut_down() {
  global_handlers_.clear();
  enter_channel_hook = nullptr;
}

const LoadedModule *ModuleRegistry::loaded_for_state(int16_t state) const {
  for (const LoadedModule &m : loaded_)
    if (m.state == state) return &m;
  return nullptr;
}

HostModule *ModuleRegistry::host_module_for_state(int16_t state) const {
  auto it = host_modules_.find(state);
  return it == host_modules_.end() ? nullptr : it->second;
}

const module_record *ModuleRegistry::record_for_state(int16_t state) const {
  if (state < 0 || static_cast<size_t>(state) >= kModuleTableSize) return nullptr;
  return module_table[state];
}

// The order of the words in lower case, byte by byte as unsigned.
bool ModuleRegistry::NoCase::operator()(std::string_view a, std::string_view b) const {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    auto x = static_cast<unsigned char>(lower(a[i])), y = static_cast<unsigned char>(lower(b[i]));
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

HostCommand ModuleRegistry::command(std::string_view word) const {
  if (host_commands_.empty()) return {};
  auto it = host_commands_.find(word);
  return it == host_commands_.end() ? HostCommand() : it->second;
}

const std::string &ModuleRegistry::module_name(const std::filesystem::path &dir,
                                               const std::string &source) {
  auto [it, fresh] = module_names_.try_emplace(source);
  if (fresh) {
    msg::Catalog catalog;
    std::string error;
    if (msg::load_compiled(dir / msg::compiled_name(source), catalog, error))
      it->second = catalog.module_name;
  }
  return it->second;
}

}  // namespace torvanex
