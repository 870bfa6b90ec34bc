// The test harness: a host core with simulated lines, the test message file
// compiled into a fresh folder, and the module started linked or loaded.
#include "tests/harness/harness.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "tests/support/temp_dir.h"
#include "torvanex/message_format/messages.h"

// The copy of the module linked into a test executable, when there is one.
// The reference is weak so that executables without the module still link;
// tests/harness/CMakeLists.txt asks the linker to pull the entry in from
// telecon_static wherever that library is linked.
extern "C" void _INIT__TELECON(void) __attribute__((weak));

namespace torvanex::testing {
namespace {

// Drives a real Host from a test, with lines that exist only in memory. The constructor compiles
// the messages, builds the host with the harness as both its LineEvents and its Console, and
// starts the module. Calls such as type, keys and advance go straight to the host, which answers
// through the callbacks at the end; these note in Impl what happened until a test asks for it.
// Ordinary output stays in the host's queue until it is taken. PlainModule is a place for a caller
// to be that ignores input.
class PlainModule : public HostModule {
 public:
  explicit PlainModule(std::string description) : description_(std::move(description)) {}
  const char *description() const override { return description_.c_str(); }
  void enter(int16_t) override {}
  void input(int16_t, std::string_view) override {}

 private:
  std::string description_;
};

bool compile_test_messages(const std::map<int, std::string> &overrides,
                           const std::filesystem::path &out) {
  const std::filesystem::path source =
      std::filesystem::path(TORVANEX_SOURCE_DIR) / "messages" / "test.mdf";
  std::ifstream in(source, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << source;
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  msg::Catalog catalog;
  std::vector<msg::Diagnostic> errors;
  if (!msg::parse_source(text.str(), source.filename().string(), catalog, errors)) {
    for (const auto &e : errors) ADD_FAILURE() << e.str();
    return false;
  }
  // Done after parsing, so an override replaces the entry with its number or adds a new one
  // without going through the parser.
  for (const auto &[number, entry] : overrides) catalog.entries[number] = entry;
  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  file << msg::serialize(catalog);
  return static_cast<bool>(file);
}

}  // namespace

struct Harness::Impl {
  HarnessOptions options;
  TempDir temp;  // the compiled message file; outlives the host
  std::filesystem::path dir = temp.path();
  std::vector<std::unique_ptr<PlainModule>> modules;  // outlive the host
  std::unique_ptr<Host> host;
  int16_t telecon = 0;
  int16_t menu = 0;
  // Filled by close_line alone, with the text a line still had queued when it was closed.
  std::map<int16_t, std::string> received;
  std::set<int16_t> closed;
  std::vector<ConsoleEvent> console;
  std::vector<int16_t> ready;
  std::map<int16_t, std::size_t> unsent;
  std::set<int16_t> not_reading;
};

Harness::Harness(HarnessOptions options) : impl_(new Impl) {
  impl_->options = std::move(options);
  const HarnessOptions &o = impl_->options;
  // The host is given this directory, so the file has to be written before the host is made.
  compile_test_messages(o.messages, impl_->dir / "zemtok.mcv");

  HostConfig config;
  config.line_count = o.line_count;
  config.message_dir = impl_->dir;
  config.forums = o.forums;
  config.profanity_level = o.profanity_level;
  config.profanity_words = o.profanity_words;
  config.output_limit = o.output_limit;
  config.flood_lines = o.flood_lines;
  config.flood_per_second = o.flood_per_second;
  config.flood_hangup_per_second = o.flood_hangup_per_second;
  config.flood_exempt_key = o.flood_exempt_key;
  config.output_hard_limit = o.output_hard_limit;
  config.output_seconds = o.output_seconds;
  config.wrap = o.wrap;
  config.bells = o.bells;
  impl_->host = std::make_unique<Host>(std::move(config), *this, *this);
  impl_->menu = add_plain_module("Main menu");
  impl_->host->set_home_state(impl_->menu);

  if (!o.start_module) return;
  std::string error;
  if (o.load_shared_object) {
#ifdef TELECON_SO
    error = impl_->host->load_module(TELECON_SO, "_INIT__TELECON");
#else
    error = "the module's shared object is not built";
#endif
  } else if (_INIT__TELECON) {
    error = impl_->host->init_module(_INIT__TELECON);
  } else {
    error = "no module linked in: link telecon_static, or set load_shared_object";
  }
  if (!error.empty()) {
    ADD_FAILURE() << error;
    return;
  }
  // One module has been started, so the first state is its own. If the start failed or was turned
  // off, telecon stays 0.
  impl_->telecon = impl_->host->loaded_states().front();
}

Harness::~Harness() {
  // The host goes first, while the rest of Impl is whole. The containers declared after host would
  // otherwise be destroyed before it, and a callback made during its destruction would reach them
  // too late.
  impl_->host.reset();
  delete impl_;
}

Host &Harness::host() {
  return *impl_->host;
}
int16_t Harness::telecon_state() const {
  return impl_->telecon;
}
int16_t Harness::menu_state() const {
  return impl_->menu;
}

int16_t Harness::add_plain_module(const char *description) {
  // Held by pointer, so that the vector can grow without moving a module the host refers to.
  impl_->modules.push_back(std::make_unique<PlainModule>(description));
  return impl_->host->add_host_module(*impl_->modules.back());
}

int16_t Harness::logon(const AccountInfo &account) {
  int16_t line = impl_->host->open_line();
  if (line < 0) {
    ADD_FAILURE() << "every line is busy";
    return line;
  }
  // Line numbers are used again, so the text and the closed mark of the last caller on this one
  // must go before the new logon.
  impl_->received.erase(line);
  impl_->closed.erase(line);
  impl_->host->logon(line, account, impl_->menu);
  return line;
}

int16_t Harness::logon(const std::string &name) {
  AccountInfo account;
  account.name = name;
  return logon(account);
}

void Harness::enter(int16_t line) {
  impl_->host->enter(line, impl_->telecon);
}
void Harness::put(int16_t line, int16_t state) {
  impl_->host->enter(line, state);
}

int16_t Harness::join(const std::string &name) {
  AccountInfo account;
  account.name = name;
  return join(account);
}

int16_t Harness::join(const AccountInfo &account) {
  int16_t line = logon(account);
  if (line < 0) return line;
  enter(line);
  // Throws away what logon and entry wrote to this line; the other lines keep what they got from
  // the arrival.
  out(line);
  return line;
}

void Harness::type(int16_t line, std::string_view text) {
  impl_->host->type_line(line, text);
}
void Harness::keys(int16_t line, std::string_view chars) {
  impl_->host->receive(line, chars);
}

void Harness::tick(int n) {
  // tick(4) is four steps of 15 seconds, not one of 60.
  for (int i = 0; i < n; ++i) impl_->host->advance(15);
}

void Harness::advance(double seconds) {
  impl_->host->advance(seconds);
}
void Harness::hangup(int16_t line) {
  // Dropped first, so that a host asking for unsent() during the hangup gets 0.
  impl_->unsent.erase(line);
  impl_->not_reading.erase(line);
  impl_->host->hangup(line);
}

std::string Harness::out(int16_t line) {
  // Text saved when the line was closed is older than anything still queued, so it comes first.
  // The host is then told that the queue has changed, so that it can judge the line's output
  // again.
  std::string text = std::move(impl_->received[line]);
  impl_->received.erase(line);
  text += impl_->host->take_output(line);
  impl_->host->output_changed(line);
  return text;
}

void Harness::set_unsent(int16_t line, std::size_t bytes) {
  // Replaces the figure instead of adding to it; the host can read it back through unsent().
  impl_->unsent[line] = bytes;
  impl_->host->output_changed(line);
}

bool Harness::reading(int16_t line) const {
  return impl_->not_reading.count(line) == 0;
}

std::size_t Harness::unsent(int16_t line) const {
  auto it = impl_->unsent.find(line);
  return it == impl_->unsent.end() ? 0 : it->second;
}

void Harness::set_reading(int16_t line, bool on) {
  if (on)
    impl_->not_reading.erase(line);
  else
    impl_->not_reading.insert(line);
}

void Harness::clear_all() {
  impl_->received.clear();
  // Goes through the lines by number, in use or not. Unlike out(), it does not call
  // output_changed.
  for (int16_t i = 0; i < impl_->host->config().line_count; ++i) impl_->host->take_output(i);
}

std::vector<ConsoleEvent> Harness::console() {
  std::vector<ConsoleEvent> events;
  events.swap(impl_->console);
  return events;
}

const std::vector<int> &Harness::option_reads() const {
  return impl_->host->option_reads();
}
bool Harness::closed(int16_t line) const {
  return impl_->closed.count(line) > 0;
}
line_status_entry &Harness::status(int16_t line) {
  // The table is global and not part of Impl, and the reference lets a test change the entry; line
  // must be a valid index.
  return line_status[line];
}

std::vector<int16_t> Harness::ready_lines() {
  std::vector<int16_t> lines;
  lines.swap(impl_->ready);
  return lines;
}

// Queues are read when a test asks, so the output bound can be reached.
void Harness::output_ready(int16_t line) {
  if (impl_->options.record_ready_lines) impl_->ready.push_back(line);
}

void Harness::close_line(int16_t line, Farewell farewell) {
  // With write_queued the waiting text moves to received, where out() finds it after the close;
  // with another farewell it is not saved. The mark in closed stays until the next logon on this
  // line.
  if (farewell == Farewell::write_queued) impl_->received[line] += impl_->host->take_output(line);
  impl_->unsent.erase(line);
  impl_->not_reading.erase(line);
  impl_->closed.insert(line);
}

void Harness::event(const ConsoleEvent &e) {
  impl_->console.push_back(e);
}

}  // namespace torvanex::testing
