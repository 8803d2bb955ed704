/*
 * Checks that the bridge command stops before starting any proxy when the configured web base is
 * neither https nor http to a loopback host. For each such base it must exit 1, write one error
 * line naming the base, and print nothing on standard output.
 */
#include "install/mcp_bridge.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "support/test_support.hpp"

namespace tidewire {
namespace {

TEST(MCPBridge, KeyIsNeverHandedToAProxyThatWouldSendItInTheClear) {
  // No npx on the search path: a bridge that went on would only complain of that.
  testing::ScopedSystem system;
  testing::TempDir emptyBin;
  system.setEnv("PATH", emptyBin.path());
  system.setEnv("CORVANTIS_API_KEY", "crvs_abcdefgh");
  // The cases include hosts that only begin like a loopback address, a non-http scheme, and a base
  // with no scheme at all.
  for (const char* base :
       {"http://corvantis.example", "http://127.0.0.1.example", "http://localhost.example:8080",
        "ftp://127.0.0.1", "corvantis.example"}) {
    // A trailing slash is appended, yet the expected message names the base without it, so the
    // slash is trimmed before the check reports the base.
    system.setEnv("CORVANTIS_WEB_BASE", std::string(base) + "/");
    std::ostringstream out, err;
    EXPECT_EQ(cmdMCPBridge({}, out, err), 1) << base;
    EXPECT_EQ(err.str(),
              "[error] CORVANTIS_WEB_BASE must use https (or http to a loopback address); the "
              "Corvantis API key is not sent to " +
                  std::string(base) + "\n");
    EXPECT_EQ(out.str(), "");
  }
}

}  // namespace
}  // namespace tidewire
