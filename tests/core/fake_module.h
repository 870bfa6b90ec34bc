// A tiny module for the core's tests: a record of plain routines that log
// what the host calls, and whose input routine a test can script.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/fostir.h"
#include "host/pirdune.h"
#include "host/torvanex.h"
#include "tests/harness/harness.h"

namespace fake {

inline std::vector<std::string> calls;
inline std::function<int16_t()> on_input_script;  // empty: log and return 1
inline int16_t state = 0;
inline int16_t file = -1;

inline std::string words() {
  std::string s;
  for (int i = 0; i < word_count; ++i) s += (i ? "|" : "") + std::string(word_start[i]);
  return s;
}

inline int16_t logon() {
  calls.push_back("logon " + std::to_string(cur_line));
  return 0;
}
inline int16_t input() {
  calls.push_back("input " + std::to_string(cur_line) + " [" + words() + "]");
  return on_input_script ? on_input_script() : 1;
}
inline void hangup() {
  calls.push_back("hangup " + std::to_string(cur_line) + " " + cur_account->name);
}
inline void shutdown() {
  calls.push_back("shutdown");
}

inline module_record record = {"Fake module", logon,    input,           default_status_handler,
                               nullptr,       nullptr,  hangup,          nullptr,
                               nullptr,       shutdown, MODULE_SIGNATURE};

inline void init() {
  state = register_module(&record);
  file = open_message_file("zemtok.mcv");
}

inline void reset() {
  calls.clear();
  on_input_script = nullptr;
  state = 0;
  file = -1;
}

// A harness without the real module, with the fake started.
struct Setup {
  torvanex::testing::Harness h;
  explicit Setup(torvanex::testing::HarnessOptions o = {}) : h(without_module(std::move(o))) {
    EXPECT_EQ(h.host().init_module(init), "");
  }
  static torvanex::testing::HarnessOptions without_module(torvanex::testing::HarnessOptions o) {
    reset();
    o.start_module = false;
    return o;
  }
  // Logged on and in the fake module, with the calls so far forgotten.
  int16_t in_fake(const std::string &name, uint32_t host_flags = 0) {
    torvanex::AccountInfo a;
    a.name = name;
    a.host_flags = host_flags;
    int16_t line = h.logon(a);
    h.put(line, state);
    h.out(line);
    calls.clear();
    return line;
  }
};

}  // namespace fake
