/*
 * Exercises detectorRun end to end under a fixed clock and a fresh temporary store. It covers mock
 * runs checked against a golden document and field by field, runs that must fail before writing
 * anything, saved runs with new-only filtering, debug and scored-file outputs, and live runs
 * against local HTTP servers that fail, stall or answer. The run and runError helpers turn the
 * status and printed JSON into test results. Tests that swap the feed reader or cap HTTP timeouts
 * reset those hooks right after their run, so later tests see the defaults again.
 */
#include "detector/detector_run.hpp"

#include <gtest/gtest.h>

#include <new>
#include <sstream>
#include <stdexcept>

#include "base/auth/secrets.hpp"
#include "base/json/json.hpp"
#include "detector/sqlite_store.hpp"
#include "sources/feeds.hpp"
#include "sources/http.hpp"
#include "support/http_server.hpp"
#include "support/test_support.hpp"
#include "support/build_paths.hpp"

namespace tidewire {
namespace {

using testing::ScopedSystem;
using testing::TempDir;

/// A run environment: fixed clock, a temporary home and store, no credentials.
class DetectorRunTest : public ::testing::Test {
 protected:
  // The store path lies under dir_, so each test starts with an empty store; SavedRunsAndNewOnly
  // relies on run ids starting at 1.
  DetectorRunTest() {
    system_.setNow("2026-05-01T12:00:00.25Z");
    system_.setEnv("TIDEWIRE_STORE", dir_.file("store/monitor.db"));
    // The no-credentials error case below expects the run to find no keys, so nothing outside what
    // a test sets may reach the run.
    system_.setEnv("TIDEWIRE_IGNORE_DOTENV", "1");
  }

  /// Runs the pipeline; fails the test when it errors.
  Value run(const detectorOptions& opts) {
    // A failed status and unparsable output are both recorded as failures without stopping the
    // test. Unparsable output returns an empty Value, so the caller's checks fail on missing
    // fields.
    std::ostringstream out;
    auto status = detectorRun(out, opts);
    EXPECT_TRUE(status) << (status ? "" : status.error().message);
    auto parsed = parseJSON(out.str());
    EXPECT_TRUE(parsed) << out.str();
    return parsed ? *parsed : Value();
  }

  // Counterpart of run for runs that must fail. It checks that the stream stayed empty and returns
  // the error message, or an empty string when the run succeeded unexpectedly.
  std::string runError(const detectorOptions& opts) {
    std::ostringstream out;
    auto status = detectorRun(out, opts);
    EXPECT_FALSE(status);
    EXPECT_EQ(out.str(), "") << "a failed run must write nothing";
    return status ? "" : status.error().message;
  }

  // Options for a mock run of one query; every other field keeps its default.
  static detectorOptions mockQuery(const std::string& query) {
    detectorOptions opts;
    opts.Query = {query};
    opts.Mock = true;
    return opts;
  }

  ScopedSystem system_;
  TempDir dir_;
};

// Compares raw text, so any change in key order, number formatting or whitespace fails this test
// until the golden file in the test data directory is updated to match.
TEST_F(DetectorRunTest, MockRunMatchesGoldenDocument) {
  std::ostringstream out;
  ASSERT_TRUE(detectorRun(out, mockQuery("acme data breach")));
  std::string golden = testing::slurp(std::string(testing::testDataDir()) + "/detector/mock_run.json");
  EXPECT_EQ(out.str(), golden);
}

// With mock on and default sources, the query yields one news_search item and one x item. Save is
// off, so the store fields are null and saved is false. The debug block is absent because
// IncludeAllScored is off.
TEST_F(DetectorRunTest, MockRunCollectsNewsAndXFixtures) {
  Value doc = run(mockQuery("acme data breach"));
  const Value& counts = doc.get("diagnostics").get("evidence_by_source");
  EXPECT_EQ(counts.get("news_search").number(), 1);
  EXPECT_EQ(counts.get("x").number(), 1);
  EXPECT_TRUE(doc.get("monitor").get("mock").boolean());
  EXPECT_EQ(toJSONCompact(doc.get("source_errors")), "{}\n");
  EXPECT_EQ(toJSONCompact(doc.get("store")), "{\"path\":null,\"run_id\":null,\"saved\":false}\n");
  EXPECT_FALSE(doc.object().contains("debug"));
}

// Reddit has no mock fixture and NoXNews removes X news, so nothing is collected. With no signals
// the field is null rather than an empty array, and a source that returns nothing records no
// error.
TEST_F(DetectorRunTest, SourcesWithoutMockFixturesCollectNothing) {
  detectorOptions opts = mockQuery("acme");
  opts.Sources = "reddit";
  opts.NoXNews = true;
  Value doc = run(opts);
  EXPECT_TRUE(doc.get("signals").isNull());
  EXPECT_EQ(toJSONCompact(doc.get("source_errors")), "{}\n");
  EXPECT_EQ(doc.get("diagnostics").get("total_scored_signals").number(), 0);
}

TEST_F(DetectorRunTest, RunEndingErrors) {
  // FeedOnly with no query, topic, feed or profile leaves nothing to search, so the run stops with
  // this message.
  detectorOptions feedOnly;
  feedOnly.FeedOnly = true;
  EXPECT_EQ(runError(feedOnly),
            "Provide a query, --topic, --major-feeds, --feed-url, or --profile with "
            "topics/competitors.");

  // A live query with no credentials and no feeds has no usable source.
  detectorOptions live;
  live.Query = {"acme"};
  EXPECT_EQ(runError(live),
            "No requested sources are available. Configure CORVANTIS_API_KEY or X_BEARER_TOKEN, "
            "choose RSS/public sources, or rerun with --mock.");

  // Source names are validated before collection, even in mock mode.
  detectorOptions badSource = mockQuery("acme");
  badSource.Sources = "carrier-pigeon";
  EXPECT_EQ(runError(badSource), "unsupported source for v0: carrier-pigeon");

  // A profile that is not valid JSON fails the run; only a non-empty message is required.
  detectorOptions badProfile = mockQuery("acme");
  badProfile.ProfilePath = dir_.write("broken.json", "{not json");
  EXPECT_NE(runError(badProfile), "");
}

// The first saved run gets id 1 and reports the path taken from TIDEWIRE_STORE.
TEST_F(DetectorRunTest, SavedRunsAndNewOnly) {
  detectorOptions opts = mockQuery("acme data breach");
  opts.Save = true;
  Value first = run(opts);
  EXPECT_EQ(first.get("store").get("run_id").number(), 1);
  EXPECT_EQ(first.get("store").get("path").str(), dir_.file("store/monitor.db"));

  // NewOnly drops what the first saved run already stored, so the identical second run emits
  // nothing, yet it is still saved as run 2.
  opts.NewOnly = true;
  Value second = run(opts);
  EXPECT_TRUE(second.get("signals").isNull());
  EXPECT_EQ(second.get("diagnostics").get("total_scored_signals").number(), 0);
  EXPECT_EQ(second.get("store").get("run_id").number(), 2);

  // recentRuns finds the store through the same environment; both runs are listed, including the
  // empty one.
  auto recent = recentRuns(10, "");
  ASSERT_TRUE(recent) << recent.error().message;
  ASSERT_TRUE(recent->isArray());
  EXPECT_EQ(recent->array().size(), 2u);
}

// Limit 1 keeps one of the two mock signals. IncludeAllScored must leave the emitted list
// unchanged and only add a debug block with every scored signal and the ids cut by the limit.
TEST_F(DetectorRunTest, IncludeAllScoredKeepsTheEmittedQueue) {
  detectorOptions opts = mockQuery("acme data breach");
  opts.Limit = 1;
  Value plain = run(opts);
  opts.IncludeAllScored = true;
  Value debugged = run(opts);
  EXPECT_EQ(plain.get("signals"), debugged.get("signals"));
  const Value& debug = debugged.get("debug");
  EXPECT_TRUE(debug.get("include_all_scored").boolean());
  ASSERT_EQ(debug.get("all_scored_signals").array().size(), 2u);
  ASSERT_EQ(debug.get("dropped_signal_ids").array().size(), 1u);
  // The dropped id matches the second scored entry, so the list keeps the emitted signal ahead of
  // the one cut by the limit.
  EXPECT_EQ(debug.get("dropped_signal_ids").array()[0],
            debug.get("all_scored_signals").array()[1].get("id"));
}

// The scored file holds both scored signals despite Limit 1 and shares generated_at and the
// monitor block with the printed document. Its missing parent directories are created by the run.
TEST_F(DetectorRunTest, ScoredOutputCreatesItsDirectory) {
  detectorOptions opts = mockQuery("acme data breach");
  opts.Limit = 1;
  opts.ScoredOutput = dir_.file("nested/deeper/scored.json");
  Value doc = run(opts);
  auto scored = readJSONMap(opts.ScoredOutput);
  ASSERT_TRUE(scored) << scored.error().message;
  EXPECT_EQ(scored->get("version").number(), 1);
  EXPECT_EQ(scored->get("signals").array().size(), 2u);
  EXPECT_EQ(scored->get("generated_at"), doc.get("monitor").get("generated_at"));
  EXPECT_EQ(scored->get("monitor"), doc.get("monitor"));
}

// Any non-blank LaneCaps switches selection to lane_caps and reports the parsed caps. A string of
// spaces counts as unset, so selection falls back to mechanical_floor and lane_caps is null.
TEST_F(DetectorRunTest, LaneCapsSwitchSelectionMode) {
  detectorOptions opts = mockQuery("acme data breach");
  opts.LaneCaps = "x_posts=1";
  Value capped = run(opts);
  EXPECT_EQ(capped.get("diagnostics").get("selection").get("mode").str(), "lane_caps");
  EXPECT_TRUE(capped.get("diagnostics").get("lane_caps").isObject());
  opts.LaneCaps = "  ";
  Value floor = run(opts);
  EXPECT_EQ(floor.get("diagnostics").get("selection").get("mode").str(), "mechanical_floor");
  EXPECT_TRUE(floor.get("diagnostics").get("lane_caps").isNull());
}

// There is no query: the profile supplies the company and an X trends location, and MajorFeeds
// adds the mock feed set. sources_used lists x_trends before major_feed, and the mock feeds give
// two items.
TEST_F(DetectorRunTest, MockFeedsAndTrends) {
  std::string profile = dir_.write(
      "profile.json", R"({"company": "Acme", "x_trends": {"mode": "Location", "woeids": [1]}})");
  detectorOptions opts;
  opts.Mock = true;
  opts.ProfilePath = profile;
  opts.MajorFeeds = true;
  Value doc = run(opts);
  const Value& monitor = doc.get("monitor");
  EXPECT_EQ(toJSONCompact(monitor.get("sources_used")), "[\"x_trends\",\"major_feed\"]\n");
  const Value& counts = doc.get("diagnostics").get("evidence_by_source");
  EXPECT_EQ(counts.get("major_feed").number(), 2);
  EXPECT_EQ(counts.get("x_trends").number(), 1);
}

/// A live run: the news-search stand-in fails while a local feed works.
TEST_F(DetectorRunTest, FailingSourceIsRecordedAndOthersStillEmit) {
  // Every POST and GET returns a 500 HTML page, so the news search fails while the feed, read from
  // a local file, still works.
  testing::LoopbackServer server;
  server.reply("POST", "*", {500, "<html>upstream exploded</html>", "text/html", {}});
  server.reply("GET", "*", {500, "<html>upstream exploded</html>", "text/html", {}});
  server.start();
  system_.setEnv("CORVANTIS_API_KEY", "test-key");
  // The base URL sends news-search requests to the local server, and the key makes that source
  // available.
  system_.setEnv("CORVANTIS_API_BASE", server.url());
  std::string feed = dir_.write("feed.xml", R"(<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0"><channel><title>Local Wire</title>
<item><title>Acme recalls routers after security flaw</title>
<link>https://wire.example.org/acme-recall</link>
<description>Acme is recalling routers after researchers found a flaw.</description>
<pubDate>Fri, 01 May 2026 10:00:00 GMT</pubDate></item>
</channel></rss>)");
  detectorOptions opts;
  opts.Query = {"acme routers"};
  opts.Sources = "news_search";
  opts.NoXNews = true;
  opts.FeedURLs = {feed};
  Value doc = run(opts);
  // Source errors are keyed by query, then by source name. The message must carry the HTTP status,
  // the source status reads error, and the feed item is still scored.
  const Value& errors = doc.get("source_errors").get("acme routers");
  EXPECT_NE(stringValue(errors.get("news_search")).find("HTTP 500"), std::string::npos)
      << toJSON(doc.get("source_errors"));
  EXPECT_EQ(doc.get("diagnostics").get("source_status").get("news_search").get("status").str(),
            "error");
  EXPECT_EQ(doc.get("diagnostics").get("evidence_by_source").get("major_feed").number(), 1);
  EXPECT_EQ(doc.get("diagnostics").get("total_scored_signals").number(), 1);
}

/// A live run end to end: the news-search stand-in and a feed host both answer.
TEST_F(DetectorRunTest, LiveRunCollectsNewsSearchAndHttpFeed) {
  testing::LoopbackServer server;
  // Only these two paths answer, so the news search must POST to /v1/news/search under the base
  // URL.
  server.reply("POST", "/v1/news/search",
               {200,
                R"({"results": [{"title": "Acme routers recalled after security flaw",
                   "url": "https://paper.example.com/acme-routers", "snippet": "Acme recalls routers.",
                   "source": "Example Paper", "date": "2026-05-01T09:00:00Z"}]})",
                "application/json",
                {}});
  server.reply("GET", "/feed.xml",
               {200,
                R"(<?xml version="1.0"?><rss version="2.0"><channel><title>Wire</title>
<item><title>Chipmakers report record quarter</title><link>https://wire.example.org/chips</link>
<description>Record &amp; rising.</description><pubDate>Fri, 01 May 2026 08:00:00 GMT</pubDate></item>
</channel></rss>)",
                "application/rss+xml",
                {}});
  server.start();
  system_.setEnv("CORVANTIS_API_KEY", "test-key");
  system_.setEnv("CORVANTIS_API_BASE", server.url());
  detectorOptions opts;
  opts.Query = {"acme routers"};
  // The feed comes from the same server, so the run makes exactly two requests.
  opts.FeedURLs = {server.url("/feed.xml")};
  Value doc = run(opts);
  EXPECT_EQ(toJSONCompact(doc.get("source_errors")), "{}\n");
  const Value& counts = doc.get("diagnostics").get("evidence_by_source");
  EXPECT_EQ(counts.get("news_search").number(), 1);
  EXPECT_EQ(counts.get("major_feed").number(), 1);
  const Value& status = doc.get("diagnostics").get("source_status");
  EXPECT_EQ(status.get("news_search").get("status").str(), "used");
  EXPECT_EQ(status.get("major_feed").get("status").str(), "used");
  // Only news search is usable without an X token.
  EXPECT_EQ(toJSONCompact(doc.get("monitor").get("sources_used")),
            "[\"news_search\",\"major_feed\"]\n");
  // The requests run concurrently, so they may arrive in either order.
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  const auto& search = requests[0].method == "POST" ? requests[0] : requests[1];
  // The key travels as a bearer token, and the query travels as the q field of the JSON body.
  EXPECT_EQ(search.header("authorization"), "Bearer test-key");
  EXPECT_EQ(parseJSON(search.body)->get("q").str(), "acme routers");
}

/// A source that accepts the connection and never answers times out; the
/// timeout is that source's error and the feed still emits.
TEST_F(DetectorRunTest, SourceTimeoutIsRecordedAndTheRunGoesOn) {
  testing::SilentServer silent;
  // A 300 ms cap makes the stalled request fail quickly. Passing nullopt right after the run
  // restores the default before any check runs.
  capHttpTimeoutsForTesting(std::chrono::milliseconds(300));
  system_.setEnv("CORVANTIS_API_KEY", "test-key");
  system_.setEnv("CORVANTIS_API_BASE", silent.url());
  detectorOptions opts;
  opts.Query = {"acme routers"};
  opts.FeedURLs = {dir_.write("feed.xml", R"(<rss version="2.0"><channel><title>W</title>
<item><title>Acme routers recalled</title><link>https://wire.example.org/a</link>
<pubDate>Fri, 01 May 2026 10:00:00 GMT</pubDate></item></channel></rss>)")};
  Value doc = run(opts);
  capHttpTimeoutsForTesting(std::nullopt);
  // Only a non-empty error is required; the exact timeout wording is not pinned.
  std::string error = stringValue(doc.get("source_errors").get("acme routers").get("news_search"));
  EXPECT_FALSE(error.empty()) << toJSON(doc.get("source_errors"));
  EXPECT_EQ(doc.get("diagnostics").get("evidence_by_source").get("major_feed").number(), 1);
}

/// A run reads feed entries straight into evidence; the item objects of the
/// same entries (what the test seam hands over) must give the same run.
TEST_F(DetectorRunTest, FeedEntriesGiveTheEvidenceOfTheirItemObjects) {
  // The feed holds edge cases: an item before the channel title, padded link and title text, a
  // numeric entity, escaped HTML in the description, an untitled item with guid and source, an ISO
  // date, and an item with only an id and no date. All four items must become evidence.
  std::string feed = dir_.write("feed.xml", R"(<rss version="2.0"><channel>
<item><title>Acme routers recalled before the title</title><link> https://wire.example.org/0 </link>
<pubDate>Fri, 01 May 2026 09:00:00 GMT</pubDate></item>
<title>Wire &amp; Co</title>
<item><title>  Acme routers recalled &#160;</title><link>https://wire.example.org/a</link>
<description>&lt;p&gt;Acme is &lt;b&gt;recalling&lt;/b&gt; routers.&lt;/p&gt;</description>
<pubDate>Fri, 01 May 2026 10:00:00 GMT</pubDate></item>
<item><description>Untitled: acme routers flaw found by researchers in many homes</description>
<guid>g-2</guid><source>  Other &amp; Wire </source><pubDate>2026-05-01T11:00:00Z</pubDate></item>
<item><title>Acme router flaw, no date</title><id>https://wire.example.org/c</id></item>
</channel></rss>)");
  detectorOptions opts;
  opts.FeedURLs = {feed};
  opts.Query = {"acme routers"};
  opts.Sources = "news_search";
  opts.NoXNews = true;
  opts.FeedOnly = true;
  // Each pass writes to its own store file, so the second run is not shaped by what the first left
  // behind.
  system_.setEnv("TIDEWIRE_STORE", dir_.file("store/direct.db"));
  Value direct = run(opts);
  // The hook makes the run read feeds through collectFeed's item objects instead of its direct
  // path; the signals must serialize identically.
  setFeedReaderForTesting([](const std::string& f, int limit) { return collectFeed(f, limit); });
  system_.setEnv("TIDEWIRE_STORE", dir_.file("store/objects.db"));
  Value throughObjects = run(opts);
  // Clears the hook so later tests use the direct reader again.
  setFeedReaderForTesting(nullptr);
  EXPECT_EQ(direct.get("diagnostics").get("evidence_by_source").get("major_feed").number(), 4);
  EXPECT_EQ(toJSON(direct.get("signals")), toJSON(throughObjects.get("signals")));
}

TEST_F(DetectorRunTest, FeedThatThrowsBecomesItsErrorAndTheRunGoesOn) {
  std::string good = dir_.write("feed.xml", R"(<rss version="2.0"><channel><title>W</title>
<item><title>Acme routers recalled</title><link>https://wire.example.org/a</link>
<pubDate>Fri, 01 May 2026 10:00:00 GMT</pubDate></item></channel></rss>)");
  // The hook throws std::bad_alloc for one name and a runtime_error for another. Each throw must
  // be caught per feed and recorded under major_news_feed by feed name with a panic prefix, with
  // bad_alloc reported as out of memory.
  setFeedReaderForTesting([](const std::string& feed, int limit) -> SourceItems {
    if (feed == "huge.xml") throw std::bad_alloc();
    if (feed == "odd.xml") throw std::runtime_error("walker lost its place");
    return collectFeed(feed, limit);
  });
  detectorOptions opts;
  // The good feed sits between the two throwing ones, so a throw must not stop the feeds after it;
  // it still gives one item.
  opts.FeedURLs = {"huge.xml", good, "odd.xml"};
  Value doc = run(opts);
  setFeedReaderForTesting(nullptr);
  const Value& errors = doc.get("source_errors").get("major_news_feed");
  EXPECT_EQ(stringValue(errors.get("huge.xml")), "panic: out of memory") << toJSON(errors);
  EXPECT_EQ(stringValue(errors.get("odd.xml")), "panic: walker lost its place");
  EXPECT_EQ(doc.get("diagnostics").get("evidence_by_source").get("major_feed").number(), 1);
}

/// An error page echoing the request and a feed URL with a password: neither
/// the key nor the password shows anywhere in the document or the scored file.
TEST_F(DetectorRunTest, SecretsNeverReachTheOutputs) {
  const std::string key = "crvs_run_secret_0123456789";
  testing::LoopbackServer server;
  // The 401 body echoes the Authorization header, so the key reaches the error text and must be
  // masked there.
  server.on("POST", "*", [](const testing::RecordedRequest& request) {
    return testing::TestResponse{
        401,
        "denied; you sent Authorization: " + request.header("Authorization"),
        "text/plain",
        {}};
  });
  server.reply("GET", "*", {403, "forbidden", "text/plain", {}});
  server.start();
  system_.setEnv("CORVANTIS_API_KEY", key);
  system_.setEnv("CORVANTIS_API_BASE", server.url());
  std::string feed = server.url("/private.xml");
  feed.insert(7, "reader:hunter2pass@");
  detectorOptions opts;
  opts.Query = {"acme routers"};
  opts.FeedURLs = {feed};
  opts.ScoredOutput = dir_.file("scored.json");
  Value doc = run(opts);
  forgetSecretsForTesting();
  // Both the printed document and the scored file are searched for the raw key and the password.
  for (const std::string& text : {toJSON(doc), testing::slurp(opts.ScoredOutput)}) {
    EXPECT_EQ(text.find(key), std::string::npos) << text;
    EXPECT_EQ(text.find("hunter2pass"), std::string::npos) << text;
  }
  // The expected form keeps the URL and replaces only the 11-character password with xxxxx. That
  // masked URL must appear in monitor.feed_urls and as the feed's key among the errors.
  std::string masked = feed;
  masked.replace(masked.find("hunter2pass"), 11, "xxxxx");
  EXPECT_EQ(toJSONCompact(doc.get("monitor").get("feed_urls")), "[\"" + masked + "\"]\n");
  EXPECT_TRUE(doc.get("source_errors").get("major_news_feed").object().contains(masked))
      << toJSON(doc.get("source_errors"));
  // The whole header value, scheme included, must show as xxxxx in the echoed error.
  EXPECT_NE(stringValue(doc.get("source_errors").get("acme routers").get("news_search"))
                .find("Authorization: xxxxx"),
            std::string::npos)
      << toJSON(doc.get("source_errors"));
}

// Called directly, collectSource reports an unknown name as an error with no items instead of
// failing; its wording differs from the run-level message.
TEST(CollectSource, UnknownSourcesAreReported) {
  RunConfig config;
  auto got = collectSource("carrier-pigeon", "q", "2026-05-01", "2026-05-01", config, "quick");
  EXPECT_TRUE(got.items.empty());
  EXPECT_EQ(got.error, "Unsupported source: carrier-pigeon");
}

}  // namespace
}  // namespace tidewire
