// The harness starts the module both ways a host can: the copy linked into
// the test, or the shared object loaded as the server loads it.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/harness/harness.h"

namespace {

TEST(HarnessStart, TheModuleRegistersAndServes) {
  torvanex::testing::HarnessOptions o;
  o.load_shared_object = LOAD_SHARED_OBJECT;
  torvanex::testing::Harness h(o);
  ASSERT_NE(h.telecon_state(), 0);
  EXPECT_STREQ(module_table[h.telecon_state()]->description, "Teleconference");
  int16_t alice = h.join("Alice");
  int16_t bob = h.join("Bob");
  h.type(alice, "hello");
  EXPECT_NE(h.out(bob).find("hello"), std::string::npos);
  h.type(alice, "exit");
  EXPECT_EQ(h.status(alice).state, h.menu_state());
}

}  // namespace
