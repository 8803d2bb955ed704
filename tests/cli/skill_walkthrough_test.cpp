// The installed skills followed to the letter, as an agent would: the bundle
// is installed into every runtime's skills directory of a fresh HOME, every
// path a skill links to must resolve from the installed SKILL.md, and then the
// four skills are walked in order in a shell (the real binary on PATH as
// "tidewire", mock data only): each `sh tidewire-run` block runs where the
// previous one left the working directory, and each file the skill asks the
// agent to write is written there when the skill shows it, in the skill's
// own format but about the run's real signals. Every step must exit 0, and
// the monitor run must end with every pipeline stage done.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "base/json/json.hpp"
#include "base/sys/process.hpp"
#include "base/text/strings.hpp"
#include "base/time/time.hpp"
#include "cli_test_support.hpp"
#include "support/build_paths.hpp"

namespace tidewire {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kRuntimeSkillDirs = {".agents/skills", ".claude/skills",
                                                    ".openclaw/skills", ".hermes/skills"};
const std::vector<std::string> kWalkOrder = {"tidewire-monitor-setup", "tidewire-detector",
                                             "coverage-tracker-setup", "coverage-tracker"};

/// One step of a skill, in document order: a file to write or commands to run.
struct SkillStep {
  bool run = false;
  std::string file;  // for a file: its name as the skill gives it
  std::string text;  // the file's example content, or the block's commands
};

std::vector<SkillStep> skillSteps(const std::string& skillFile) {
  static const std::regex attribute(R"re((\w+)=("[^"]*"|\S+))re");
  std::vector<SkillStep> steps;
  std::ifstream in(skillFile);
  for (std::string line; std::getline(in, line);) {
    if (!startsWith(line, "```") || line == "```") continue;
    std::string body;
    for (std::string inner; std::getline(in, inner) && inner != "```";) body += inner + "\n";
    if (line.find(" tidewire-run") != std::string::npos) {
      steps.push_back({true, "", body});
    } else if (line.find(" tidewire-example") != std::string::npos) {
      SkillStep step;
      for (std::sregex_iterator it(line.begin(), line.end(), attribute), end; it != end; ++it) {
        if ((*it)[1] == "file") step.file = (*it)[2];
      }
      step.text = body;
      steps.push_back(step);
    }
  }
  return steps;
}

/// A fresh HOME with the bundle installed into every runtime, and a bin
/// directory holding "tidewire" (the built binary) for the shell.
class AgentMachine {
 public:
  AgentMachine() {
    fs::create_directories(dir_.file("home"));
    fs::create_directories(dir_.file("bin"));
    fs::create_symlink(testing::programPath(), dir_.file("bin/tidewire"));
    auto installed = shell(
        "tidewire install --runtimes all --mcp=false --source " + std::string(testing::sourceDir()),
        home());
    EXPECT_EQ(installed.exitStatus, 0) << installed.output;
  }
  std::string home() const { return dir_.file("home"); }

  /// Runs a bash script in cwd; the working directory it ends in is kept.
  processOutcome shell(const std::string& script, const std::string& cwd) {
    std::string wrapped =
        "set -e\ncd '" + cwd + "'\n" + script + "\npwd > '" + dir_.file("cwd") + "'\n";
    auto ran =
        runCaptured({"/bin/bash", "-c", wrapped}, {{"HOME", home()},
                                                   {"PATH", dir_.file("bin") + ":/usr/bin:/bin"},
                                                   {"TIDEWIRE_IGNORE_DOTENV", "1"},
                                                   {"ASAN_OPTIONS", "detect_leaks=0"}});
    EXPECT_TRUE(ran) << (ran ? "" : ran.error().message);
    return ran ? *ran : processOutcome{-1, ""};
  }
  std::string lastCwd() const { return trim(testing::slurp(dir_.file("cwd"))); }

 private:
  testing::TempDir dir_;
};

Value readJSONFile(const std::string& path) {
  auto parsed = parseJSON(testing::slurp(path));
  EXPECT_TRUE(parsed) << path;
  return parsed ? *parsed : Value();
}

/// The signals a run file holds; null counts as none, as the skill says.
std::vector<Value> signalsOf(const std::string& path) {
  return mapSlice(readJSONFile(path).get("signals"));
}

/// A time one hour before the run's own time, for origin findings that are
/// fresh whenever the test runs.
std::string anHourBeforeTheRun(const std::string& runDir) {
  Value candidates = readJSONFile(runDir + "/candidates.json");
  auto generated = parseRFC3339(stringValue(candidates.get("monitor").get("generated_at")));
  EXPECT_TRUE(generated);
  return rfc3339Nano(*generated - std::chrono::hours(1));
}

/// The agent's own file in the example's format, about the run's signals:
/// one entry per signal, each a copy of the example's entries in turn with
/// the signal's id (and, for origins, timestamps inside the window).
std::string agentFile(const std::string& name, const std::string& example, const std::string& cwd) {
  struct Filled {
    const char* file;
    const char* list;
    const char* signalsFrom;
  };
  constexpr Filled kFilled[] = {
      {"coarse_relevance_decisions.json", "decisions", "candidates.json"},
      {"origin_findings.json", "findings", "clustered_candidates.json"},
      {"triaged_candidates.json", "triaged", "targeted_candidates.json"},
  };
  for (const Filled& filled : kFilled) {
    if (name != filled.file) continue;
    std::vector<Value> templates = mapSlice(testing::json(example).get(filled.list));
    EXPECT_FALSE(templates.empty()) << name;
    Value list = Value::emptyArray();
    std::vector<Value> signals = signalsOf(cwd + "/" + filled.signalsFrom);
    for (size_t i = 0; i < signals.size() && !templates.empty(); ++i) {
      Value entry = templates[i % templates.size()];
      std::string id = stringValue(signals[i].get("id"));
      entry["signal_id"] = id;
      if (entry.find("title") != nullptr) entry["title"] = signals[i].get("title");
      if (name == "origin_findings.json") {
        std::string at = anHourBeforeTheRun(cwd);
        entry["status"] = "fresh";
        entry["first_public_at"] = at;
        entry["surfaced_article_published_at"] = at;
        entry.object().erase("new_development_at");
        Value evidence = Value::emptyObject();
        evidence["url"] = "https://wire.example.com/first-report/" + id;
        evidence["published_at"] = at;
        entry["timestamp_evidence"] = Value(Array{evidence});
      }
      list.push_back(entry);
    }
    Value document = Value::emptyObject();
    document[filled.list] = list;
    return toJSON(document);
  }
  return example;
}

struct WalkState {
  std::string cwd;
  std::string runDir;  // the last run directory a command printed
};

/// Follows one installed skill; failures are the test's.
void followSkill(AgentMachine& machine, const std::string& name, WalkState& state) {
  const std::string skillFile = machine.home() + "/.claude/skills/" + name + "/SKILL.md";
  ASSERT_TRUE(fs::is_regular_file(skillFile)) << skillFile;
  if (name == "tidewire-detector") state.cwd = state.runDir;  // "cd there"
  for (const SkillStep& step : skillSteps(skillFile)) {
    if (!step.run) {
      std::string path = startsWith(step.file, "~/") ? machine.home() + step.file.substr(1)
                                                     : state.cwd + "/" + step.file;
      if (fs::exists(path) && !startsWith(step.file, "~/")) continue;  // the program wrote it
      fs::create_directories(fs::path(path).parent_path());
      std::ofstream(path) << agentFile(step.file, step.text, state.cwd);
      continue;
    }
    processOutcome ran = machine.shell(step.text, state.cwd);
    ASSERT_EQ(ran.exitStatus, 0) << name << ": the skill's commands failed:\n"
                                 << step.text << "\n"
                                 << ran.output;
    EXPECT_EQ(ran.output.find("[error]"), std::string::npos) << name << "\n" << ran.output;
    state.cwd = machine.lastCwd();
    static const std::regex runDir(R"re("run_dir": "([^"]+)")re");
    std::smatch match;
    if (std::regex_search(ran.output, match, runDir)) state.runDir = match[1];
  }
}

TEST(SkillWalkthrough, EveryPathASkillLinksResolvesInEveryRuntime) {
  AgentMachine machine;
  static const std::regex link(R"re(\]\(([^)\s]+)\))re");
  const std::vector<std::string> doctrine = {"ETHICS.md", "WHY-NOT-SPAM.md"};
  for (const std::string& dir : kRuntimeSkillDirs) {
    for (const std::string& name : kWalkOrder) {
      const fs::path skill = fs::path(machine.home()) / dir / name / "SKILL.md";
      ASSERT_TRUE(fs::is_regular_file(skill)) << skill;
      std::string text = testing::slurp(skill);
      std::set<std::string> linked;
      for (std::sregex_iterator it(text.begin(), text.end(), link), end; it != end; ++it) {
        std::string target = (*it)[1];
        if (target.find("://") != std::string::npos || startsWith(target, "#")) continue;
        EXPECT_TRUE(fs::exists(skill.parent_path() / target))
            << skill << " links " << target << ", which is not there";
        linked.insert(fs::path(target).filename());
      }
      for (const std::string& file : doctrine) {
        if (text.find(file) == std::string::npos) continue;
        EXPECT_TRUE(linked.count(file)) << skill << " names " << file << " without a path to it";
      }
      EXPECT_NE(text.find("\nname: " + name + "\n"), std::string::npos) << skill;
    }
  }
}

TEST(SkillWalkthrough, AnAgentFollowingTheSkillsLiterallyFinishesEveryStage) {
  AgentMachine machine;
  testing::TempDir work;
  WalkState state{work.path(), ""};
  for (const std::string& name : kWalkOrder) {
    followSkill(machine, name, state);
    if (HasFatalFailure()) return;
  }
  ASSERT_FALSE(state.runDir.empty()) << "no skill step printed a run directory";
  Value summary = readJSONFile(state.runDir + "/summary.json");
  std::vector<std::string> pending;
  for (const Value& stage : mapSlice(summary.get("pipeline"))) {
    if (stringValue(stage.get("status")) != "done")
      pending.push_back(stringValue(stage.get("stage")));
  }
  EXPECT_FALSE(mapSlice(summary.get("pipeline")).empty());
  EXPECT_TRUE(pending.empty()) << "stages still pending: " << join(pending, ", ");
}

}  // namespace
}  // namespace tidewire
