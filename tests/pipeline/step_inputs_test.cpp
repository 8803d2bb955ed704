// Every pipeline step reads files an agent wrote; broken, hostile or
// mistyped inputs must end in one clear "[error]" report (or the neutral
// value), never a crash, and never a partial output file.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "base/text/strings.hpp"
#include "pipeline/cluster.hpp"
#include "pipeline/filter.hpp"
#include "pipeline/origin.hpp"
#include "pipeline/pipeline_test_util.hpp"
#include "pipeline/run_summary.hpp"

namespace tidewire {
namespace {

using testing::CommandHandler;
using testing::CommandResult;
using testing::fixturePath;
using testing::parsed;
using testing::runCommand;
using testing::ScopedSystem;
using testing::TempDir;

// Describes one command for the table-driven tests. writesOutputFlag is false only for
// run-summary, and tests use it to skip cases that apply only to the candidates-rewriting steps.
struct Step {
  const char* name;
  CommandHandler handler;
  /// The arguments of a run reading candidates from the given path.
  std::function<std::vector<std::string>(const TempDir&, const std::string&)> args;
  bool writesOutputFlag;
};

// filter-apply and origin-apply also get an empty decisions or origins file and --allow-missing,
// so the candidates input alone decides whether a run succeeds.
std::vector<Step> steps() {
  return {
      {"filter-apply", cmdFilterApply,
       [](const TempDir& dir, const std::string& candidates) {
         return std::vector<std::string>{"--candidates", candidates, "--decisions",
                                         dir.write("decisions.json", "[]"), "--allow-missing"};
       },
       true},
      {"cluster", cmdCluster,
       [](const TempDir&, const std::string& candidates) {
         return std::vector<std::string>{"--candidates", candidates};
       },
       true},
      {"origin-apply", cmdOriginApply,
       [](const TempDir& dir, const std::string& candidates) {
         return std::vector<std::string>{"--candidates", candidates, "--origins",
                                         dir.write("origins.json", R"({"findings": []})"),
                                         "--allow-missing"};
       },
       true},
      {"run-summary", cmdRunSummary,
       [](const TempDir&, const std::string& candidates) {
         return std::vector<std::string>{candidates};
       },
       false},
  };
}

/// A file whose size is over the input limit without using the disk.
std::string hugeFile(const TempDir& dir, const std::string& name) {
  std::string path = dir.write(name, "{\"signals\": [");
  // 256 << 20 is 268435456, so the file ends up 268435457 bytes, one over the limit quoted in the
  // expected error.
  std::filesystem::resize_file(path, (uint64_t{256} << 20) + 1);
  return path;
}

// Every step is run against every broken input. Each run must exit 1 with nothing on stdout, one
// "[error]" line containing the expected fragment, and no output file.
TEST(StepInputs, BrokenCandidatesGiveOneErrorLineAndNoOutput) {
  ScopedSystem system;
  TempDir dir;
  struct Input {
    const char* name;
    std::function<std::string()> make;
    // An empty errorPart checks nothing, since find("") matches at position 0.
    std::string errorPart;
  } inputs[] = {
      {"missing file", [&] { return dir.file("nope.json"); }, "No such file or directory"},
      {"a directory", [&] { return dir.path(); }, "is a directory"},
      {"not JSON", [&] { return dir.write("bad.json", "{\"signals\": [ nope"); }, "invalid JSON"},
      {"empty file", [&] { return dir.write("empty.json", ""); }, ""},
      {"a list", [&] { return dir.write("list.json", "[{\"id\": \"a\"}]"); },
       "must contain a JSON object"},
      {"deeply nested", [&] { return dir.write("deep.json", std::string(100000, '[')); }, ""},
      {"enormous", [&] { return hugeFile(dir, "huge.json"); },
       "file is too large (268435457 bytes; at most 268435456 bytes)"},
  };
  for (const Step& step : steps()) {
    for (const Input& input : inputs) {
      SCOPED_TRACE(std::string(step.name) + ": " + input.name);
      // make() runs per step, so each run gets its input freshly written.
      std::vector<std::string> args = step.args(dir, input.make());
      std::string output = dir.file(std::string(step.name) + ".out.json");
      args.insert(args.end(), {"--output", output});
      CommandResult result = runCommand(step.handler, args);
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.out, "");
      EXPECT_TRUE(startsWith(result.err, "[error] ")) << result.err;
      // Exactly one newline proves the error is a single line.
      EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
      EXPECT_NE(result.err.find(input.errorPart), std::string::npos) << result.err;
      // The output file must not exist at all, not even partly written.
      EXPECT_FALSE(std::filesystem::exists(output));
    }
  }
}

TEST(StepInputs, LoneSurrogatesAndHugeNumbersReadThrough) {
  // What tools write when they cut a title inside an emoji, beside a count
  // beyond 64 bits: the file is read, the half character becomes U+FFFD.
  ScopedSystem system;
  TempDir dir;
  std::string candidates = dir.write("candidates.json", R"({"signals": [{
    "id": "1a2b3c4d5e6f7081", "title": "cut \ud83d",
    "routing": {"lane": "profile_relevance", "queue_priority": 50},
    "evidence": [{"url": "https://example.com/a", "title": "cut \ud83d\ude00 \udc00",
                  "engagement": {"views": 18446744073709551616}}]}]})");
  for (const Step& step : steps()) {
    SCOPED_TRACE(step.name);
    CommandResult result = runCommand(step.handler, step.args(dir, candidates));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // Only cluster and filter-apply are checked for the repaired title, where the lone high
    // surrogate shows up as the UTF-8 bytes of U+FFFD.
    if (std::string_view(step.name) == "cluster" || std::string_view(step.name) == "filter-apply") {
      EXPECT_NE(result.out.find("\"cut \xef\xbf\xbd\""), std::string::npos) << result.out;
    }
    if (std::string_view(step.name) == "cluster") {
      // In cluster output the valid surrogate pair becomes one four-byte character, while the lone
      // low surrogate also becomes U+FFFD.
      EXPECT_NE(result.out.find("cut \xf0\x9f\x98\x80 \xef\xbf\xbd"), std::string::npos);
    }
  }
}

TEST(StepInputs, AgentDocumentsAreNotBoundByTheResponseBodyLimit) {
  // The body bound is for what servers send; agent documents keep their own,
  // larger bound, so a tight body limit never makes a step refuse its input.
  ScopedSystem system;
  // A 64-byte body limit is far below the fixture's size.
  system.setEnv("TIDEWIRE_MAX_BODY_BYTES", "64");
  TempDir dir;
  for (const Step& step : steps()) {
    SCOPED_TRACE(step.name);
    CommandResult result = runCommand(step.handler, step.args(dir, fixturePath("candidates.json")));
    EXPECT_EQ(result.status, 0) << result.err;
  }
}

TEST(StepInputs, BrokenAgentFilesGiveOneErrorLine) {
  ScopedSystem system;
  TempDir dir;
  std::string candidates = fixturePath("candidates.json");
  std::string huge = hugeFile(dir, "huge.json");
  // Truncated JSON for the agent file, while the candidates file stays valid.
  std::string bad = dir.write("bad.json", "[{\"signal_id\": ");
  struct Case {
    CommandHandler handler;
    std::vector<std::string> args;
    const char* errorPart;
  } cases[] = {
      {cmdFilterApply,
       {"--candidates", candidates, "--decisions", dir.file("none.json")},
       "No such file or directory"},
      {cmdFilterApply, {"--candidates", candidates, "--decisions", bad}, "invalid JSON"},
      {cmdFilterApply, {"--candidates", candidates, "--decisions", huge}, "file is too large"},
      {cmdOriginApply,
       {"--candidates", candidates, "--origins", dir.file("none.json")},
       "No such file or directory"},
      {cmdOriginApply, {"--candidates", candidates, "--origins", bad}, "invalid JSON"},
      {cmdOriginApply, {"--candidates", candidates, "--origins", huge}, "file is too large"},
  };
  for (const auto& c : cases) {
    CommandResult result = runCommand(c.handler, c.args);
    // args[3] is the agent file path in every case, which labels the failure.
    EXPECT_EQ(result.status, 1) << c.args[3];
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(startsWith(result.err, "[error] ")) << result.err;
    EXPECT_NE(result.err.find(c.errorPart), std::string::npos) << result.err;
  }
}

TEST(StepInputs, MistypedKeysGiveNeutralDocuments) {
  ScopedSystem system;
  TempDir dir;
  // Every top-level key has the wrong type; the steps must still succeed with neutral values in
  // their place.
  std::string candidates = dir.write("odd.json", R"({
    "signals": {"id": "a"}, "monitor": "acme", "diagnostics": [1], "detector_diagnostics": 5,
    "source_errors": "none", "debug": {"all_scored_signals": {"id": "x"}}})");
  for (const Step& step : steps()) {
    SCOPED_TRACE(step.name);
    CommandResult result = runCommand(step.handler, step.args(dir, candidates));
    ASSERT_EQ(result.status, 0) << result.err;
    Value doc = parsed(result.out);
    // run-summary is checked through its own summary fields instead of the rewritten candidates
    // keys.
    if (!step.writesOutputFlag) {
      EXPECT_EQ(doc.get("counts").get("selected_unique_signals"), Value(0.0));
      EXPECT_EQ(doc.get("sources").get("source_errors"), parsed("{}"));
      continue;
    }
    EXPECT_EQ(doc.get("monitor"), parsed("{}"));
    EXPECT_EQ(doc.get("source_errors"), parsed("{}"));
    EXPECT_EQ(doc.get("detector_diagnostics"), parsed("{}"));
  }
}

TEST(StepInputs, CommandLineMistakesAreUsageErrors) {
  ScopedSystem system;
  TempDir dir;
  for (const Step& step : steps()) {
    std::vector<std::string> good = step.args(dir, fixturePath("candidates.json"));
    struct Case {
      std::vector<std::string> extra;
      const char* errorPart;
    } cases[] = {
        {{"-h"}, "Usage of "},
        {{"--no-such-flag"}, "flag provided but not defined: -no-such-flag"},
        {{"--output"}, "flag needs an argument: -output"},
    };
    for (const auto& c : cases) {
      // run-summary moves flags before its input, so a trailing "--output"
      // takes the input path as its value instead.
      if (!step.writesOutputFlag && c.extra[0] == "--output") continue;
      std::vector<std::string> args = good;
      args.insert(args.end(), c.extra.begin(), c.extra.end());
      CommandResult result = runCommand(step.handler, args);
      EXPECT_EQ(result.status, 2) << step.name << " " << c.extra[0];
      EXPECT_EQ(result.out, "");
      EXPECT_NE(result.err.find(c.errorPart), std::string::npos) << result.err;
    }
  }
}

TEST(StepInputs, StrayArgumentsAreRefusedInsteadOfIgnored) {
  ScopedSystem system;
  TempDir dir;
  // "--drop-stale false" sets the flag and leaves "false" behind: running
  // with it silently would do the opposite of what was asked.
  CommandResult result = runCommand(
      cmdCluster, {"--candidates", fixturePath("candidates.json"), "--drop-stale", "false"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "[error] unexpected argument \"false\": cluster takes flags only (a boolean flag "
            "takes a value only as -flag=value)\n");

  for (const Step& step : steps()) {
    // Only the steps with flag-only arguments are checked here; for run-summary an extra
    // positional is already a status-1 usage error in its own tests.
    if (!step.writesOutputFlag) continue;
    std::vector<std::string> args = step.args(dir, fixturePath("candidates.json"));
    args.push_back("extra.json");
    EXPECT_EQ(runCommand(step.handler, args).status, 2) << step.name;
  }
}

TEST(StepInputs, OutputGoesToAFileOrNowhere) {
  ScopedSystem system;
  system.setNow("2026-05-10T12:00:00Z");
  TempDir dir;
  for (const Step& step : steps()) {
    if (!step.writesOutputFlag) continue;
    SCOPED_TRACE(step.name);
    std::vector<std::string> args = step.args(dir, fixturePath("candidates.json"));

    std::vector<std::string> missingDir = args;
    std::string unwritable = dir.file("no/such/dir/out.json");
    missingDir.insert(missingDir.end(), {"--output", unwritable});
    CommandResult failed = runCommand(step.handler, missingDir);
    // Unlike run-summary, these steps do not create missing parent directories; they fail and
    // leave none behind.
    EXPECT_EQ(failed.status, 1);
    EXPECT_TRUE(startsWith(failed.err, "[error] ")) << failed.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("no")));

    // A leading "~/" is the user's home; the file replaces an older one.
    std::string home = system.home();
    std::string target = home + "/" + step.name + ".json";
    // A file already at the target makes the write replace it.
    std::filesystem::copy_file(fixturePath("candidates.json"), target);
    std::vector<std::string> tilde = args;
    tilde.insert(tilde.end(), {"--output", std::string("~/") + step.name + ".json"});
    CommandResult written = runCommand(step.handler, tilde);
    ASSERT_EQ(written.status, 0) << written.err;
    EXPECT_EQ(written.out, "");
    CommandResult printed = runCommand(step.handler, args);
    // With the clock pinned, the file must match byte for byte what a run without --output prints,
    // including the final newline.
    EXPECT_EQ(testing::slurp(target), printed.out);
    EXPECT_EQ(printed.out.back(), '\n');
    std::vector<std::string> leftovers;
    for (const auto& entry : std::filesystem::directory_iterator(home)) {
      leftovers.push_back(entry.path().filename().string());
    }
    // One entry means no temporary or backup files were left beside the target.
    EXPECT_EQ(leftovers.size(), 1u) << ::testing::PrintToString(leftovers);
    // Removed so the next step's directory check counts only its own file.
    std::filesystem::remove(target);
  }
}

}  // namespace
}  // namespace tidewire

namespace tidewire {
namespace {

// "-" in place of a path reads standard input; each piped run must print exactly what the run
// reading the same content from files prints.
TEST(StepInputs, DashReadsStandardInputOnce) {
  testing::ScopedSystem system;
  system.setNow("2026-05-10T12:00:00Z");
  testing::TempDir dir;
  std::string candidatesPath = testing::fixturePath("candidates.json");
  std::string candidates = testing::slurp(candidatesPath);
  std::string decisions = dir.write("decisions.json", "[]");
  std::string origins = dir.write("origins.json", R"({"findings": []})");
  struct Case {
    testing::CommandHandler handler;
    std::vector<std::string> fromFiles, fromInput;
    std::string input;
  } cases[] = {
      {cmdFilterApply,
       {"--candidates", candidatesPath, "--decisions", decisions, "--allow-missing"},
       {"--candidates", "-", "--decisions", decisions, "--allow-missing"},
       candidates},
      {cmdFilterApply,
       {"--candidates", candidatesPath, "--decisions", decisions, "--allow-missing"},
       {"--candidates", candidatesPath, "--decisions", "-", "--allow-missing"},
       "[]"},
      {cmdCluster, {"--candidates", candidatesPath}, {"--candidates", "-"}, candidates},
      {cmdOriginApply,
       {"--candidates", candidatesPath, "--origins", origins, "--allow-missing"},
       {"--candidates", candidatesPath, "--origins", "-", "--allow-missing"},
       R"({"findings": []})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.fromInput));
    auto expected = testing::runCommand(c.handler, c.fromFiles);
    auto piped = testing::runCommand(c.handler, c.fromInput, c.input);
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, expected.out);
  }

  // Two inputs cannot share one standard input, so the run fails with status 1 before anything is
  // read.
  auto both = testing::runCommand(cmdFilterApply, {"--candidates", "-", "--decisions", "-"}, "{}");
  EXPECT_EQ(both.status, 1);
  EXPECT_EQ(both.err, "[error] --candidates and --decisions cannot all read standard input\n");
  auto broken = testing::runCommand(cmdCluster, {"--candidates", "-"}, "[1,");
  EXPECT_EQ(broken.status, 1);
  // Parse errors name "standard input" where a file path would appear.
  EXPECT_TRUE(startsWith(broken.err, "[error] standard input: ")) << broken.err;
  auto notObject = testing::runCommand(cmdCluster, {"--candidates", "-"}, "[1]");
  EXPECT_EQ(notObject.err, "[error] standard input must contain a JSON object\n");
}

}  // namespace
}  // namespace tidewire
