#include "install/mcp.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/files.hpp"
#include "install/install.hpp"
#include "install/mcp_bridge.hpp"
#include "support/stand_in.hpp"
#include "support/test_support.hpp"

namespace tidewire {
namespace {

using Lines = std::vector<std::string>;

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

struct World {
  testing::ScopedSystem system;
  testing::StandInBin bin;
  World() { system.setEnv("PATH", bin.dir()); }
  std::string bridge() const { return system.home() + "/.tidewire/bin/tidewire"; }
};

Outcome mcpSetup(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  int status = cmdMCPSetup(args, out, err);
  return {status, out.str(), err.str()};
}

TEST(MCPSetup, RegistersThroughEachRuntimeTool) {
  World world;
  world.bin.add("codex");
  world.bin.add("claude");
  world.bin.add("openclaw");
  world.system.setEnv("TIDEWIRE_RUNTIMES", "all");
  world.system.setEnv("CORVANTIS_API_KEY", "crvs_secretkey1");
  world.system.setEnv("HERMES_CONFIG", world.system.home() + "/hermes/config.yaml");

  Outcome run = mcpSetup({});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "[info] configured Codex MCP server: corvantis\n"
            "[info] configured Claude Code MCP server: corvantis\n"
            "[info] configured OpenClaw MCP server: corvantis\n"
            "[info] configured Hermes MCP server: corvantis\n");
  const std::string b = world.bridge();
  EXPECT_EQ(world.bin.args("codex"), (Lines{"mcp", "add", "corvantis", "--", b, "mcp-bridge"}));
  EXPECT_EQ(world.bin.args("claude"),
            (Lines{"mcp", "add-json", "--scope", "user", "corvantis",
                   R"({"args":["mcp-bridge"],"command":")" + b + R"(","type":"stdio"})"}));
  EXPECT_EQ(
      world.bin.args("openclaw"),
      (Lines{"mcp", "set", "corvantis", R"({"args":["mcp-bridge"],"command":")" + b + "\"}"}));
  for (const char* tool : {"codex", "claude", "openclaw"}) {
    for (const std::string& arg : world.bin.args(tool)) {
      EXPECT_EQ(arg.find("crvs_"), std::string::npos) << tool;
    }
  }
  EXPECT_EQ(testing::slurp(world.system.home() + "/hermes/config.yaml"),
            "\nmcp_servers:\n  corvantis:\n    command: \"" + b +
                "\"\n    args:\n      - \"mcp-bridge\"\n");

  // Second run: the tools fail because the server exists; only warnings.
  world.bin.add("codex", 1, "  server corvantis already exists\n");
  world.bin.add("openclaw", 3, "");
  Outcome again = mcpSetup({"--runtimes", "codex,openclaw,hermes"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, "[info] Hermes MCP server already configured: corvantis\n");
  EXPECT_EQ(again.err,
            "[warn] Codex MCP server 'corvantis' may already exist; leaving existing config in "
            "place: server corvantis already exists\n"
            "[warn] could not configure OpenClaw MCP automatically: \n");
}

TEST(MCPSetup, SkipsMissingToolsAndUsesBareCommandForNpm) {
  World world;
  world.bin.add("claude");
  world.system.setEnv("TIDEWIRE_DISTRIBUTION", "npm");
  Outcome run = mcpSetup({"--runtimes", "codex,claude"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "[info] configured Claude Code MCP server: corvantis\n");
  EXPECT_EQ(world.bin.args("claude").back(),
            R"({"args":["mcp-bridge"],"command":"tidewire","type":"stdio"})");
  EXPECT_EQ(mcpSetup({"--bogus"}).status, 2);
}

TEST(MCPSetup, HermesFileErrorsFailSetupButOnlyWarnInInstall) {
  World world;
  testing::TempDir dir;
  world.system.setEnv("HERMES_CONFIG", dir.write("file", "") + "/config.yaml");
  Outcome run = mcpSetup({"--runtimes", "hermes"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err.rfind("[error] ", 0), 0u) << run.err;

  testing::TempDir bundle;
  bundle.write("skills/one/SKILL.md", "x");
  for (bool strict : {false, true}) {
    std::ostringstream out, err;
    std::vector<std::string> args{"--source", bundle.path(), "--runtimes", "hermes"};
    if (strict) args.push_back("--strict-mcp");
    EXPECT_EQ(cmdInstall(args, out, err), strict ? 1 : 0);
    EXPECT_EQ(err.str().rfind(strict ? "[error] " : "[warn] ", 0), 0u) << err.str();
  }
}

TEST(Hermes, ExistingEntryTest) {
  struct Case {
    const char* text;
    bool has;
  };
  const Case cases[] = {
      {"mcp_servers:\n  corvantis:\n    command: x\n", true},
      {"mcp_servers:\n# note\n  corvantis:\n", true},
      {"mcp_servers:\r\n  corvantis:\r\n", true},
      {"mcp_servers:\n  other:\n    command: y\nmodel: x\n  corvantis:\n", false},
      {"  mcp_servers:\n  corvantis:\n", false},
      {"mcp_servers:\n   corvantis:\n", false},
      {"mcp_servers:\n\n  other: {}\n  corvantis:", true},
      {"corvantis:\n", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(hermesHasCorvantis(c.text), c.has) << c.text;
}

TEST(Hermes, EntryInsertedUnderTheSectionOrAppended) {
  const commandInvocation invocation{"/opt/tw \"q\"\\bin", {}};
  const std::string entry =
      "  corvantis:\n    command: \"/opt/tw \\\"q\\\"\\\\bin\"\n    args:\n      - \"mcp-bridge\"";
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"", "\nmcp_servers:\n" + entry + "\n"},
      {"model: x", "model: x\n\nmcp_servers:\n" + entry + "\n"},
      {"model: x\n", "model: x\n\nmcp_servers:\n" + entry + "\n"},
      {"a: 1\nmcp_servers:\n  other:\n    command: y\n",
       "a: 1\nmcp_servers:\n" + entry + "\n  other:\n    command: y\n"},
      {"mcp_servers:", "mcp_servers:\n" + entry},
      {"a: 1\r\nmcp_servers:  \r\n  other: {}\r\n",
       "a: 1\r\nmcp_servers:  \r\n  corvantis:\r\n    command: \"/opt/tw \\\"q\\\"\\\\bin\"\r\n"
       "    args:\r\n      - \"mcp-bridge\"\r\n  other: {}\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(hermesWithCorvantis(c.text, invocation), c.want) << c.text;
}

TEST(MCPStatus, ReportsBridgeCommandAndNpx) {
  World world;
  std::ostringstream out, err;
  ASSERT_EQ(cmdMCPStatus({"x"}, out, err), 0);
  EXPECT_EQ(
      testing::compact(testing::json(out.str())),
      R"({"bridge_command":[")" + world.bridge() + R"(","mcp-bridge"],"npx_available":false})");
  world.bin.add("npx");
  std::ostringstream again;
  cmdMCPStatus({}, again, err);
  EXPECT_TRUE(testing::json(again.str()).get("npx_available").boolean());
}

TEST(MCPBridge, EnvironmentAndArgumentsCarryKeyOnlyInEnvironment) {
  EXPECT_EQ(bridgeEnvironment({"A=1", "CORVANTIS_API_KEY=old", "CORVANTIS_API_KEY=older"}, "k"),
            (Lines{"A=1", "CORVANTIS_API_KEY=k", "CORVANTIS_API_KEY=older"}));
  EXPECT_EQ(bridgeEnvironment({"CORVANTIS_API_KEY_X=1"}, "k"),
            (Lines{"CORVANTIS_API_KEY_X=1", "CORVANTIS_API_KEY=k"}));

  testing::ScopedSystem system;
  system.setEnv("CORVANTIS_WEB_BASE", "http://127.0.0.1:8080//");
  EXPECT_EQ(bridgeProxyArguments("/bin/npx"),
            (Lines{"/bin/npx", "-y", "mcp-remote", "http://127.0.0.1:8080/api/mcp", "--header",
                   "Authorization: Bearer ${CORVANTIS_API_KEY}"}));
}

TEST(MCPBridge, MissingKeyOrNpxStopsBeforeTheProxy) {
  World world;
  std::ostringstream out, err;
  EXPECT_EQ(cmdMCPBridge({}, out, err), 1);
  EXPECT_EQ(err.str(), "Corvantis API key not found. Run: " + world.bridge() + " login\n");

  world.system.setEnv("CORVANTIS_API_KEY", "crvs_abcdefgh");
  std::ostringstream err2;
  EXPECT_EQ(cmdMCPBridge({}, out, err2), 1);
  EXPECT_EQ(err2.str(),
            "npx is required for the Corvantis MCP stdio bridge. Install Node.js, then retry.\n");
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace tidewire
