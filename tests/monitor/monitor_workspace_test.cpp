/*
 * Runs the monitor dispatcher and the `init`, `status` and `open` subcommands inside a scoped fake
 * home. `init` reads a profile file and takes its slug from a positional name or the profile's
 * company. It saves a key-sorted copy of the profile plus a brief template, and refuses to replace
 * an existing monitor unless `--force` is given. `status` and `open` inspect the monitor directory
 * and its timestamped run directories. Several tests assert that failing commands leave the home
 * directory uncreated.
 */
#include "monitor/monitor_workspace.hpp"

#include <gtest/gtest.h>

#include "base/sys/files.hpp"
#include "base/sys/paths.hpp"
#include "install/workspace.hpp"
#include "monitor_test_util.hpp"

namespace tidewire {
namespace {

using testing::json;
using testing::MonitorHome;
using testing::runMonitorCommand;
using testing::slurp;

TEST(MonitorCommand, SelectsSubCommandsAndReportsTheRest) {
  MonitorHome home;
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Every row fails with status 1 and empty stdout; subcommand names are case-sensitive, and
  // `--help` is treated as an unknown command.
  const Case cases[] = {
      {{}, "[error] usage: tidewire monitor init|test|run|schedule|status|open|brief\n"},
      {{"Init"}, "[error] unknown monitor command: Init\n"},
      {{"--help"}, "[error] unknown monitor command: --help\n"},
      {{"schedule", "acme"}, "[error] monitor profile not found: acme\n"},
      {{"brief", "acme"}, "[error] monitor not found: acme\n"},
      {{"status"}, "[error] usage: tidewire monitor status <slug>\n"},
      {{"open", "a", "b"}, "[error] usage: tidewire monitor open <slug>\n"},
      {{"init", "acme"}, "[error] usage: tidewire monitor init [slug] --profile profile.json\n"},
  };
  for (const Case& c : cases) {
    auto result = runMonitorCommand(c.args);
    EXPECT_EQ(result.status, 1) << c.err;
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, "");
  }
  // Because none of these calls succeeds, the tidewire home must never have been created.
  EXPECT_FALSE(dirExists(home.home()));
}

TEST(MonitorInit, SlugsFromNameOrCompanyAndSavesANormalisedCopy) {
  MonitorHome home;
  // Keys are deliberately out of order, nested, and include a number with a trailing zero, to
  // exercise normalisation.
  std::string profile = home.profile(
      R"({"company": "Acme Robotics, Inc.", "zeta": 1.50, "alpha": {"b": 1, "a": 2}})");
  auto result = runMonitorCommand({"init", "--profile", profile});
  ASSERT_EQ(result.status, 0) << result.err;
  // The slug comes from the company: lowercased, punctuation dropped, spaces joined by hyphens, so
  // "Acme Robotics, Inc." becomes acme-robotics-inc.
  std::string dir = home.home() + "/monitors/acme-robotics-inc";
  EXPECT_EQ(json(result.out), json(R"({"slug": "acme-robotics-inc", "monitor_dir": ")" + dir +
                                   R"(", "profile_path": ")" + dir + R"(/profile.json",
      "brief_path": ")" + dir + R"(/brief.md"})"));
  // The saved copy sorts keys at every depth, indents by two spaces, prints 1.50 as 1.5 and ends
  // with a newline.
  EXPECT_EQ(slurp(dir + "/profile.json"),
            "{\n  \"alpha\": {\n    \"a\": 2,\n    \"b\": 1\n  },\n  \"company\": \"Acme Robotics, "
            "Inc.\",\n  \"zeta\": 1.5\n}\n");
  std::string brief = slurp(dir + "/brief.md");
  // The brief title uses the company name as given, followed by an em dash.
  EXPECT_TRUE(
      brief.starts_with("# Acme Robotics, Inc. \u2014 Brief\n\nThis file is the source of "
                        "truth for what Acme Robotics, Inc. will and won't pitch"))
      << brief;
  EXPECT_TRUE(brief.ends_with("when you reject something, it lands here. -->\n"));

  // A positional name wins over the company and is slugged; flags may follow it.
  auto named = runMonitorCommand({"init", "  My_Brand  ", "--profile", profile});
  // The positional name is trimmed, lowercased and has its underscore replaced, so "  My_Brand  "
  // becomes my-brand.
  EXPECT_EQ(json(named.out).get("slug").str(), "my-brand");
  auto anonymous = runMonitorCommand({"init", "--profile", home.profile("{}")});
  // With neither a name nor a company, the slug falls back to "monitor", and the brief says "This
  // client".
  EXPECT_EQ(json(anonymous.out).get("slug").str(), "monitor");
  EXPECT_TRUE(slurp(home.home() + "/monitors/monitor/brief.md")
                  .starts_with("# This client \u2014 Brief\n"));
}

TEST(MonitorInit, RefusesToOverwriteWithoutForceAndNeverReplacesTheBrief) {
  MonitorHome home;
  std::string profile = home.profile(R"({"company": "Acme"})");
  ASSERT_EQ(runMonitorCommand({"init", "--profile", profile}).status, 0);
  // This simulates a user editing the brief after init.
  ASSERT_TRUE(writeFileAtomic(monitorBriefPath("acme"), "edited\n"));

  // This writes to the same in/profile.json path held in `profile`, so the next init reads the new
  // content.
  home.profile(R"({"company": "Acme", "topics": ["robots"]})");
  auto again = runMonitorCommand({"init", "--profile", profile});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "[error] monitor already exists: acme\n");
  // The refused init leaves the saved profile exactly as it was.
  EXPECT_EQ(slurp(monitorProfilePath("acme")), "{\n  \"company\": \"Acme\"\n}\n");

  auto forced = runMonitorCommand({"init", "--force", "--profile", profile});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_NE(slurp(monitorProfilePath("acme")).find("robots"), std::string::npos);
  // `--force` replaces the profile but keeps the edited brief.
  EXPECT_EQ(slurp(monitorBriefPath("acme")), "edited\n");
}

TEST(MonitorInit, BadProfilesFailWithoutWritingAnything) {
  MonitorHome home;
  struct Case {
    std::string content;
    std::string errStart;
  };
  // Each row is profile content plus a fragment of the expected error; truncated JSON gets an
  // empty fragment, so its parse message is not pinned.
  const Case cases[] = {
      {"[1, 2]", " must contain a JSON object"},
      {"{\"company\": ", ""},
      {"\"text\"", " must contain a JSON object"},
  };
  for (const Case& c : cases) {
    std::string path = home.profile(c.content);
    auto result = runMonitorCommand({"init", "--profile", path});
    EXPECT_EQ(result.status, 1) << c.content;
    // Every content error starts with the profile path.
    EXPECT_TRUE(result.err.starts_with("[error] " + path)) << result.err;
    EXPECT_NE(result.err.find(c.errStart), std::string::npos) << result.err;
  }
  auto missing = runMonitorCommand({"init", "--profile", home.dir().file("nope.json")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(missing.err.starts_with("[error] open ")) << missing.err;
  // `--profile` with no value is a flag-parse failure, so it exits 2.
  EXPECT_EQ(runMonitorCommand({"init", "--profile"}).status, 2);
  // None of these failures creates the home.
  EXPECT_FALSE(dirExists(home.home()));
}

TEST(MonitorStatus, DescribesFilesRunsAndTheLatestReport) {
  MonitorHome home;
  // A missing monitor exits 1 but still prints its JSON record to stdout, with nothing on stderr.
  auto missing = runMonitorCommand({"status", "Acme Robotics"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "");
  // The directory uses the slugged name, while the record's slug field keeps the input unchanged.
  std::string dir = home.home() + "/monitors/acme-robotics";
  EXPECT_EQ(json(missing.out), json(R"({"slug": "Acme Robotics", "exists": false,
      "monitor_dir": ")" + dir + R"(", "profile_path": ")" +
                                    dir + R"(/profile.json",
      "brief_path": ")" + dir + R"(/brief.md", "brief_present": false, "schedule_path": null,
      "schedule_json_path": null, "run_count": 0, "latest_run_dir": null,
      "latest_report_path": null})"));
  // Asking for status does not create the monitor directory.
  EXPECT_FALSE(dirExists(dir));
  auto openMissing = runMonitorCommand({"open", "Acme Robotics"});
  EXPECT_EQ(openMissing.err, "[error] monitor not found: Acme Robotics\n");

  ASSERT_EQ(runMonitorCommand({"init", "acme-robotics", "--profile", home.profile("{}")}).status,
            0);
  // Two run directories, one holding only candidates.json, plus a stray file and only a
  // schedule.json, without its Markdown companion.
  home.dir().write("home/monitors/acme-robotics/runs/20260501T120000Z/run.md", "# old\n");
  home.dir().write("home/monitors/acme-robotics/runs/20260502T120000Z/candidates.json", "{}");
  home.dir().write("home/monitors/acme-robotics/runs/stray.txt", "");
  home.dir().write("home/monitors/acme-robotics/schedule.json", "{}");
  Value status = monitorStatus("Acme Robotics");
  EXPECT_EQ(status.get("slug").str(), "Acme Robotics");
  EXPECT_TRUE(status.get("exists").boolean());
  EXPECT_TRUE(status.get("brief_present").boolean());
  // Only the two directories count as runs; the stray file is ignored.
  EXPECT_EQ(status.get("run_count").integer(), 2);
  // The later timestamped run is reported as the latest.
  EXPECT_EQ(status.get("latest_run_dir").str(), dir + "/runs/20260502T120000Z");
  // The latest run has no run.md, so the report is null; the lookup does not fall back to the
  // older run's report.
  EXPECT_TRUE(status.get("latest_report_path").isNull());
  // The Markdown schedule path is null because only schedule.json exists.
  EXPECT_TRUE(status.get("schedule_path").isNull());
  EXPECT_EQ(status.get("schedule_json_path").str(), dir + "/schedule.json");
  // Without a report in the latest run, open names the monitor directory.
  EXPECT_EQ(runMonitorCommand({"open", "acme-robotics"}).out, dir + "\n");

  home.dir().write("home/monitors/acme-robotics/runs/20260502T120000Z/run.md", "# new\n");
  // Once the latest run has a run.md, open prints its path, looking the monitor up by the
  // unslugged name.
  EXPECT_EQ(runMonitorCommand({"open", "Acme Robotics"}).out,
            dir + "/runs/20260502T120000Z/run.md\n");
  // status and open parse no flags: a lone flag-like word is a name.
  EXPECT_EQ(json(runMonitorCommand({"status", "--json"}).out).get("slug").str(), "--json");
}

}  // namespace
}  // namespace tidewire
