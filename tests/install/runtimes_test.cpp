#include "install/runtimes.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "support/stand_in.hpp"
#include "support/test_support.hpp"

namespace tidewire {
namespace {

std::vector<std::string> keysOf(const std::vector<runtimeTarget>& targets) {
  std::vector<std::string> keys;
  for (const runtimeTarget& target : targets) keys.push_back(target.Key);
  return keys;
}

TEST(Runtimes, NormalizeCleansAliasesSeparatorsAndRepeats) {
  struct Case {
    std::string text;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"", {"auto"}},
      {" ,\t\n, ", {"auto"}},
      {"Claude-Code", {"claude"}},
      {"claude_code,cladue CLAUDE", {"claude"}},
      {"hermes, codex\thermes\ncodex", {"hermes", "codex"}},
      {"all", {"all"}},
  };
  for (const Case& c : cases) EXPECT_EQ(normalizeRuntimeList(c.text), c.want) << c.text;
}

TEST(Runtimes, SelectionFollowsTableOrder) {
  testing::ScopedSystem system;
  testing::StandInBin bin;
  bin.add("claude");
  system.setEnv("PATH", bin.dir());
  struct Case {
    std::string text;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"claude-code", {"claude"}},
      {"Claude_Code", {"claude"}},
      {"cladue", {"claude"}},
      {"hermes,codex", {"codex", "hermes"}},
      {"codex none", {}},
      {"all codex", {"codex", "claude", "openclaw", "hermes"}},
      {"cursor", {}},
      {"", {"claude"}},  // auto: only the installed runtime
      {"auto hermes", {"claude"}},
  };
  for (const Case& c : cases) EXPECT_EQ(keysOf(selectedRuntimes(c.text)), c.want) << c.text;
}

TEST(Runtimes, SkillsDirectories) {
  testing::ScopedSystem system;
  const std::string& home = system.home();
  EXPECT_EQ(targetDir(runtimeTargets()[0]), home + "/.agents/skills");
  EXPECT_EQ(targetDir(runtimeTargets()[3]), home + "/.hermes/skills");
  EXPECT_EQ(defaultRuntimeSkillsDir("cursor"), home + "/.agents/skills");
  EXPECT_EQ(targetDir(portableTarget()), home + "/.agents/skills");
  system.setEnv("TIDEWIRE_CLAUDE_SKILLS_DIR", "~/custom");
  EXPECT_EQ(targetDir(runtimeTargets()[1]), home + "/custom");
}

TEST(Runtimes, InvocationDependsOnDistribution) {
  testing::ScopedSystem system;
  testing::TempDir root;
  EXPECT_FALSE(npmDistribution());
  commandInvocation installed = tidewireCLIInvocation();
  EXPECT_EQ(installed.Program, system.home() + "/.tidewire/bin/tidewire");
  EXPECT_EQ(installed.Display({"login"}), system.home() + "/.tidewire/bin/tidewire login");

  system.setEnv("TIDEWIRE_ROOT", root.path());
  EXPECT_FALSE(npmDistribution());
  root.write(".tidewire-npm", "");
  EXPECT_TRUE(npmDistribution());
  system.unsetEnv("TIDEWIRE_ROOT");

  system.setEnv("TIDEWIRE_DISTRIBUTION", " NPM ");
  EXPECT_EQ(tidewireCLIInvocation().Display({"mcp-bridge"}), "tidewire mcp-bridge");
}

TEST(Runtimes, DetectReportsEveryRuntime) {
  testing::ScopedSystem system;
  testing::StandInBin bin;
  bin.add("openclaw");
  system.setEnv("PATH", bin.dir());
  std::ostringstream out, err;
  EXPECT_EQ(cmdRuntimesDetect({"ignored"}, out, err), 0);
  Value report = testing::json(out.str());
  ASSERT_EQ(report.object().size(), 4u);
  EXPECT_TRUE(report.get("openclaw").get("detected").boolean());
  EXPECT_FALSE(report.get("codex").get("detected").boolean());
  EXPECT_EQ(report.get("claude").get("binary").str(), "claude");
  EXPECT_EQ(report.get("hermes").get("skills_dir").str(), system.home() + "/.hermes/skills");
}

TEST(Runtimes, ScheduleRuntimeChoice) {
  testing::ScopedSystem system;
  testing::StandInBin bin;
  system.setEnv("PATH", bin.dir());
  EXPECT_EQ(recommendedScheduleRuntime(), "claude");
  EXPECT_EQ(selectSetupRuntime("auto"), "claude");
  bin.add("codex");
  EXPECT_EQ(selectSetupRuntime(" "), "codex");
  bin.add("openclaw");
  EXPECT_EQ(recommendedScheduleRuntime(), "openclaw");  // preference order, not table order

  const std::pair<const char*, const char*> cases[] = {
      {"all", "claude"},         {"none", "manual"},          {"manual", "manual"},
      {"claude-code", "claude"}, {"cursor,hermes", "hermes"}, {"cursor", "claude"},
      {" Codex ", "codex"},      {"other", "claude"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(selectSetupRuntime(text), want) << text;
}

}  // namespace
}  // namespace tidewire
