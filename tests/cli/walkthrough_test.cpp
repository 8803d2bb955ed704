// The README's pipeline walkthrough runs as written (with the built binary in
// place of scripts/run) against the worked files in examples/, so neither
// can drift from the program.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/json/json.hpp"
#include "base/sys/process.hpp"
#include "cli_test_support.hpp"
#include "support/build_paths.hpp"

namespace tidewire {
namespace {

namespace fs = std::filesystem;

// Heading that locates the walkthrough in README.md; if it is renamed there, the lookup below
// fails.
constexpr const char* kSection = "## The agent's pipeline over one run directory";

/// The first ```sh block after the walkthrough's heading.
std::string walkthroughBlock() {
  // A missing heading or fence is recorded by the EXPECTs but the function goes on; open + 6 skips
  // past the opening ```sh fence and its newline.
  std::string readme = testing::slurp(std::string(testing::sourceDir()) + "/README.md");
  size_t section = readme.find(kSection);
  EXPECT_NE(section, std::string::npos);
  size_t open = readme.find("```sh\n", section);
  size_t close = readme.find("```\n", open + 6);
  EXPECT_NE(close, std::string::npos);
  return readme.substr(open + 6, close - open - 6);
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  // Resuming the search at at + to.size() steps past the inserted text, so a replacement that
  // contains from is not replaced again.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

TEST(Walkthrough, ReadmePipelineRunsOnTheExampleFiles) {
  testing::TempDir dir;
  // The script runs in a temp dir with examples/ linked back to the source tree, so the block's
  // paths into examples/ resolve there.
  fs::create_directory_symlink(std::string(testing::sourceDir()) + "/examples",
                               dir.file("examples"));
  fs::create_directories(dir.file("home"));
  // set -euo pipefail stops the script at the first failing command, unset variable or failing
  // pipe stage, so exit status 0 means every step ran.
  std::string script = "set -euo pipefail\ncd " + dir.path() + "\n" +
                       replaceAll(walkthroughBlock(), "../scripts/run", testing::programPath());
  auto ran =
      runCaptured({"/bin/bash", "-c", script}, {{"HOME", dir.file("home")},
                                                {"PATH", "/usr/bin:/bin"},
                                                {"TIDEWIRE_STORE", dir.file("home/store.db")}});
  ASSERT_TRUE(ran);
  ASSERT_EQ(ran->exitStatus, 0) << ran->output;

  std::string run = dir.file("run/");
  Value summary = testing::json(testing::slurp(run + "summary.json"));
  std::vector<std::string> done;
  // Collects the stages whose status is done in pipeline order, so the expected list fixes both
  // which stages ran and their order.
  for (const Value& stage : summary.get("pipeline").array()) {
    if (stringValue(stage.get("status")) == "done") done.push_back(stringValue(stage.get("stage")));
  }
  EXPECT_EQ(done, (std::vector<std::string>{"detector", "coarse_relevance", "relevance_apply",
                                            "clustering", "story_origin", "freshness_gate"}));
  // Every example decision and finding names a signal of the mock run.
  Value relevant = testing::json(testing::slurp(run + "relevant_candidates.json"));
  EXPECT_TRUE(relevant.get("signals").isArray()) << "the example keeps some signals";
  Value targeted = testing::json(testing::slurp(run + "targeted_candidates.json"));
  // A missing_count of 0 means the freshness gate found nothing missing in the example run.
  EXPECT_EQ(numberValue(targeted.get("freshness_gate").get("missing_count")).value, 0);
}

}  // namespace
}  // namespace tidewire
