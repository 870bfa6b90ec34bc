// The module registry: the state numbers of the host's own modules and the
// loaded ones, their global commands and hooks, and each module's start-up.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/pirdune.h"
#include "torvanex/core/host.h"

namespace torvanex {

struct LoadedModule {
  module_record *record = nullptr;
  int16_t state = 0;
  int owner = 0;
};

struct GlobalHandler {
  int16_t (*routine)(void) = nullptr;
  int owner = 0;
};

struct DlHandleCloser {
  void operator()(void *handle) const;
};
using Library = std::unique_ptr<void, DlHandleCloser>;

using HostCommand = std::function<void(int16_t line, std::string_view rest)>;

// States run from 1; host modules and loaded modules share them, and each
// has its record in module_table. A module's start-up is one owner: what it
// registers goes again as a whole if the start-up fails.
class ModuleRegistry {
 public:
  // --- start-up of a module ------------------------------------------------
  struct Loading {
    int owner = 0;
    std::size_t loaded_before = 0;
    void *hook_before = nullptr;
  };
  Loading begin_loading();
  // The start-up's first error, empty if it registered a module; after an
  // error everything the owner registered is forgotten (the caller drops
  // its timers).
  std::string end_loading(const Loading &loading);
  // The module whose start-up is running; 0: none.
  int loading_owner() const { return loading_owner_; }
  // A start-up step failed; the first such error is the start-up's.
  void startup_error(std::string error) { startup_errors_.push_back(std::move(error)); }
  bool startup_failed() const { return !startup_errors_.empty(); }
  void keep_library(Library library) { libraries_.push_back(std::move(library)); }

  // --- registration --------------------------------------------------------
  // The record's state, or 0 with a start-up error saying why it is refused.
  int16_t register_record(module_record *record);
  int16_t add_host_module(HostModule &module);  // 0: the table is full
  void add_global_handler(int16_t (*routine)(void));
  void add_command(std::string_view word, HostCommand run);  // letter case ignored
  void set_home_state(int16_t state) { home_state_ = state; }
  // After the modules' shut-down routines: none of their global commands
  // or forum hooks is called again.
  void shut_down();

  // --- lookup --------------------------------------------------------------
  int16_t home_state() const { return home_state_; }
  const LoadedModule *loaded_for_state(int16_t state) const;
  HostModule *host_module_for_state(int16_t state) const;
  const module_record *record_for_state(int16_t state) const;          // null: none there
  const std::vector<LoadedModule> &loaded() const { return loaded_; }  // in the order of loading
  const std::vector<GlobalHandler> &global_handlers() const { return global_handlers_; }
  // The host's command for a line's first word; empty: none. A copy, as it
  // may add or drop commands while it runs.
  HostCommand command(std::string_view word) const;
  // The module name a message source declares, read once from its compiled
  // file in `dir`; empty if it has none.
  const std::string &module_name(const std::filesystem::path &dir, const std::string &source);

 private:
  void forget_owner(int owner, void *hook_before);

  int16_t next_state_ = 1;
  std::vector<LoadedModule> loaded_;
  std::map<int16_t, HostModule *> host_modules_;
  std::vector<std::unique_ptr<module_record>> host_records_;
  std::vector<GlobalHandler> global_handlers_;
  // The host's own commands, by their word in lower case; ahead of the
  // modules' global handlers.
  // Looked up by a line's word as it was typed, in either case.
  struct NoCase {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
  };
  std::map<std::string, HostCommand, NoCase> host_commands_;
  std::vector<Library> libraries_;
  int16_t home_state_ = 0;
  int loading_owner_ = 0;
  int next_owner_ = 1;
  std::vector<std::string> startup_errors_;
  std::map<std::string, std::string> module_names_;
};

}  // namespace torvanex
