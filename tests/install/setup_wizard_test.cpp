/*
 * Runs cmdSetup end to end on a machine that has a one-skill bundle under TIDEWIRE_ROOT, a PATH
 * made of one test bin directory and a fixed working directory. Answers are fed through an input
 * string, and tests check the printed text, the skill directories and which runtime tools ran. One
 * SetupMachine serves several setup calls in a test, so later runs see tools installed and
 * credentials saved by earlier ones. The pure runtime-choice helpers are tested first.
 */
#include "install/setup_wizard.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "install/runtime_choice.hpp"
#include "support/stand_in.hpp"
#include "support/test_support.hpp"

namespace tidewire {
namespace {

using Strings = std::vector<std::string>;
// A std::string copy so the prompt can be joined with other strings in expectations.
const std::string kPrompt(kSetupPrompt);

struct SetupRun {
  int status;
  std::string out;
  std::string err;
};

/// A machine with a skill bundle, stand-in runtimes and no credentials.
struct SetupMachine {
  testing::ScopedSystem system;
  testing::StandInBin bin;
  testing::TempDir bundle;
  testing::TempDir cwd;

  // PATH holds only the bin directory, so bash is linked into it so that a lookup of bash on this
  // PATH succeeds.
  SetupMachine() {
    bundle.write("skills/tidewire-detector/SKILL.md", "# detector\n");
    system.setEnv("TIDEWIRE_ROOT", bundle.path());
    system.setEnv("PATH", bin.dir());
    system.setCwd(cwd.path());
    std::filesystem::create_symlink("/bin/bash", bin.dir() + "/bash");
  }
  // The default empty input makes every question see end of input.
  SetupRun setup(const Strings& args, const std::string& input = "") {
    std::istringstream in(input);
    std::ostringstream out, err;
    int status = cmdSetup(args, in, out, err);
    return {status, out.str(), err.str()};
  }
  // True when the bundle's single skill was copied under the given directory in home.
  bool skillsIn(const std::string& dir) const {
    return std::filesystem::exists(system.home() + "/" + dir + "/tidewire-detector/SKILL.md");
  }
};

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// normalizeScheduleRuntime maps unknown names to manual and empty text to auto.
// normalizeSetupRuntimeSelection turns "detected" into the installed codex and merges unknown
// names among known ones into a single manual. It returns the fallback when the text holds only an
// unknown name.
TEST(Setup, RuntimeChoiceRules) {
  SetupMachine machine;
  machine.bin.add("codex");
  EXPECT_EQ(normalizeScheduleRuntime(" Claude-Code "), "claude");
  EXPECT_EQ(normalizeScheduleRuntime("cursor"), "manual");
  EXPECT_EQ(normalizeScheduleRuntime(""), "auto");
  EXPECT_EQ(normalizeSetupRuntimeSelection("detected", "x"), "codex");
  EXPECT_EQ(normalizeSetupRuntimeSelection("cursor, other,hermes", "x"), "manual,hermes");
  EXPECT_EQ(normalizeSetupRuntimeSelection("cursor", "fallback"), "fallback");
  EXPECT_EQ(normalizeSetupRuntimeSelection("ALL", "x"), "all");

  struct Case {
    std::string answer, selection, scheduler;
  };
  // The second argument, codex, is the default. An empty answer takes it, and "all" or "none" keep
  // it as scheduler. A list schedules on its first entry, and "other" makes both manual.
  const Case cases[] = {
      {"", "codex", "codex"},
      {"other", "manual", "manual"},
      {"hermes,claude", "hermes,claude", "hermes"},
      {"all", "all", "codex"},
      {"none", "none", "codex"},
      {"cladue", "claude", "claude"},
  };
  for (const Case& c : cases) {
    runtimePair pair = setupAndScheduleRuntime(c.answer, "codex");
    EXPECT_EQ(pair.selection, c.selection) << c.answer;
    EXPECT_EQ(pair.scheduler, c.scheduler) << c.answer;
  }
  // Unknown names are kept as written in the label.
  EXPECT_EQ(runtimeSelectionLabel("codex,manual,cursor"), "Codex, Manual agent harness, cursor");
  // codex gets the prompt single-quoted, hermes only opens a chat, and openclaw has no interactive
  // command.
  EXPECT_EQ(setupAgentCommand("codex"), "codex '" + kPrompt + "'");
  EXPECT_EQ(setupAgentCommand("hermes"), "hermes chat");
  EXPECT_EQ(setupAgentCommand("openclaw"), "");

  // The override is trimmed. A runtime with no known installer, such as cursor, gets "".
  machine.system.setEnv("TIDEWIRE_HERMES_INSTALL_COMMAND", "  my-installer  ");
  EXPECT_EQ(runtimeInstallCommand("hermes"), "my-installer");
  EXPECT_EQ(runtimeInstallCommand("codex"), "npm install -g @openai/codex");
  EXPECT_EQ(runtimeInstallCommand("cursor"), "");
  // Claude Code's installer is downloaded, checked, and only then run.
  std::string claude = runtimeInstallCommand("claude");
  // The check rejects piping a download straight into a shell.
  EXPECT_FALSE(has(claude, "| bash")) << claude;
  EXPECT_FALSE(has(claude, "| sh")) << claude;
}

// --json prints one report and returns without reading input or starting any runtime.
TEST(Setup, JsonOnlyReports) {
  SetupMachine machine;
  machine.bin.add("codex");
  SetupRun run = machine.setup({"--json"}, "never read\n");
  ASSERT_EQ(run.status, 0) << run.err;
  Value payload = testing::json(run.out);
  EXPECT_EQ(payload.get("recommended_runtime").str(), "codex");
  EXPECT_EQ(payload.get("recommended_scheduler").str(), "codex");
  EXPECT_EQ(payload.get("scheduler_label").str(), "Codex");
  EXPECT_EQ(payload.get("agent_command").str(), "codex '" + kPrompt + "'");
  EXPECT_EQ(payload.get("agent_prompt").str(), kPrompt);
  EXPECT_FALSE(payload.get("claude_installed").boolean());
  EXPECT_TRUE(payload.get("runtimes").get("codex").get("detected").boolean());
  EXPECT_EQ(testing::compact(payload.get("auth")),
            R"({"corvantis_configured":false,"x_api_configured":false})");
  EXPECT_FALSE(machine.bin.called("codex"));
}

// --yes takes each default and echoes it after its question. Without --no-launch the agent is
// started with the prompt as its only argument. An agent that exits 3 still leaves status 0, with
// a warning and the prompt to send by hand.
TEST(Setup, YesAnswersEverythingAndLaunchesUnlessTold) {
  SetupMachine machine;
  machine.bin.add("codex");
  SetupRun quiet = machine.setup({"--yes", "--no-launch", "--skip-credentials"});
  ASSERT_EQ(quiet.status, 0) << quiet.err << quiet.out;
  EXPECT_TRUE(has(quiet.out,
                  "? Which agent should run Tidewire? "
                  "[hermes,openclaw,claude,codex,other] [codex]: codex\n"))
      << quiet.out;
  EXPECT_TRUE(machine.skillsIn(".agents/skills"));
  EXPECT_TRUE(has(quiet.out, "run this command when ready:\ncodex '" + kPrompt + "'\n"))
      << quiet.out;
  EXPECT_FALSE(machine.bin.called("codex"));

  SetupRun launched = machine.setup({"--yes", "--skip-credentials"});
  ASSERT_EQ(launched.status, 0) << launched.err;
  EXPECT_TRUE(has(launched.out, "Run auto-setup in Codex now? yes\n")) << launched.out;
  EXPECT_EQ(machine.bin.args("codex"), Strings{kPrompt});

  // A failing agent is a warning and the continuation prompt, not an error.
  machine.bin.add("codex", 3);
  SetupRun failed = machine.setup({"--yes", "--skip-credentials"});
  EXPECT_EQ(failed.status, 0);
  EXPECT_TRUE(has(failed.out, "[warn] auto-setup did not complete in Codex.\n")) << failed.out;
  EXPECT_TRUE(has(failed.out, "open Codex and send this prompt.")) << failed.out;
}

// With no input every yes/no question is answered no, and each question is followed by an empty
// answer and a newline.
TEST(Setup, EndOfInputCountsAsNo) {
  SetupMachine machine;
  machine.bin.add("codex");
  SetupRun run = machine.setup({});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(has(run.out, "skipped X API key.")) << run.out;
  EXPECT_TRUE(has(run.out, "skipped Corvantis API key."));
  EXPECT_TRUE(has(run.out, "Run auto-setup in Codex now? [Y/n]: \n"));
  EXPECT_TRUE(has(run.out, "run this command when ready:"));
  EXPECT_FALSE(machine.bin.called("codex"));
}

// The install command writes an executable hermes into the bin directory, so hermes is found once
// installed. --runtime skips the runtime question, and skills go to both runtimes' directories. A
// failing installer (exit 4) makes setup exit 1 with the status in the error.
TEST(Setup, ExplicitPairsSkipTheQuestionAndMissingRuntimesAreInstalled) {
  SetupMachine machine;
  machine.bin.add("codex");
  // The stand-in installer puts a hermes stand-in on PATH.
  machine.system.setEnv("TIDEWIRE_HERMES_INSTALL_COMMAND",
                        "printf '#!/bin/sh\\nexit 0\\n' > " + machine.bin.dir() +
                            "/hermes && /bin/chmod +x " + machine.bin.dir() + "/hermes");
  SetupRun run =
      machine.setup({"--runtime", "hermes,codex", "--yes", "--no-launch", "--skip-credentials"});
  ASSERT_EQ(run.status, 0) << run.err << run.out;
  EXPECT_FALSE(has(run.out, "Which agent should run Tidewire?"));
  EXPECT_TRUE(has(run.out, "hermes,codex") || has(run.out, "Hermes, Codex")) << run.out;
  EXPECT_TRUE(has(run.out,
                  "[warn] Hermes is selected for skill installation but is not "
                  "installed.\n"))
      << run.out;
  EXPECT_TRUE(has(run.out, "[info] Installing Hermes...")) << run.out;
  EXPECT_TRUE(machine.skillsIn(".hermes/skills"));
  EXPECT_TRUE(machine.skillsIn(".agents/skills"));
  EXPECT_TRUE(has(run.out, "run this command when ready:\nhermes chat\n")) << run.out;
  EXPECT_TRUE(has(run.out, "then send this prompt in Hermes:\n" + kPrompt)) << run.out;

  SetupRun all = machine.setup(
      {"--runtime", "all", "--schedule-runtime", "codex", "--no-launch", "--skip-credentials"});
  EXPECT_TRUE(has(all.out, "all supported runtimes")) << all.out;
  EXPECT_TRUE(has(all.out, "Codex")) << all.out;

  machine.system.setEnv("TIDEWIRE_OPENCLAW_INSTALL_COMMAND", "exit 4");
  SetupRun failed =
      machine.setup({"--runtime", "openclaw,codex", "--yes", "--no-launch", "--skip-credentials"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, "[error] OpenClaw install failed: exit status 4\n");
}

// This build pins no checksum for the Claude Code installer: setup shows no
// command that cannot run and offers no install, it says what to do instead.
TEST(Setup, ClaudeWithoutAPinnedChecksumIsLeftToTheUser) {
  // runtimeInstallCommand gives "" for claude here, so setup shows no install command and never
  // tries an install.
  SetupMachine machine;
  machine.bin.add("codex");
  EXPECT_EQ(runtimeInstallCommand("claude"), "");
  SetupRun run =
      machine.setup({"--runtime", "claude,codex", "--yes", "--no-launch", "--skip-credentials"});
  ASSERT_EQ(run.status, 0) << run.err << run.out;
  EXPECT_TRUE(has(run.out, "[warn] Claude Code is selected for")) << run.out;
  EXPECT_TRUE(has(run.out, "- this build pins no checksum for the Claude Code installer, so setup "
                           "does not run it: install Claude Code yourself"))
      << run.out;
  EXPECT_FALSE(has(run.out, "to install Claude Code, run:")) << run.out;
  EXPECT_FALSE(has(run.out, "Installing Claude Code")) << run.out;
  EXPECT_FALSE(has(run.out, "exit 1")) << run.out;
}

// The answer "claude" then "n" declines the install. The install question is asked once, since the
// first and last match are the same position. A missing-scheduler notice with the rerun command
// follows.
TEST(Setup, DeclinedSchedulerAndManualChoice) {
  SetupMachine machine;
  // An install command setup could run, as a build with a pinned checksum has.
  machine.system.setEnv("TIDEWIRE_CLAUDE_INSTALL_COMMAND", "exit 0");
  SetupRun declined = machine.setup({"--skip-credentials"}, "claude\nn\n");
  ASSERT_EQ(declined.status, 0) << declined.err;
  EXPECT_TRUE(has(declined.out, "skipped Claude Code install.")) << declined.out;
  // Not offered a second time for scheduled runs.
  EXPECT_EQ(declined.out.find("Install Claude Code now?"),
            declined.out.rfind("Install Claude Code now?"));
  EXPECT_TRUE(has(declined.out, "SCHEDULER RUNTIME MISSING")) << declined.out;
  EXPECT_TRUE(has(declined.out, "then rerun: tidewire setup --schedule-runtime claude"));

  // "other" gives manual copy instructions with the bundle path, installs no skills and ends the
  // output with the prompt.
  SetupRun manual = machine.setup({"--skip-credentials"}, "other\n");
  ASSERT_EQ(manual.status, 0) << manual.err;
  EXPECT_TRUE(has(manual.out, "Copy every directory under `" + machine.bundle.path() +
                                  "/skills` into your agent runtime's skills directory"))
      << manual.out;
  EXPECT_TRUE(manual.out.ends_with("Prompt:\n" + kPrompt + "\n")) << manual.out;
  EXPECT_FALSE(machine.skillsIn(".agents/skills"));

  machine.bin.add("openclaw");
  SetupRun oneShot = machine.setup({"--skip-credentials"}, "openclaw\n");
  EXPECT_TRUE(has(oneShot.out,
                  "OpenClaw runs one-shot and can't host an interactive setup "
                  "session."))
      << oneShot.out;
  // openclaw is not started for interactive setup: no arguments are recorded for it.
  EXPECT_EQ(machine.bin.args("openclaw"), Strings{});
}

// The first input line takes the default runtime. An invalid key makes setup exit 1 before any
// credentials file is written. A valid run saves both credentials without echoing the token. A
// rerun then reports both as already configured.
TEST(Setup, CredentialQuestions) {
  SetupMachine machine;
  machine.bin.add("codex");
  SetupRun bad = machine.setup({"--no-launch"}, "\ns\nbogus-key\n");
  EXPECT_EQ(bad.status, 1);
  EXPECT_TRUE(bad.err.starts_with("[error] invalid Corvantis API key: ")) << bad.err;
  EXPECT_FALSE(std::filesystem::exists(machine.system.home() + "/.tidewire/credentials.json"));

  SetupRun good = machine.setup({"--no-launch"}, "\nx-token\ncrvs_0123456789abcdef\n");
  ASSERT_EQ(good.status, 0) << good.err;
  EXPECT_TRUE(has(good.out, "[success] saved X API bearer token to ~/.tidewire/.env."));
  EXPECT_TRUE(has(good.out, "[success] saved Corvantis credentials to "));
  EXPECT_FALSE(has(good.out, "x-token"));
  SetupRun again = machine.setup({"--no-launch"}, "\n");
  EXPECT_TRUE(has(again.out, "[success] X API bearer token already configured."));
  EXPECT_TRUE(has(again.out, "[success] Corvantis API key already configured."));
}

}  // namespace
}  // namespace tidewire
