/*
 * Drives the monitor test and run commands end to end through runMonitorCommand against a
 * MonitorHome, after SetUp creates the acme-robotics monitor from kProfile with init. Each run
 * creates a timestamped directory under runs/ holding commands.log, detector.stderr.log,
 * candidates.json and summary.json. The tests check those files, the JSON printed to out, and the
 * messages on err. The clock stays at 20260501T120000Z, so runs in one instant compete for names.
 * The last test calls monitorRunOptions, monitorDetectorCommand and shouldRunFeedOnly directly to
 * pin down the detector command line and when feeds alone are used.
 */
#include "monitor/monitor_run.hpp"

#include <gtest/gtest.h>

#include "base/sys/files.hpp"
#include "base/sys/paths.hpp"
#include "base/text/strings.hpp"
#include "install/workspace.hpp"
#include "monitor/monitor_workspace.hpp"
#include "monitor_test_util.hpp"
#include "support/http_server.hpp"

namespace tidewire {
namespace {

using testing::json;
using testing::MonitorHome;
using testing::runMonitorCommand;
using testing::slurp;

// x_news is disabled; shouldRunFeedOnly weighs this, as the last test shows.
constexpr const char* kProfile = R"({"company": "Acme Robotics", "topics": ["warehouse robots"],
  "competitors": ["Initech"], "x_news": {"enabled": false}})";

class MonitorRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // init must succeed for every test; the company name slugifies to acme-robotics, matching
    // dir_.
    ASSERT_EQ(runMonitorCommand({"init", "--profile", home_.profile(kProfile)}).status, 0);
  }
  MonitorHome home_;
  const std::string dir_ = home_.home() + "/monitors/acme-robotics";
};

TEST_F(MonitorRunTest, MockTestRunLeavesTheFirstArtifactsAndTheirSummary) {
  auto result = runMonitorCommand({"test", "Acme Robotics", "--mock", "--limit", "5"});
  ASSERT_EQ(result.status, 0) << result.err;
  std::string run = dir_ + "/runs/20260501T120000Z";
  // slug echoes the argument as given, while run_dir and the other paths use the slugged
  // directory.
  EXPECT_EQ(json(result.out),
            json(R"({"slug": "Acme Robotics", "mock": true, "test": true,
      "feed_only": false, "run_dir": ")" +
                 run + R"(", "candidates": ")" + run + R"(/candidates.json", "summary": ")" + run +
                 R"(/summary.json", "report_target": ")" + run + R"(/run.md", "brief_path": ")" +
                 dir_ + R"(/brief.md", "brief_present": true})"));
  // Test mode runs at --depth quick with the given --limit, and a mock run adds only --mock, where
  // live runs add --major-feeds --save --new-only.
  EXPECT_EQ(slurp(run + "/commands.log"),
            "tidewire detector run --profile " + dir_ +
                "/profile.json --monitor-name Acme Robotics --depth quick --limit 5 --mock\n");
  EXPECT_EQ(slurp(run + "/detector.stderr.log"), "");

  Value candidates = json(slurp(run + "/candidates.json"));
  EXPECT_EQ(candidates.get("monitor").get("name").str(), "Acme Robotics");
  // --limit 5 caps the number of signals kept.
  EXPECT_LE(candidates.get("signals").array().size(), 5u);
  EXPECT_TRUE(candidates.get("debug").get("all_scored_signals").isArray());

  Value summary = json(slurp(run + "/summary.json"));
  const Value& artifacts = summary.get("artifacts");
  // summary.json records each artifact's existence and size; this run produces no
  // coarse_relevance_decisions.
  for (const char* present : {"candidates", "detector_summary", "commands", "detector_stderr"}) {
    EXPECT_TRUE(artifacts.get(present).get("exists").boolean()) << present;
  }
  EXPECT_GT(artifacts.get("detector_summary").get("bytes").number(), 0);
  EXPECT_FALSE(artifacts.get("coarse_relevance_decisions").get("exists").boolean());
  // The first pipeline step is done, and the next is still pending.
  EXPECT_EQ(summary.get("pipeline").array()[0].get("status").str(), "done");
  EXPECT_EQ(summary.get("pipeline").array()[1].get("status").str(), "pending");
  EXPECT_EQ(monitorStatus("acme-robotics").get("run_count").integer(), 1);
}

TEST_F(MonitorRunTest, RunsInOneSecondGetDistinctDirectories) {
  ASSERT_EQ(runMonitorCommand({"test", "acme-robotics"}).status, 0);
  auto second = runMonitorCommand({"run", "--mock", "acme-robotics"});
  ASSERT_EQ(second.status, 0) << second.err;
  Value result = json(second.out);
  // A second run in the same second gets a fractional-second name instead of reusing the first
  // directory.
  EXPECT_EQ(result.get("run_dir").str(), dir_ + "/runs/20260501T120000.250000000Z");
  EXPECT_FALSE(result.get("test").boolean());
  EXPECT_TRUE(result.get("mock").boolean());
  // Directories are created exclusively: a third run on a clock frozen in
  // that instant finds both names taken instead of sharing a directory.
  auto third = runMonitorCommand({"test", "acme-robotics"});
  EXPECT_EQ(third.status, 1);
  EXPECT_EQ(third.err, "[error] mkdir " + dir_ + "/runs/20260501T120000.250000000Z: File exists\n");
  // "." sorts before "Z": the first run of the second stays the latest.
  EXPECT_EQ(monitorStatus("acme-robotics").get("latest_run_dir").str(),
            dir_ + "/runs/20260501T120000Z");
}

TEST_F(MonitorRunTest, LiveRunWithoutCredentialsFallsBackToFeeds) {
  std::string feed = home_.dir().write("feed.xml", R"(<rss version="2.0"><channel><title>W</title>
<item><title>Warehouse robots reach every mid-size retailer</title>
<link>https://news.example.test/robots</link><pubDate>Fri, 01 May 2026 11:00:00 GMT</pubDate>
</item></channel></rss>)");
  // TIDEWIRE_MAJOR_FEEDS names a local RSS file, so the feed-only run needs no network.
  home_.system().setEnv("TIDEWIRE_MAJOR_FEEDS", feed);
  auto result = runMonitorCommand({"run", "Acme Robotics"});
  ASSERT_EQ(result.status, 0) << result.err;
  Value object = json(result.out);
  EXPECT_TRUE(object.get("feed_only").boolean());
  EXPECT_FALSE(object.get("mock").boolean());
  // Live runs use --limit 20 and add --feed-only ahead of --major-feeds --save --new-only.
  EXPECT_TRUE(slurp(std::string(object.get("run_dir").str()) + "/commands.log")
                  .ends_with(" --limit 20 --feed-only --major-feeds --save --new-only\n"));
  // --save writes the results into the home's store/monitor.db.
  EXPECT_TRUE(fileExists(home_.dir().file("store/monitor.db")));
}

TEST_F(MonitorRunTest, LiveRunsWarnAboutFailingSourcesBesideAnUnchangedResult) {
  testing::LoopbackServer server;
  testing::TestResponse refused;
  refused.status = 401;
  refused.body = "bad key";
  // Every path answers 401, so both feeds fail.
  server.reply("GET", "*", refused);
  server.start();
  home_.system().setEnv("TIDEWIRE_MAJOR_FEEDS", server.url("/a.xml") + "," + server.url("/b.xml"));
  const std::vector<std::string> commands[] = {{"run", "acme-robotics"},
                                               {"test", "acme-robotics", "--live"}};
  for (const auto& command : commands) {
    SCOPED_TRACE(command.front());
    auto result = runMonitorCommand(command);
    ASSERT_EQ(result.status, 0) << result.err;
    Value object = json(result.out);
    EXPECT_TRUE(object.get("feed_only").boolean());
    // Both run and test --live take the feed-only path; only the test command sets test.
    EXPECT_EQ(object.get("test").boolean(), command.front() == "test");
    std::string run(object.get("run_dir").str());
    // Failing sources are not detector errors: the stderr log stays empty and the status is 0.
    EXPECT_EQ(slurp(run + "/detector.stderr.log"), "");
    Value candidates = json(slurp(run + "/candidates.json"));
    // source_errors records each failing feed URL under its source name.
    EXPECT_TRUE(candidates.get("source_errors")
                    .get("major_news_feed")
                    .get(server.url("/b.xml"))
                    .isString());

    std::vector<std::string> lines = split(result.err, "\n");
    // Four pieces: one warning per feed, the summary, and the empty remainder after the final
    // newline.
    ASSERT_EQ(lines.size(), 4u) << result.err;
    for (int i = 0; i < 2; ++i) {
      std::string feed = server.url(i == 0 ? "/a.xml" : "/b.xml");
      EXPECT_TRUE(lines[i].starts_with("[warn] " + feed + " failed for \"major_news_feed\": "))
          << lines[i];
      EXPECT_NE(lines[i].find("401"), std::string::npos) << lines[i];
    }
    EXPECT_EQ(lines[2], "[warn] nothing was collected: every source failed");
    EXPECT_EQ(lines[3], "");
  }
}

TEST_F(MonitorRunTest, FailedDetectorRunKeepsItsErrorBesideTheCommandLine) {
  // A store path below a plain file cannot be created.
  home_.dir().write("blocker", "");
  // The store path lies below a regular file, so the store cannot be created and the detector
  // fails.
  home_.system().setEnv("TIDEWIRE_STORE", home_.dir().file("blocker/monitor.db"));
  auto result = runMonitorCommand({"test", "acme-robotics", "--mock"});
  EXPECT_EQ(result.status, 1);
  ASSERT_TRUE(result.err.starts_with("[error] ")) << result.err;
  std::string run = dir_ + "/runs/20260501T120000Z";
  // substr(8) drops the 8-character "[error] " prefix; the log holds the bare message.
  EXPECT_EQ(slurp(run + "/detector.stderr.log"), result.err.substr(8));
  // commands.log exists even though the detector failed, while candidates and summary are never
  // written.
  EXPECT_TRUE(fileExists(run + "/commands.log"));
  EXPECT_FALSE(fileExists(run + "/candidates.json"));
  EXPECT_FALSE(fileExists(run + "/summary.json"));
}

TEST_F(MonitorRunTest, UsageAndModeErrors) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {{"test"}, 1, "[error] usage: tidewire monitor test <slug> --mock|--live\n"},
      {{"test", "a", "b"}, 1, "[error] usage: tidewire monitor test <slug> --mock|--live\n"},
      {{"test", "acme-robotics", "--mock", "--live"},
       1,
       "[error] choose only one of --mock or --live\n"},
      {{"run"}, 1, "[error] usage: tidewire monitor run <slug>\n"},
      {{"run", "ghost", "--mock"}, 1, "[error] monitor profile not found: ghost\n"},
  };
  for (const Case& c : cases) {
    auto result = runMonitorCommand(c.args);
    EXPECT_EQ(result.status, c.status) << c.err;
    EXPECT_EQ(result.err, c.err);
  }
  // --live on run and a non-numeric --limit both exit with status 2, unlike the usage errors' 1.
  EXPECT_EQ(runMonitorCommand({"run", "acme-robotics", "--live"}).status, 2);
  EXPECT_EQ(runMonitorCommand({"test", "acme-robotics", "--limit", "x"}).status, 2);
  // None of these failures left a runs directory behind.
  EXPECT_FALSE(dirExists(dir_ + "/runs"));
}

TEST(MonitorRunOptions, CommandLineAndFeedOnlyDecision) {
  MonitorHome home;
  detectorOptions live = monitorRunOptions("Acme", false, 20);
  // Live options turn on major feeds, saving, new-only, and all-scored debug output.
  EXPECT_TRUE(live.MajorFeeds && live.Save && live.NewOnly && live.IncludeAllScored);
  EXPECT_FALSE(live.Mock);
  EXPECT_EQ(live.MonitorName, "Acme");
  EXPECT_EQ(monitorDetectorCommand("Acme", live),
            "tidewire detector run --profile " + home.home() +
                "/monitors/acme/profile.json --monitor-name Acme --depth quick --limit 20 "
                "--major-feeds --save --new-only");

  monitorProfile profile;
  profile.XNews = json(R"({"enabled": false})");
  // With x_news off and no API key in the environment, a live run goes feed-only.
  EXPECT_TRUE(shouldRunFeedOnly(profile, live));
  detectorOptions mock = monitorRunOptions("Acme", true, 20);
  EXPECT_FALSE(shouldRunFeedOnly(profile, mock));  // no feeds to fall back on
  profile.FeedURLs = {"https://feeds.example.test/a.xml"};
  // Once the profile has feed URLs, a mock run also goes feed-only.
  EXPECT_TRUE(shouldRunFeedOnly(profile, mock));
  home.system().setEnv("CORVANTIS_API_KEY", "k");
  // Setting CORVANTIS_API_KEY stops live runs from going feed-only.
  EXPECT_FALSE(shouldRunFeedOnly(profile, live));
}

}  // namespace
}  // namespace tidewire
