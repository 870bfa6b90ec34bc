// Telnet's edges over a real connection: compression asked for is refused and
// a caller who starts it anyway is disconnected; a subnegotiation past the
// limit ends the call before any of it is taken as a name.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/telnet_client.h"
#include "tests/support/test_server.h"
#include "tests/support/zlib_stream.h"

namespace torvanex::e2e {
namespace {

const std::string IAC = "\xff", DO = "\xfd", WONT = "\xfc", SB = "\xfa", SE = "\xf0";
const std::string COMPRESS2 = "\x56";

class TelnetEdges : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.add_user("Alice", "Alice-secret");
    server_.start();
  }
  void TearDown() override { EXPECT_EQ(server_.terminate(), 0) << server_.log(); }

  // A caller at the name prompt.
  std::unique_ptr<TelnetClient> caller() {
    auto c = std::make_unique<TelnetClient>(server_.port());
    EXPECT_TRUE(c->expect("Name: "));
    return c;
  }

  TestServer server_;
};

TEST_F(TelnetEdges, CompressionAskedForIsRefusedAndTheCallGoesOn) {
  auto c = caller();
  c->send(IAC + DO + COMPRESS2);
  c->line("Alice");
  EXPECT_TRUE(c->expect("Password: "));
  EXPECT_NE(c->wire().find(IAC + WONT + COMPRESS2), std::string::npos);
}

TEST_F(TelnetEdges, ACallerWhoStartsCompressionIsDisconnected) {
  auto c = caller();
  c->send(IAC + SB + COMPRESS2 + IAC + SE + zlib_stored("Alice\r\n"));
  EXPECT_TRUE(c->expect_closed());
  EXPECT_FALSE(c->received("Password:"));
}

TEST_F(TelnetEdges, ALongSubnegotiationEndsTheCallBeforeItsRestIsTyped) {
  auto c = caller();
  c->send(IAC + SB + "\xc8" + std::string(16383, 'Q') + "Mallory\r\n" + IAC + SE);
  EXPECT_TRUE(c->expect_closed());
  EXPECT_FALSE(c->received("Password:"));
}

TEST_F(TelnetEdges, ASubnegotiationWithinTheLimitIsIgnored) {
  auto c = caller();
  c->send(IAC + SB + "\xc8" + std::string(4000, 'Q') + "Mallory\r\n" + IAC + SE);
  c->line("Alice");
  EXPECT_TRUE(c->expect("Password: "));
  c->line("Alice-secret");
  EXPECT_TRUE(c->expect("Main menu, your choice: "));
}

}  // namespace
}  // namespace torvanex::e2e
