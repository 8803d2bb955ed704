/*
 * Tests parsing of runtime lists, runtime selection, the skills directory of each runtime, how the
 * CLI program is found, command hints, the detection report and the choice of scheduling runtime.
 * Installed runtimes are simulated by adding files to a bin directory placed alone on PATH.
 */
#include "install/runtimes.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/stand_in.hpp"
#include "support/test_support.hpp"

namespace tidewire {
namespace {

// Keeps only each target's Key, in the order selection returned them.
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
  // Commas, blanks, tabs and newlines all separate names. Empty input or input made only of
  // separators becomes auto. Aliases, letter case and the misspelling "cladue" all map to claude,
  // and repeats keep only the first occurrence.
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
  // The table order is codex, claude, openclaw, hermes, whatever the input order. "none" anywhere
  // empties the selection, "all" selects every runtime, and unknown names drop out. auto picks
  // installed runtimes only and wins over explicit names.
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
  // Indexes 0 and 3 are codex and hermes in table order. codex, unknown runtimes and the portable
  // target share ~/.agents/skills.
  EXPECT_EQ(targetDir(runtimeTargets()[0]), home + "/.agents/skills");
  EXPECT_EQ(targetDir(runtimeTargets()[3]), home + "/.hermes/skills");
  EXPECT_EQ(defaultRuntimeSkillsDir("cursor"), home + "/.agents/skills");
  EXPECT_EQ(targetDir(portableTarget()), home + "/.agents/skills");
  // A leading ~ in the override is expanded to the home directory.
  system.setEnv("TIDEWIRE_CLAUDE_SKILLS_DIR", "~/custom");
  EXPECT_EQ(targetDir(runtimeTargets()[1]), home + "/custom");
}

// Path of this test binary through the Linux /proc link; empty if the link cannot be read.
std::string runningProgram() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).string();
}

void writeFile(const std::string& path, unsigned mode) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << "#!/bin/sh\n";
  ::chmod(path.c_str(), mode);
}

// The home install is used only when it exists and is executable; otherwise the running program is
// named. An npm distribution is recognised by a .tidewire-npm file under TIDEWIRE_ROOT or by
// TIDEWIRE_DISTRIBUTION, which is trimmed and matched without case. It then yields the bare name.
TEST(Runtimes, InvocationNamesAProgramThatExists) {
  testing::ScopedSystem system;
  testing::TempDir root;
  const std::string installed = system.home() + "/.tidewire/bin/tidewire";
  EXPECT_FALSE(npmDistribution());
  // No program in the home's bin (a .deb, cmake --install, a build tree): this program.
  EXPECT_EQ(tidewireCLIInvocation().Program, runningProgram());
  writeFile(installed, 0644);  // not executable: still this program
  EXPECT_EQ(tidewireCLIInvocation().Program, runningProgram());
  ::chmod(installed.c_str(), 0755);
  commandInvocation home = tidewireCLIInvocation();
  EXPECT_EQ(home.Program, installed);
  EXPECT_EQ(home.Display({"login"}), installed + " login");
  EXPECT_TRUE(invocationProgramExists(home));
  EXPECT_FALSE(invocationProgramExists({system.home() + "/missing/tidewire", {}}));

  system.setEnv("TIDEWIRE_ROOT", root.path());
  EXPECT_FALSE(npmDistribution());
  root.write(".tidewire-npm", "");
  EXPECT_TRUE(npmDistribution());
  system.unsetEnv("TIDEWIRE_ROOT");

  system.setEnv("TIDEWIRE_DISTRIBUTION", " NPM ");
  EXPECT_EQ(tidewireCLIInvocation().Display({"mcp-bridge"}), "tidewire mcp-bridge");
}

// The program path holds a space, so the full path is single-quoted. The bare name is used only
// when the first tidewire on PATH resolves to this same file, as through the symlink. An empty
// PATH or a different tidewire earlier on PATH gives the quoted path.
TEST(Runtimes, CommandHintUsesTheBareNameOnlyWhenItIsThisProgram) {
  testing::ScopedSystem system;
  testing::TempDir dir;
  const std::string program = dir.path() + "/opt dir/tidewire";
  writeFile(program, 0755);
  writeFile(dir.path() + "/other/tidewire", 0755);
  std::filesystem::create_directories(dir.path() + "/linked");
  std::filesystem::create_symlink(program, dir.path() + "/linked/tidewire");
  const commandInvocation invocation{program, {}};
  const std::string quoted = "'" + program + "'";
  struct Case {
    std::string path;
    std::string want;
  };
  const Case cases[] = {
      {"", quoted + " monitor run acme"},
      {dir.path() + "/other", quoted + " monitor run acme"},
      {dir.path() + "/linked", "tidewire monitor run acme"},
      {dir.path() + "/other:" + dir.path() + "/linked", quoted + " monitor run acme"},
  };
  for (const Case& c : cases) {
    system.setEnv("PATH", c.path);
    EXPECT_EQ(commandHint(invocation, "monitor run acme"), c.want) << c.path;
  }
  // An invocation that is already the bare name stays bare.
  EXPECT_EQ(commandHint({"tidewire", {}}, "login"), "tidewire login");
}

// All four runtimes are reported whatever the arguments, each with detected, binary and skills_dir
// fields.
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

// With nothing installed the recommendation is claude. Once codex and openclaw are both installed,
// openclaw is preferred. The cases run with those two installed: unknown names are skipped or fall
// back to claude, "none" becomes manual, and text is trimmed and case-folded.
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
