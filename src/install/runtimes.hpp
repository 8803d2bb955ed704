// The agent runtimes the program installs into (Codex, Claude Code, OpenClaw,
// Hermes): the target table in its fixed order, where each keeps its skills,
// how a runtime selection text becomes targets, whether a runtime is
// installed, the "runtimes detect" command, and how other tools should call
// this program (npm distribution, the tidewire home's bin directory, or the
// running program itself when that directory holds none).
#pragma once

#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace tidewire {

/// One agent runtime.
struct runtimeTarget {
  std::string Key;     // short name ("codex")
  std::string Label;   // display name ("Codex")
  std::string DirEnv;  // variable overriding its skills directory; empty for none
  std::string Binary;  // executable whose presence means it is installed; empty for none
};

/// The built-in table, in the order every runtime list follows.
std::span<const runtimeTarget> runtimeTargets();

/// The synthetic target used when a selection picks no runtime (~/.agents/skills).
runtimeTarget portableTarget();

/// Cleans a selection text into its words: lower-cased, "claude-code",
/// "claude_code" and "cladue" read as "claude", split at commas and white
/// space, blanks and repeats dropped; empty means {"auto"}.
std::vector<std::string> normalizeRuntimeList(const std::string& selection);

/// The targets a selection text picks ("none", "all", "auto" = installed
/// ones, or named keys), always in table order. Unknown names are ignored.
std::vector<runtimeTarget> selectedRuntimes(const std::string& selection);

/// True when the target's binary is found as an executable on the search path.
bool runtimeCLIInstalled(const runtimeTarget& target);

/// The first of hermes, openclaw, claude, codex whose executable is on the
/// search path; "claude" when none is.
std::string recommendedScheduleRuntime();

/// One runtime word for a selection text: empty or "auto" gives the
/// recommended one; else the first item that is "none" ("manual"), "manual"
/// or a runtime key; "claude" when no item is.
std::string selectSetupRuntime(const std::string& selection);

/// The default skills directory of a key (~/.agents/skills for unknown keys).
std::string defaultRuntimeSkillsDir(const std::string& key);
/// The target's skills directory: its DirEnv variable (expanded) or the default.
std::string targetDir(const runtimeTarget& target);

/// How other tools should call this program.
struct commandInvocation {
  std::string Program;
  std::vector<std::string> Args;
  /// Program, leading arguments and extra arguments joined by spaces, unquoted.
  std::string Display(const std::vector<std::string>& extra = {}) const;
  /// Program, leading arguments and extra arguments as one argument vector.
  std::vector<std::string> argv(const std::vector<std::string>& extra = {}) const;
};

/// True for the npm package: TIDEWIRE_DISTRIBUTION is "npm" (any case), or
/// TIDEWIRE_ROOT names a directory holding ".tidewire-npm".
bool npmDistribution();

/// "tidewire" for an npm distribution; else the tidewire home's bin/tidewire
/// when it is an executable file; else the running program's own absolute
/// path (a .deb, a `cmake --install` or a build tree), so the command other
/// tools are given always starts.
commandInvocation tidewireCLIInvocation();

/// Whether the invocation's program can be started: an executable file for
/// a path, a name found on the search path otherwise.
bool invocationProgramExists(const commandInvocation& invocation);

/// A command line to show a person or an agent: "tidewire" followed by rest
/// when that name on the search path is the invocation's own program (or the
/// invocation is the bare name), else the invocation's program, shell-quoted,
/// followed by rest. So a printed hint starts this very program from here.
std::string commandHint(const commandInvocation& invocation, std::string_view rest);

/// The "runtimes detect" command: one JSON member per runtime.
int cmdRuntimesDetect(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace tidewire
