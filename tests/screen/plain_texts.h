// The channel's prompt, spoken lines and pages as the screen tests' callers
// read them; the greetings and the roster say nothing here, so a screen
// holds only what a test is about.
#pragma once

#include "tests/harness/harness.h"

namespace torvanex::testing {

inline HarnessOptions plain_texts() {
  HarnessOptions o;
  o.messages = {{16, "Welcome!\r"},
                {19, ""},
                {20, ""},
                {21, ""},
                {22, ""},
                {29, ""},
                {77, "Message sent.\r"},
                {17, ": "},
                {76, "\rFrom %s: %s\r"},
                {40, "\r%s is paging you from %s: %s\r"}};
  return o;
}

}  // namespace torvanex::testing
