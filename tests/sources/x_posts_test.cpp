/*
 * Tests the X posts source. normalizeXQuery adds default filter operators, xSearchMaxResults sizes
 * the search by depth, summarizeCounts turns hourly counts into volume and velocity figures, and
 * socialSignals labels a post's reach. parseXResponse joins posts with their authors into records
 * and puts a query-trend record first when the counts summary is trending, while keepXItem filters
 * records and mapX converts them to items. collectXPosts sends the search request and then the
 * counts request, and a failed search skips the counts step. The tests pin the clock and the
 * environment through ScopedSystem.
 */
#include "sources/x_posts.hpp"

#include <gtest/gtest.h>

#include "support/http_server.hpp"
#include "support/test_support.hpp"

namespace tidewire {
namespace {

using testing::compact;
using testing::json;
using testing::LoopbackServer;
using testing::ScopedSystem;
using testing::TestResponse;

// Canned reply with no extra headers and a JSON content type by default.
TestResponse answer(int status, std::string body, std::string type = "application/json") {
  return TestResponse{status, std::move(body), std::move(type), {}};
}

TEST(NormalizeXQuery, AddsOnlyMissingOperators) {
  // lang:en, -is:retweet, -is:reply and -is:nullcast are appended in that order, each only if the
  // query lacks it. A positive is:reply counts as present, and the result is trimmed.
  const std::pair<std::string, std::string> cases[] = {
      {"acme launch", "acme launch lang:en -is:retweet -is:reply -is:nullcast"},
      {"acme lang:fr is:reply", "acme lang:fr is:reply -is:retweet -is:nullcast"},
      {"acme -is:nullcast", "acme -is:nullcast lang:en -is:retweet -is:reply"},
      {"  a lang:de -is:retweet -is:reply -is:nullcast ",
       "a lang:de -is:retweet -is:reply -is:nullcast"},
  };
  for (const auto& [query, want] : cases) EXPECT_EQ(normalizeXQuery(query), want) << query;
  // Queries longer than 512 characters are cut to their first 512.
  std::string longQuery(600, 'a');
  EXPECT_EQ(normalizeXQuery(longQuery), longQuery.substr(0, 512));
}

TEST(XSearchMaxResults, ByDepthWithinLimits) {
  EXPECT_EQ(xSearchMaxResults("quick"), 10);
  EXPECT_EQ(xSearchMaxResults("default"), 30);
  EXPECT_EQ(xSearchMaxResults("deep"), 60);
  // An unknown depth falls back to the quick size.
  EXPECT_EQ(xSearchMaxResults("bogus"), 10);
}

TEST(SummarizeCounts, VolumeAndVelocity) {
  // Wraps the counts as {"data":[{"tweet_count":c},...]}, one bucket per count.
  auto buckets = [](std::vector<double> counts) {
    Value data = Value::emptyArray();
    for (double c : counts) {
      Value bucket{Object{}};
      bucket["tweet_count"] = c;
      data.push_back(std::move(bucket));
    }
    Value response{Object{}};
    response["data"] = std::move(data);
    return response;
  };
  // Eighteen quiet hours, then six hours of five posts each.
  std::vector<double> quietThenBusy(18, 0);
  quietThenBusy.insert(quietThenBusy.end(), 6, 5);
  struct Case {
    std::string name;
    Value response;
    std::string want;
  };
  // The last six buckets make up recent_6h, the earlier ones give previous_hourly_avg, and
  // velocity is (recent_6h/6 + 1) / (previous_hourly_avg + 1) rounded to two decimals. Flat:
  // (6/6+1)/(1+1) = 1. Rising: (30/6+1)/(0+1) = 6. Two decimals: recent 0 and previous 2 give 1/3
  // = 0.33. With fewer than six buckets, all of them are recent. A non-list data gives zeros and
  // velocity 1.
  const Case cases[] = {
      {"flat", buckets(std::vector<double>(24, 1)),
       R"({"bucket_count":24,"is_trending":false,"previous_hourly_avg":1,"recent_6h":6,"total_24h":24,"velocity":1})"},
      {"rising", buckets(quietThenBusy),
       R"({"bucket_count":24,"is_trending":true,"previous_hourly_avg":0,"recent_6h":30,"total_24h":30,"velocity":6})"},
      {"fewer than six", buckets({10, 10, 10}),
       R"({"bucket_count":3,"is_trending":true,"previous_hourly_avg":0,"recent_6h":30,"total_24h":30,"velocity":6})"},
      {"two decimals", buckets({2, 0, 0, 0, 0, 0, 0}),
       R"({"bucket_count":7,"is_trending":false,"previous_hourly_avg":2,"recent_6h":0,"total_24h":2,"velocity":0.33})"},
      {"no data", json(R"({"data":"nope"})"),
       R"({"bucket_count":0,"is_trending":false,"previous_hourly_avg":0,"recent_6h":0,"total_24h":0,"velocity":1})"},
      {"bad elements and values",
       json(R"({"data":[7,{"tweet_count":"x"},{"tweet_count":2.9},{"tweet_count":-1}]})"),
       R"({"bucket_count":3,"is_trending":false,"previous_hourly_avg":0,"recent_6h":1,"total_24h":1,"velocity":1.17})"},
      {"huge counts saturate", buckets({1e300, 1e300}),
       R"({"bucket_count":2,"is_trending":true,"previous_hourly_avg":0,"recent_6h":9223372036854775807,"total_24h":9223372036854775807,"velocity":1537228672809129000})"},
  };
  // Only object elements count as buckets, so the bad-elements case has 3 buckets, and its sum of
  // 1 gives (1/6+1)/1 = 1.17. Huge counts saturate at INT64_MAX.
  for (const auto& c : cases) EXPECT_EQ(compact(summarizeCounts(c.response)), c.want) << c.name;
}

TEST(SummarizeCounts, ThresholdsComeFromTheEnvironment) {
  ScopedSystem system;
  Value flat = json(R"({"data":[{"tweet_count":5},{"tweet_count":5}]})");
  // Two buckets of 5 give 10 in both windows and a velocity of 2.67, which is not trending under
  // the default thresholds.
  EXPECT_FALSE(summarizeCounts(flat).get("is_trending").boolean());
  system.setEnv("TIDEWIRE_X_TREND_MIN_24H", "10");
  system.setEnv("TIDEWIRE_X_TREND_MIN_6H", "11");
  system.setEnv("TIDEWIRE_X_TREND_MIN_VELOCITY", "2.7");  // velocity (10/6+1)/1 = 2.67
  // Neither 10 >= 11 nor 2.67 >= 2.7 holds, so the summary is still not trending.
  EXPECT_FALSE(summarizeCounts(flat).get("is_trending").boolean());
  system.setEnv("TIDEWIRE_X_TREND_MIN_VELOCITY", "2.6");
  // Meeting the velocity threshold alone is enough, even with recent_6h below its minimum.
  EXPECT_TRUE(summarizeCounts(flat).get("is_trending").boolean());
  system.setEnv("TIDEWIRE_X_TREND_MIN_VELOCITY", "9");
  system.setEnv("TIDEWIRE_X_TREND_MIN_6H", "10");
  // Now recent_6h meets its threshold while velocity does not, and the result is still trending.
  EXPECT_TRUE(summarizeCounts(flat).get("is_trending").boolean());
}

TEST(SocialSignals, PostReachAndAuthorStandIns) {
  ScopedSystem system;
  struct Case {
    std::string name;
    std::string post, author;
    bool verified;
    std::vector<std::string> want;
  };
  // A reported impression_count of 0 suppresses every signal, author reach included. An absent or
  // null impression_count lets author followers, listed count and verification add signals. Values
  // of the wrong type read as zero, and sums of huge counts must not overflow.
  const Case cases[] = {
      {"impressions reported as zero: author reach ignored",
       R"({"like_count":1,"reply_count":1,"retweet_count":0,"quote_count":0,"impression_count":0})",
       R"({"followers_count":50000,"listed_count":100})",
       true,
       {}},
      {"no impressions: author reach counts",
       R"({"like_count":1,"reply_count":1})",
       R"({"followers_count":50000,"listed_count":100})",
       true,
       {"author_followers", "author_listed", "verified_author"}},
      {"null impressions count as unreported",
       R"({"impression_count":null})",
       R"({"followers_count":2000})",
       false,
       {"author_followers"}},
      {"engaged and reshared",
       R"({"like_count":2,"quote_count":1,"impression_count":1000})",
       "{}",
       false,
       {"post_engagement", "reshared", "views"}},
      {"wrong types read as zero",
       R"({"like_count":"many","retweet_count":[1],"impression_count":{}})",
       R"({"followers_count":true})",
       false,
       {}},
      {"huge counts do not overflow",
       R"({"like_count":1e300,"retweet_count":1e300})",
       "{}",
       false,
       {"post_engagement", "reshared"}},
  };
  for (const auto& c : cases) {
    // The arguments are post metrics, author metrics and the verified flag.
    EXPECT_EQ(socialSignals(json(c.post), json(c.author), c.verified), c.want) << c.name;
  }
  system.setEnv("TIDEWIRE_X_MIN_VIEWS", "lots");  // unparsable: the default 1000
  EXPECT_EQ(socialSignals(json(R"({"impression_count":999})"), json("{}"), false),
            std::vector<std::string>{});
  system.setEnv("TIDEWIRE_X_MIN_VIEWS", "500");
  // A minimum of 500 lets 999 impressions earn the views signal.
  EXPECT_EQ(socialSignals(json(R"({"impression_count":999})"), json("{}"), false),
            std::vector<std::string>{"views"});
}

TEST(ParseXResponse, PostRecordsAndItems) {
  ScopedSystem system;
  Value response = json(R"({
    "data": [
      {"id": "1", "author_id": "u1", "text": "  Acme ships  ", "created_at": "2026-05-01T10:00:00Z",
       "public_metrics": {"like_count": 5, "retweet_count": 1, "reply_count": 0, "quote_count": 0,
                          "bookmark_count": 2, "impression_count": 4000}},
      {"id": "2", "author_id": "ghost", "text": "Nobody"},
      "not a post"
    ],
    "includes": {"users": [{"id": "u1", "username": "acme", "verified": "yes",
                            "public_metrics": {"followers_count": 10, "listed_count": 3}}]}
  })");
  // std::nullopt means there is no counts summary, so x_query_counts is null and no trend record
  // is added.
  auto records = parseXResponse(response, "acme", std::nullopt);
  ASSERT_EQ(records.size(), 2u);
  // The author is found in includes.users by author_id, and the string "yes" counts as verified.
  // Text is trimmed, and the public_metrics keys are renamed to likes, reposts, replies, quotes,
  // bookmarks and views. The URL is built from the username and the post id.
  EXPECT_EQ(
      compact(records[0]),
      R"({"author_handle":"acme","date":"2026-05-01T10:00:00Z","engagement":{"bookmarks":2,"likes":5,"quotes":0,"replies":0,"reposts":1,"views":4000},)"
      R"("metadata":{"x_author_followers":10,"x_author_listed":3,"x_author_verified":true,"x_low_reach":false,"x_query_counts":null,"x_signal_type":"post","x_social_signals":["post_engagement","reshared","views"]},)"
      R"("text":"Acme ships","url":"https://x.com/acme/status/1"})");
  // With no matching user, the handle and URL are empty, the reach counts are 0, there are no
  // signals and the record is marked low reach.
  EXPECT_EQ(
      compact(records[1]),
      R"({"author_handle":"","date":null,"engagement":{},)"
      R"("metadata":{"x_author_followers":0,"x_author_listed":0,"x_author_verified":false,"x_low_reach":true,"x_query_counts":null,"x_signal_type":"post","x_social_signals":[]},)"
      R"("text":"Nobody","url":""})");
  // keepXItem keeps the post that has signals and drops the low-reach one.
  EXPECT_TRUE(keepXItem(records[0]));
  EXPECT_FALSE(keepXItem(records[1]));
  // mapX uses the text as both title and excerpt, sets container to x.com and source to x, and
  // carries the metadata through unchanged.
  EXPECT_EQ(
      compact(mapX(records[1])),
      R"({"author":"","container":"x.com","engagement":{},"excerpt":"Nobody",)"
      R"("metadata":{"x_author_followers":0,"x_author_listed":0,"x_author_verified":false,"x_low_reach":true,"x_query_counts":null,"x_signal_type":"post","x_social_signals":[]},)"
      R"("published_at":null,"source":"x","title":"Nobody","url":""})");
}

TEST(ParseXResponse, TrendRecordLeadsWhenTrending) {
  ScopedSystem system;
  system.setNow("2026-05-01T12:00:00.75Z");
  Value summary = json(
      R"({"bucket_count":3,"is_trending":true,"previous_hourly_avg":0,"recent_6h":30,"total_24h":900,"velocity":2.5})");
  // With no posts, the trending summary alone yields one query_trend record. The query is trimmed,
  // and its quotes are JSON-escaped in the text and percent-encoded in the URL.
  auto records = parseXResponse(json("{}"), " say \"hi\" ", summary);
  ASSERT_EQ(records.size(), 1u);
  // recent_6h becomes comments, and the date drops the fractional second. The whole summary is
  // copied into metadata.
  EXPECT_EQ(
      compact(records[0]),
      R"({"author_handle":"x-search","date":"2026-05-01T12:00:00Z","engagement":{"comments":30,"score":500},)"
      R"("metadata":{"x_query_counts":)" +
          compact(summary) +
          R"(,"x_signal_type":"query_trend","x_social_signals":["query_volume"]},)"
          R"("text":"X conversation volume for \"say \\\"hi\\\"\" is elevated: 30 posts in the last 6h, 900 in the last 24h (velocity 2.5x).",)"
          R"("url":"https://x.com/search?q=say+%22hi%22\u0026f=live"})");
  EXPECT_TRUE(keepXItem(records[0]));
  // A record whose metadata is not an object is kept.
  EXPECT_TRUE(keepXItem(json(R"({"metadata":"not an object"})")));
  std::string longText(700, 'y');
  // The title is the first 120 characters of the text, and non-object engagement and metadata
  // become empty objects.
  Value item = mapX(json(R"({"text":")" + longText + R"(","engagement":[1],"metadata":5})"));
  EXPECT_EQ(item.get("title").str(), longText.substr(0, 120));
  EXPECT_EQ(compact(item.get("engagement")), "{}");
  EXPECT_EQ(compact(item.get("metadata")), "{}");
}

/// An X API stand-in with search and counts routes.
class XPostsServer : public ::testing::Test {
 protected:
  // Pins the clock half a second past noon, so the counts window has to be cut to whole seconds.
  void SetUp() override { system_.setNow("2026-05-01T12:00:00.5Z"); }
  void serve(TestResponse search, TestResponse counts) {
    server_.reply("GET", "/2/tweets/search/recent", std::move(search));
    server_.reply("GET", "/2/tweets/counts/recent", std::move(counts));
    server_.start();
    // Set after start, because the URL is known only then.
    system_.setEnv("TIDEWIRE_X_API_BASE", server_.url("//"));
  }
  ScopedSystem system_;
  LoopbackServer server_;
};

TEST_F(XPostsServer, SendsSearchThenCountsAndKeepsReachingPosts) {
  serve(answer(200, R"({"data":[
           {"id":"9","author_id":"a","text":"acme launch news","public_metrics":{"like_count":9}},
           {"id":"8","author_id":"a","text":"acme launch quiet","public_metrics":{"like_count":0}}],
         "includes":{"users":[{"id":"a","username":"ann"}]}})"),
        answer(200, R"({"data":[{"tweet_count":20},{"tweet_count":20}]})"));
  // Counts of 20 and 20 make the summary trending, so its record comes first. The post with no
  // likes is dropped, which leaves two items.
  SourceItems found = collectXPosts("acme launch", "deep", "tok");
  EXPECT_EQ(found.error, "");
  ASSERT_EQ(found.items.size(), 2u);  // the trend record and the engaged post
  EXPECT_EQ(found.items[0].get("author").str(), "x-search");
  EXPECT_EQ(found.items[1].get("url").str(), "https://x.com/ann/status/9");

  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  // Deep depth asks for 60 results. The query is normalized, and the parameters are sorted and
  // form-encoded.
  EXPECT_EQ(requests[0].target,
            "/2/tweets/search/recent?expansions=author_id&max_results=60"
            "&query=acme+launch+lang%3Aen+-is%3Aretweet+-is%3Areply+-is%3Anullcast"
            "&sort_order=relevancy"
            "&tweet.fields=created_at%2Cpublic_metrics%2Cauthor_id%2Cconversation_id%2C"
            "referenced_tweets%2Clang%2Cpossibly_sensitive"
            "&user.fields=username%2Cname%2Cverified%2Cis_identity_verified%2Cpublic_metrics");
  // The counts window ends at the pinned time cut to whole seconds and starts 24 hours earlier,
  // with hourly buckets.
  EXPECT_EQ(requests[1].target,
            "/2/tweets/counts/recent?end_time=2026-05-01T12%3A00%3A00Z&granularity=hour"
            "&query=acme+launch+lang%3Aen+-is%3Aretweet+-is%3Areply+-is%3Anullcast"
            "&start_time=2026-04-30T12%3A00%3A00Z");
  for (const auto& request : requests) {
    EXPECT_EQ(request.header("Authorization"), "Bearer tok");
    EXPECT_EQ(request.header("Accept"), "application/json");
  }
}

TEST_F(XPostsServer, FailedCountsAreSilent) {
  serve(answer(200, R"({"data":[{"id":"1","text":"acme","public_metrics":{"like_count":3}}]})"),
        answer(503, "<html>down</html>", "text/html"));
  SourceItems found = collectXPosts("acme", "quick", "tok");
  EXPECT_EQ(found.error, "");
  ASSERT_EQ(found.items.size(), 1u);
  EXPECT_TRUE(found.items[0].get("metadata").get("x_query_counts").isNull());
}

TEST_F(XPostsServer, FailedSearchEndsTheSourceWithoutCounts) {
  struct Case {
    std::string name;
    TestResponse search;
    std::string error;
  };
  // A JSON error body prefers detail, and otherwise gives the title with the reason in
  // parentheses. A non-JSON body is reported as invalid JSON.
  const Case cases[] = {
      {"429 title and reason",
       answer(429, R"({"title":"Too Many Requests","reason":"usage-capped"})"),
       "X API HTTP 429: Too Many Requests (usage-capped)"},
      {"detail wins", answer(403, R"({"detail":"Forbidden here","title":"Forbidden"})"),
       "X API HTTP 403: Forbidden here"},
      {"html error page", answer(502, "<html>bad gateway</html>", "text/html"),
       "Invalid JSON from X API"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case uses its own server and points the base URL at it.
    LoopbackServer server;
    server.reply("GET", "/2/tweets/search/recent", c.search);
    server.start();
    system_.setEnv("TIDEWIRE_X_API_BASE", server.url());
    SourceItems found = collectXPosts("acme", "quick", "tok");
    EXPECT_EQ(found.error, c.error);
    EXPECT_TRUE(found.items.empty());
    EXPECT_EQ(server.requests().size(), 1u) << "no counts request after a failed search";
  }
  EXPECT_EQ(collectXPosts("acme", "quick", "").error, "X API bearer token not configured");
  // An empty token fails before any request is made, and no counts summary is returned.
  EXPECT_FALSE(recentCountSummary("acme", "").has_value());
}

TEST_F(XPostsServer, WrongShapesGiveNeutralRecords) {
  // Every field has the wrong type. A non-list users value leaves the author unknown, a string
  // public_metrics gives empty engagement, and a numeric created_at is kept as text.
  serve(answer(200, R"({"data":[{"id":5,"author_id":7,"text":["x"],"created_at":12,
                            "public_metrics":"lots"}],
                   "includes":{"users":{"id":"7"}}})"),
        answer(200, R"({"data":{"tweet_count":9}})"));
  Value response = searchX("acme", "quick", "tok");
  // A data object in the counts reply still gives a summary, with zero buckets, rather than none.
  auto records = parseXResponse(response, "acme", recentCountSummary("acme", "tok"));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(compact(records[0].get("engagement")), "{}");
  EXPECT_EQ(records[0].get("date").str(), "12");
  EXPECT_EQ(records[0].get("url").str(), "");
  EXPECT_EQ(records[0].get("metadata").get("x_query_counts").get("bucket_count").integer(), 0);
}

}  // namespace
}  // namespace tidewire
