// The agent integration commands wired into the dispatcher, end to end: the
// bundle installed into two runtimes under a temporary HOME, reported by
// "skills status", the bridge registered and shown by "mcp status", secrets
// kept out of every output, and the real binary handing over to npx.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/sys/process.hpp"
#include "cli_test_support.hpp"
#include "support/stand_in.hpp"
#include "support/build_paths.hpp"

namespace tidewire {
namespace {

namespace fs = std::filesystem;

const std::string kKey = "crvs_integration_secret";

TEST(AgentIntegration, InstallStatusAndCredentialsThroughTheDispatcher) {
  testing::ScopedSystem system;
  testing::StandInBin bin;
  // Codex has no "corvantis" entry yet: its read command fails, then add runs.
  bin.add("codex-add");
  std::ofstream(bin.dir() + "/codex")
      << "#!/bin/sh\n[ \"$2\" = get ] && exit 1\nexec \"${0%/*}/codex-add\" \"$@\"\n";
  fs::permissions(bin.dir() + "/codex", fs::perms::owner_all);
  bin.add("claude");
  system.setEnv("PATH", bin.dir());
  system.setEnv("TIDEWIRE_IGNORE_DOTENV", "1");
  const std::string home = system.home();
  // A managed install: the program in the tidewire home's bin is what gets registered.
  fs::create_directories(home + "/.tidewire/bin");
  std::ofstream(home + "/.tidewire/bin/tidewire") << "#!/bin/sh\n";
  fs::permissions(home + "/.tidewire/bin/tidewire", fs::perms::owner_all);

  std::vector<testing::CLIResult> results;
  auto run = [&](const std::vector<std::string>& args) {
    results.push_back(testing::runCLI(args));
    return results.back();
  };

  ASSERT_EQ(run({"auth", "set-corvantis", "--key", kKey}).status, 0);
  auto install = run({"install", "--runtimes", "codex,claude", "--source", testing::sourceDir()});
  ASSERT_EQ(install.status, 0) << install.err;
  EXPECT_EQ(install.out, "[success] installed skills for Codex into " + home +
                             "/.agents/skills\n"
                             "[success] installed skills for Claude Code into " +
                             home +
                             "/.claude/skills\n"
                             "[info] configured Codex MCP server: corvantis\n"
                             "[info] configured Claude Code MCP server: corvantis\n");
  for (const char* dir : {"/.agents/skills", "/.claude/skills"}) {
    EXPECT_TRUE(fs::is_regular_file(home + dir + "/tidewire-detector/SKILL.md")) << dir;
    EXPECT_TRUE(fs::is_regular_file(home + dir + "/tidewire-detector/.tidewire-installed"));
    EXPECT_TRUE(fs::is_regular_file(home + dir + "/WHY-NOT-SPAM.md")) << dir;
  }

  system.setEnv("TIDEWIRE_ROOT", testing::sourceDir());
  auto status = run({"skills", "status", "--json"});
  ASSERT_EQ(status.status, 0) << status.err;
  Value record = testing::json(status.out);
  EXPECT_EQ(record.get("bundle_skill_count"), Value(4.0));
  std::vector<Value> targets = mapSlice(record.get("managed_targets"));
  ASSERT_EQ(targets.size(), 2u);
  for (const Value& target : targets) {
    EXPECT_EQ(target.get("installed"), Value(4.0)) << testing::compact(target);
    EXPECT_EQ(target.get("missing"), Value(0.0));
  }
  auto list = run({"skills"});
  EXPECT_EQ(list.out,
            "coverage-tracker\ncoverage-tracker-setup\ntidewire-detector\n"
            "tidewire-monitor-setup\n");

  auto mcp = run({"mcp", "status"});
  EXPECT_EQ(testing::compact(testing::json(mcp.out).get("bridge_command")),
            R"([")" + home + R"(/.tidewire/bin/tidewire","mcp-bridge"])");
  auto detect = run({"runtimes", "detect"});
  EXPECT_TRUE(testing::json(detect.out).get("claude").get("detected").boolean());

  auto auth = run({"auth", "status"});
  EXPECT_EQ(auth.status, 0);
  EXPECT_TRUE(testing::json(auth.out).get("corvantis_configured").boolean());
  auto authHelp = run({"auth"});
  EXPECT_EQ(authHelp.status, 1);
  EXPECT_EQ(authHelp.err, testing::golden("help_auth.txt") +
                              "[error] usage: tidewire auth status|set|set-corvantis|set-x|"
                              "headers|logout\n");

  for (const testing::CLIResult& result : results) {
    EXPECT_EQ(result.out.find(kKey), std::string::npos) << result.out;
    EXPECT_EQ(result.err.find(kKey), std::string::npos) << result.err;
  }
  EXPECT_EQ(bin.args("codex-add"),
            (std::vector<std::string>{"mcp", "add", "corvantis", "--",
                                      home + "/.tidewire/bin/tidewire", "mcp-bridge"}));
  for (const char* tool : {"codex-add", "claude"}) {
    for (const std::string& arg : bin.args(tool)) EXPECT_EQ(arg.find(kKey), std::string::npos);
  }
  EXPECT_EQ(run({"auth", "headers"}).out, "{\"Authorization\":\"Bearer " + kKey + "\"}\n");
}

TEST(AgentIntegration, KeyPageFollowsTheWebBaseOverride) {
  testing::ScopedSystem system;
  system.setEnv("CORVANTIS_WEB_BASE", "http://127.0.0.1:9//");
  const std::string page = "http://127.0.0.1:9/agents";
  EXPECT_NE(testing::runCLI({"help", "auth"}).out.find("get key                " + page + "\n"),
            std::string::npos);
  EXPECT_NE(testing::runCLI({"help"}).out.find("Corvantis key          " + page + "\n"),
            std::string::npos);
  EXPECT_EQ(
      stringValue(
          testing::json(testing::runCLI({"auth", "status"}).out).get("corvantis_get_key_url")),
      page);
}

TEST(AgentIntegration, BridgeBinaryHandsTheKeyToNpxOnlyThroughItsEnvironment) {
  testing::TempDir home;
  testing::StandInBin bin;
  bin.add("npx", 0, "proxy ran\n");
  home.write(".tidewire/credentials.json",
             R"({"corvantis":{"api_key":")" + kKey + R"(","source":"tidewire-local-login"}})");
  std::map<std::string, std::string> env = {
      {"HOME", home.path()},
      {"PATH", bin.dir()},
      {"TIDEWIRE_IGNORE_DOTENV", "1"},
      {"CORVANTIS_WEB_BASE", "http://127.0.0.1:9/"},
  };
  auto outcome = runCaptured({testing::programPath(), "mcp-bridge"}, env);
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(outcome->exitStatus, 0) << outcome->output;
  EXPECT_EQ(outcome->output, "proxy ran\n");  // the process became npx
  EXPECT_EQ(bin.args("npx"),
            (std::vector<std::string>{"-y", "mcp-remote", "http://127.0.0.1:9/api/mcp", "--header",
                                      "Authorization: Bearer ${CORVANTIS_API_KEY}"}));
  std::map<std::string, std::string> seen = bin.env("npx");
  EXPECT_EQ(seen["CORVANTIS_API_KEY"], kKey);
  EXPECT_EQ(seen["HOME"], home.path());

  env.erase("PATH");
  auto noNpx = runCaptured({testing::programPath(), "mcp-bridge"}, env);
  ASSERT_TRUE(noNpx);
  EXPECT_EQ(noNpx->exitStatus, 1);
  EXPECT_EQ(noNpx->output,
            "npx is required for the Corvantis MCP stdio bridge. Install Node.js, then retry.\n");
}

}  // namespace
}  // namespace tidewire
