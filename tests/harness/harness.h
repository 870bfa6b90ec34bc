// Simulated lines around the one host core: log accounts on, type lines and
// characters, move the clock, read what each line received and the console.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "torvanex/core/host.h"

namespace torvanex::testing {

struct HarnessOptions {
  int line_count = 8;
  // Entries that replace or add to those of messages/test.mdf, whose texts
  // name their own number and arguments, e.g. <76:%s:%s>.
  std::map<int, std::string> messages;
  std::vector<ForumSpec> forums;
  int profanity_level = 0;
  std::vector<std::string> profanity_words;
  std::size_t output_limit = 64 * 1024;  // the output policy's soft bound
  std::size_t output_hard_limit = 1024 * 1024;
  double output_seconds = 30;
  // Flood control, as in HostConfig; off unless a test turns it on.
  int flood_lines = 0;
  double flood_per_second = 2;
  double flood_hangup_per_second = 20;
  int flood_exempt_key = 0;
  bool wrap = true;   // text broken to fit each line's window (80 columns unless set)
  bool bells = true;  // the message file's bells sent
  // Load the built teleconference shared object the way the server does,
  // instead of the copy linked into the test.
  bool load_shared_object = false;
  // Run the module's start-up. Off: the host runs without the module.
  // The linked copy is the _INIT__TELECON of telecon_static: a test
  // executable that links telecon_static gets it (the harness refers to it
  // weakly, and linking telecon_static pulls it in); one that does not must
  // set load_shared_object or turn start_module off.
  bool start_module = true;
  // Keep the order in which queues turn non-empty, for ready_lines().
  bool record_ready_lines = false;
};

class Harness : public LineEvents, public Console {
 public:
  explicit Harness(HarnessOptions options = {});
  ~Harness() override;

  Host &host();
  int16_t telecon_state() const;  // the module's state number
  int16_t menu_state() const;     // where logon puts a line and exit returns it
  // A host module of the harness's own that swallows input, so a test can
  // have a user "elsewhere on the system" under the given description.
  int16_t add_plain_module(const char *description);

  // Logs an account on to a free line (in the menu); returns the line.
  int16_t logon(const AccountInfo &account);
  int16_t logon(const std::string &name);
  void enter(int16_t line);               // into the teleconference: substate 0, first input call
  void put(int16_t line, int16_t state);  // into any module by its state
  int16_t join(const std::string &name);  // logon, enter, output discarded
  int16_t join(const AccountInfo &account);

  void type(int16_t line, std::string_view text);  // one completed input line (Host::type_line)
  void keys(int16_t line,
            std::string_view chars);  // raw characters, as the telnet side delivers them
  void tick(int n = 1);               // n times 15 seconds
  void advance(double seconds);
  void hangup(int16_t line);  // the caller drops the connection

  std::string out(int16_t line);  // received since the last out(), then emptied; all read
  // Bytes the simulated carrier holds for the line (a write in flight,
  // protocol replies), counted by the output policy; the host is told.
  void set_unsent(int16_t line, std::size_t bytes);
  bool reading(int16_t line) const;              // the output policy reads the line's input
  void clear_all();                              // every line's received text discarded
  std::vector<ConsoleEvent> console();           // console events since the last call
  const std::vector<int> &option_reads() const;  // see Host::option_reads
  bool closed(int16_t line) const;               // the core hung the line up
  // Lines whose queue turned non-empty since the last call, in that order
  // (with record_ready_lines).
  std::vector<int16_t> ready_lines();
  line_status_entry &status(int16_t line);

  // LineEvents, Console
  void output_ready(int16_t line) override;
  void close_line(int16_t line, Farewell farewell) override;
  std::size_t unsent(int16_t line) const override;
  void set_reading(int16_t line, bool on) override;
  void event(const ConsoleEvent &e) override;

 private:
  struct Impl;
  Impl *impl_;
};

}  // namespace torvanex::testing
