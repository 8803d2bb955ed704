/*
 * Tests the `coverage` command's init, status, open and list subcommands in process through
 * runCoverage, each inside a fresh CoverageHome so the tidewire home and store live in a temporary
 * directory. Each test checks the exit status, the JSON printed on standard output, the exact
 * one-line error on standard error, and the files left under home/coverage/<slug>. A tracker must
 * first be created with init before status, open and list report it as existing.
 */
#include "coverage/coverage_tracker.hpp"

#include <gtest/gtest.h>

#include "base/sys/files.hpp"
#include "base/sys/paths.hpp"
#include "coverage_test_util.hpp"

namespace tidewire {
namespace {

using testing::CoverageHome;
using testing::json;
using testing::runCoverage;
using testing::slurp;

// Mixes a padded string, an object keyword with its own means and weight, a number, a blank string
// and null; init reports keyword_count 2 for it, so only the first two entries count as usable,
// and the name yields the slug acme-launch-coverage.
constexpr const char* kConfig = R"({"name": "Acme Launch Coverage", "cadence": {"every": "1h"},
  "keywords": ["  Lumen X1 ", {"keyword": "Lumen", "means": "the Acme lamp line", "weight": 2},
               7, "   ", null]})";

TEST(CoverageCommand, HelpAndUnknownWords) {
  CoverageHome home;
  // Bare `coverage`, the word help and both help flags all exit 0 and print the usage text, which
  // includes the record line.
  for (std::vector<std::string> args : {std::vector<std::string>{}, {"help"}, {"-h"}, {"--help"}}) {
    auto result = runCoverage(args);
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.out.find("tidewire coverage record <slug> --input decisions.json"),
              std::string::npos);
  }
  auto unknown = runCoverage({"delete", "x"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err, "[error] unknown coverage command: delete\n");
}

// The first positional argument names the slug wherever --config sits and any later one is
// ignored; without it the config name is slugged, and without a name the slug is "coverage".
// "Acme_Q3!" becomes "acme-q3", and "../../etc" becomes "etc", so the tracker still lands under
// home/coverage.
TEST(CoverageInit, ChoosesTheSlugFromArgumentsOrName) {
  struct Case {
    std::vector<std::string> args;
    std::string config;
    std::string slug;
  };
  const Case cases[] = {
      {{"--config", "CFG"},
       R"({"name": "Acme Launch Coverage", "keywords": ["a"]})",
       "acme-launch-coverage"},
      {{"--config", "CFG"}, R"({"keywords": ["a"]})", "coverage"},
      {{"Acme_Q3!", "--config", "CFG"}, R"({"name": "x", "keywords": ["a"]})", "acme-q3"},
      {{"--config", "CFG", "Acme_Q3!"}, R"({"name": "x", "keywords": ["a"]})", "acme-q3"},
      {{"Acme_Q3!", "other", "--config", "CFG"}, R"({"keywords": ["a"]})", "acme-q3"},
      {{"../../etc", "--config", "CFG"}, R"({"keywords": ["a"]})", "etc"},
  };
  for (const Case& c : cases) {
    CoverageHome home;
    std::vector<std::string> args = {"init"};
    for (const std::string& arg : c.args) {
      // "CFG" is swapped for the path of this case's config, written into this case's own fresh
      // home.
      args.push_back(arg == "CFG" ? home.input("cfg.json", c.config) : arg);
    }
    auto result = runCoverage(args);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(json(result.out).get("slug").str(), c.slug);
    EXPECT_TRUE(fileExists(home.home() + "/coverage/" + c.slug + "/tracker.json")) << c.slug;
  }
}

TEST(CoverageInit, SavesTheConfigurationAsReadAndCountsUsableKeywords) {
  CoverageHome home;
  auto result = runCoverage({"init", "--config", home.input("cfg.json", kConfig)});
  ASSERT_EQ(result.status, 0) << result.err;
  std::string dir = home.home() + "/coverage/acme-launch-coverage";
  EXPECT_EQ(json(result.out),
            json(R"({"slug": "acme-launch-coverage", "coverage_dir": ")" + dir +
                 R"(", "config_path": ")" + dir + R"(/tracker.json", "keyword_count": 2})"));
  // The saved tracker.json equals the input, including the unusable entries, so init stores the
  // config as read and filters only when counting keywords.
  EXPECT_EQ(json(slurp(dir + "/tracker.json")), json(kConfig));
  // The padded first keyword comes back trimmed, and with no means given the keyword itself
  // becomes its means.
  EXPECT_EQ(toJSON(coverageKeywords(json(kConfig)).front()),
            "{\n  \"keyword\": \"Lumen X1\",\n  \"means\": \"Lumen X1\"\n}\n");

  // A second init of an existing slug fails; with --force it replaces tracker.json, as the changed
  // keywords show.
  auto again = runCoverage({"init", "--config", home.input("cfg.json", kConfig)});
  EXPECT_EQ(again.err, "[error] coverage tracker already exists: acme-launch-coverage\n");
  auto forced = runCoverage(
      {"init", "--force", "--config",
       home.input("cfg.json", R"({"name": "Acme Launch Coverage", "keywords": ["b"]})")});
  EXPECT_EQ(forced.status, 0);
  EXPECT_EQ(json(slurp(dir + "/tracker.json")).get("keywords"), json(R"(["b"])"));
}

TEST(CoverageInit, RejectsBadConfigurationsAndWritesNothing) {
  CoverageHome home;
  struct Case {
    std::string config;
    std::string message;  // "PATH" stands for the input path
  };
  // The keyword number counts only entries that are not skipped: in ["a", 4, {"keyword": "b"}] the
  // object is reported as keyword 2, and in the first case the object is keyword 1 after the
  // number and the empty string.
  const Case cases[] = {
      {R"({"keywords": []})", "coverage tracker config must include at least one keyword"},
      {R"({"name": "x"})", "coverage tracker config must include at least one keyword"},
      {R"({"keywords": "Lumen"})", "coverage tracker config must include at least one keyword"},
      {R"({"keywords": [3, "", {"means": "five"}]})", "coverage keyword 1 is missing keyword"},
      {R"({"keywords": ["a", 4, {"keyword": "b"}]})", "coverage keyword 2 is missing means"},
      {R"({"keywords": [{"keyword": "  ", "means": "m"}]})",
       "coverage keyword 1 is missing keyword"},
      {R"({"keywords": [{"keyword": "k", "means": null}]})", "coverage keyword 1 is missing means"},
      {R"(["a"])", "PATH must contain a JSON object"},
  };
  for (const Case& c : cases) {
    std::string path = home.input("bad.json", c.config);
    auto result = runCoverage({"init", "bad", "--config", path});
    std::string expected = c.message;
    // Messages about the file itself begin with the input path, which is known only after the file
    // is written.
    if (expected.starts_with("PATH")) expected = path + expected.substr(4);
    EXPECT_EQ(result.status, 1) << c.config;
    EXPECT_EQ(result.err, "[error] " + expected + "\n");
  }
  EXPECT_EQ(runCoverage({"init", "x"}).err,
            "[error] usage: tidewire coverage init [slug] --config tracker.json\n");
  EXPECT_EQ(runCoverage({"init", "--config", home.input("broken.json", "{\"keywords\": [")}).status,
            1);
  // None of the failed inits left a tracker directory behind.
  EXPECT_FALSE(dirExists(home.home() + "/coverage/bad"));
}

TEST(CoverageStatus, ReportsFilesRunsAndStoredCounts) {
  CoverageHome home;
  // "!!!" slugs to "monitor"; a missing tracker exits 1 yet still prints its full status record
  // with zero counts and nothing on standard error.
  auto missing = runCoverage({"status", "!!!"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "");
  std::string dir = home.home() + "/coverage/monitor";
  EXPECT_EQ(
      json(missing.out), json(R"({"slug": "monitor", "name": null, "exists": false,
      "coverage_dir": ")" + dir +
                              R"(", "config_path": ")" + dir + R"(/tracker.json",
      "keyword_count": 0, "run_count": 0, "latest_run_dir": null, "store_path": ")" +
                              home.store() + R"(", "stored_articles": 0, "stored_alerts": 0})"));
  // Even a status look creates the store with its tables.
  EXPECT_TRUE(fileExists(home.store()));
  // The error repeats the argument as typed, not its slug.
  EXPECT_EQ(runCoverage({"open", "Ghost!"}).err, "[error] coverage tracker not found: Ghost!\n");
  EXPECT_EQ(runCoverage({"status"}).err, "[error] usage: tidewire coverage status <slug>\n");
  EXPECT_EQ(runCoverage({"open", "a", "b"}).err, "[error] usage: tidewire coverage open <slug>\n");

  ASSERT_EQ(runCoverage({"init", "launch", "--config", home.input("c.json", kConfig)}).status, 0);
  std::string launch = home.home() + "/coverage/launch";
  EXPECT_EQ(runCoverage({"open", "launch"}).out, launch + "\n");
  // Two dated run directories and a plain file: run_count is 2, so only directories count, and the
  // later name is reported as latest.
  home.dir().write("home/coverage/launch/runs/2026-04-30/report.md", "");
  home.dir().write("home/coverage/launch/runs/2026-05-01/report.md", "");
  home.dir().write("home/coverage/launch/runs/notes.txt", "");
  // "Launch" finds the tracker created as "launch", so lookups go through the slug.
  auto status = runCoverage({"status", "Launch"});
  EXPECT_EQ(status.status, 0);
  Value record = json(status.out);
  EXPECT_EQ(record.get("name").str(), "Acme Launch Coverage");
  EXPECT_EQ(record.get("keyword_count").number(), 2);
  EXPECT_EQ(record.get("run_count").number(), 2);
  EXPECT_EQ(record.get("latest_run_dir").str(), launch + "/runs/2026-05-01");
  // With runs present, open prints the latest run directory instead of the tracker directory.
  EXPECT_EQ(runCoverage({"open", "launch"}).out, launch + "/runs/2026-05-01\n");

  // An unreadable configuration still exists, with no name and no keywords.
  home.dir().write("home/coverage/launch/tracker.json", "not json");
  // Called directly rather than through runCoverage, so no exit status is involved.
  Value broken = coverageStatus("launch");
  EXPECT_TRUE(broken.get("exists").boolean());
  EXPECT_TRUE(broken.get("name").isNull());
  EXPECT_EQ(broken.get("keyword_count").integer(), 0);
}

TEST(CoverageList, ListsConfiguredTrackersBySlug) {
  CoverageHome home;
  EXPECT_EQ(runCoverage({"list"}).out, "[]\n");
  // A directory without tracker.json is not listed.
  home.dir().write("home/coverage/empty/readme.txt", "");
  EXPECT_EQ(runCoverage({"list"}).out, "[]\n");
  home.tracker("zeta");
  home.tracker("alpha");
  // This directory has no tracker.json but is listed, because its name slugs to a tracker that
  // does exist; the list is ordered by slug.
  home.dir().write("home/coverage/Alpha/notes.txt", "");  // slugs to "alpha" as well
  auto list = runCoverage({"list"});
  ASSERT_EQ(list.status, 0);
  Value records = json(list.out);
  ASSERT_EQ(records.array().size(), 3u);
  EXPECT_EQ(records.array()[0].get("slug").str(), "alpha");
  EXPECT_EQ(records.array()[1].get("slug").str(), "alpha");
  EXPECT_EQ(records.array()[2].get("slug").str(), "zeta");
  EXPECT_EQ(runCoverage({"list", "x"}).err, "[error] usage: tidewire coverage list\n");
  // An unknown option exits with status 2, unlike the usage error for an extra word.
  EXPECT_EQ(runCoverage({"list", "--x"}).status, 2);
}

}  // namespace
}  // namespace tidewire
