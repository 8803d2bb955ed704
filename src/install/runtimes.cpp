/*
 * Holds the table of supported agent runtimes and the helpers that read it. They decide which
 * runtimes a selection picks, whether each runtime's program is on PATH, where each keeps its
 * skills, and how this program is invoked. runtimeRows pairs each runtimeTarget with its home
 * subdirectory, and runtimeTargets copies the targets once into a static list that lookups
 * iterate. Selection strings pass through normalizeRuntimeList before any lookup.
 */
#include "install/runtimes.hpp"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "base/core/system.hpp"
#include "base/json/json.hpp"
#include "base/sys/paths.hpp"
#include "base/sys/process.hpp"
#include "base/sys/shell.hpp"
#include "base/text/strings.hpp"

namespace tidewire {
namespace {

struct runtimeRow {
  runtimeTarget target;
  const char* homeSubdir;  // the skills directory's parent under the home
};

const std::vector<runtimeRow>& runtimeRows() {
  // The table order is the order in which runtimes are selected, detected and reported.
  static const std::vector<runtimeRow> rows = {
      {{"codex", "Codex", "TIDEWIRE_CODEX_SKILLS_DIR", "codex"}, ".agents"},
      {{"claude", "Claude Code", "TIDEWIRE_CLAUDE_SKILLS_DIR", "claude"}, ".claude"},
      {{"openclaw", "OpenClaw", "TIDEWIRE_OPENCLAW_SKILLS_DIR", "openclaw"}, ".openclaw"},
      {{"hermes", "Hermes", "TIDEWIRE_HERMES_SKILLS_DIR", "hermes"}, ".hermes"},
  };
  return rows;
}

bool hasWord(const std::vector<std::string>& words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

/// The running program's absolute path, or "" when the system does not say.
std::string runningProgramPath() {
  std::error_code ec;
  // Reads the /proc/self/exe link; where it cannot be read, the error yields "".
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : self.string();
}

/// The path with symbolic links resolved, or unchanged when that fails.
std::string resolvedPath(const std::string& path) {
  std::error_code ec;
  std::filesystem::path canonical = std::filesystem::canonical(path, ec);
  return ec ? path : canonical.string();
}

}  // namespace

std::span<const runtimeTarget> runtimeTargets() {
  // Built once, on the first call, by a static initializer, so the returned span stays valid for
  // the rest of the program.
  static const std::vector<runtimeTarget> targets = [] {
    std::vector<runtimeTarget> list;
    for (const runtimeRow& row : runtimeRows()) list.push_back(row.target);
    return list;
  }();
  return targets;
}

runtimeTarget portableTarget() {
  return {"portable", "portable Agent Skills", "", ""};
}

std::vector<std::string> normalizeRuntimeList(const std::string& selection) {
  // Empty input means "auto". "Claude-Code codex" lower-cases to "claude-code codex", becomes
  // "claude,codex" and yields {claude, codex}. Repeated words are kept once, in first-seen order.
  std::string text = selection.empty() ? "auto" : asciiLower(selection);
  for (std::string_view alias : {"claude-code", "claude_code", "cladue"}) {
    text = replaceAll(text, alias, "claude");
  }
  for (char separator : {'\n', '\t', ' '}) std::replace(text.begin(), text.end(), separator, ',');
  std::vector<std::string> words;
  std::set<std::string> seen;
  for (const std::string& piece : split(text, ",")) {
    std::string word = trim(piece);
    if (!word.empty() && seen.insert(word).second) words.push_back(word);
  }
  // Text made only of separators also ends up as "auto".
  if (words.empty()) words.push_back("auto");
  return words;
}

std::vector<runtimeTarget> selectedRuntimes(const std::string& selection) {
  std::vector<std::string> words = normalizeRuntimeList(selection);
  std::vector<runtimeTarget> picked;
  // "none" anywhere wins over every other word. Then "all" picks every runtime and "auto" picks
  // the installed ones, with named keys adding nothing; otherwise only named keys are picked, so
  // "foo" picks nothing.
  if (hasWord(words, "none")) return picked;
  bool all = hasWord(words, "all");
  bool autoDetect = hasWord(words, "auto");
  for (const runtimeTarget& target : runtimeTargets()) {
    bool wanted = all || (autoDetect ? runtimeCLIInstalled(target) : hasWord(words, target.Key));
    if (wanted) picked.push_back(target);
  }
  return picked;
}

bool runtimeCLIInstalled(const runtimeTarget& target) {
  return !target.Binary.empty() && lookPath(target.Binary).has_value();
}

std::string recommendedScheduleRuntime() {
  // Preference for scheduled runs, not the table's order.
  constexpr std::string_view kPreference[] = {"hermes", "openclaw", "claude", "codex"};
  for (std::string_view key : kPreference) {
    for (const runtimeTarget& target : runtimeTargets()) {
      if (target.Key == key && runtimeCLIInstalled(target)) return target.Key;
    }
  }
  // With none of the programs on PATH, "claude" is still returned.
  return "claude";
}

std::string selectSetupRuntime(const std::string& selection) {
  std::string trimmed = toLower(trim(selection));
  if (trimmed.empty() || trimmed == "auto") return recommendedScheduleRuntime();
  constexpr std::string_view kRuntimeWords[] = {"codex", "claude", "hermes", "manual", "openclaw"};
  for (const std::string& word : normalizeRuntimeList(selection)) {
    // Returns the first word, in the order given, that is "none" or a known runtime or "manual";
    // "none" maps to "manual".
    if (word == "none") return "manual";
    for (std::string_view known : kRuntimeWords) {
      if (word == known) return word;
    }
  }
  return "claude";
}

std::string defaultRuntimeSkillsDir(const std::string& key) {
  const char* parent = ".agents";
  for (const runtimeRow& row : runtimeRows()) {
    // Unknown keys keep ".agents", so the portable target resolves to <home>/.agents/skills.
    if (row.target.Key == key) parent = row.homeSubdir;
  }
  return joinPath(joinPath(homeDir(), parent), "skills");
}

std::string targetDir(const runtimeTarget& target) {
  // A non-empty environment override wins and goes through expandPath; an empty variable counts as
  // unset.
  std::string configured = target.DirEnv.empty() ? "" : getEnv(target.DirEnv);
  if (!configured.empty()) return expandPath(configured);
  return defaultRuntimeSkillsDir(target.Key);
}

std::string commandInvocation::Display(const std::vector<std::string>& extra) const {
  return join(argv(extra), " ");
}

std::vector<std::string> commandInvocation::argv(const std::vector<std::string>& extra) const {
  std::vector<std::string> all{Program};
  all.insert(all.end(), Args.begin(), Args.end());
  all.insert(all.end(), extra.begin(), extra.end());
  return all;
}

bool npmDistribution() {
  if (equalFoldASCII(trim(getEnv("TIDEWIRE_DISTRIBUTION")), "npm")) return true;
  std::string root = trim(getEnv("TIDEWIRE_ROOT"));
  return !root.empty() && dirExists(root) && isRegularFile(joinPath(root, ".tidewire-npm"));
}

commandInvocation tidewireCLIInvocation() {
  // npm installs run the program by name from PATH. Otherwise the executable copy under the
  // tidewire home's bin is used, then the running executable. When the running path is unknown,
  // the installed path is returned even if it does not exist.
  if (npmDistribution()) return {"tidewire", {}};
  std::string installed = joinPath(joinPath(tidewireHome(), "bin"), "tidewire");
  if (isExecutableFile(installed)) return {installed, {}};
  std::string self = runningProgramPath();
  return {self.empty() ? installed : self, {}};
}

bool invocationProgramExists(const commandInvocation& invocation) {
  return lookPath(invocation.Program).has_value();
}

std::string commandHint(const commandInvocation& invocation, std::string_view rest) {
  std::string program = "tidewire";
  if (invocation.Program != program) {
    auto onPath = lookPath(program);
    // The bare name "tidewire" is kept only when its PATH entry resolves to the same file as the
    // invocation's program; otherwise the program path is shell-quoted. Leading arguments are
    // quoted too, while rest is appended as given.
    if (!onPath || resolvedPath(*onPath) != resolvedPath(invocation.Program)) {
      program = shellQuote(invocation.Program);
    }
  }
  for (const std::string& arg : invocation.Args) program += " " + shellQuote(arg);
  return rest.empty() ? program : program + " " + std::string(rest);
}

int cmdRuntimesDetect(const std::vector<std::string>&, std::ostream& out, std::ostream&) {
  Value report = Value::emptyObject();
  for (const runtimeTarget& target : runtimeTargets()) {
    Value row = Value::emptyObject();
    row["detected"] = runtimeCLIInstalled(target);
    row["skills_dir"] = targetDir(target);
    row["binary"] = target.Binary;
    report[target.Key] = std::move(row);
  }
  writeJSON(out, report);
  return 0;
}

}  // namespace tidewire
