/*
 * Tests the X news and trends source. parseXNewsResponse turns story clusters into records with
 * cluster post IDs, engagement and a live-search URL, and mapXNews turns one record into a source
 * item. parseTrendsResponse, parseCountText and woeidString do the same work for trend lists.
 * planXTrends validates the settings and lists the places to query, requestXTrends fetches one
 * place, and joinXTrends merges the per-place results in plan order together with their errors.
 * The server-backed tests point TIDEWIRE_X_API_BASE at a loopback server, which must be started
 * first so that its URL is known.
 */
#include "sources/x_news_trends.hpp"

#include <gtest/gtest.h>

#include "support/http_server.hpp"
#include "support/test_support.hpp"

namespace tidewire {
namespace {

using testing::compact;
using testing::json;
using testing::LoopbackServer;
using testing::RecordedRequest;
using testing::ScopedSystem;
using testing::TestResponse;

// Builds a canned reply with no extra headers. The content type defaults to JSON.
TestResponse answer(int status, std::string body, std::string type = "application/json") {
  return TestResponse{status, std::move(body), std::move(type), {}};
}

TEST(ParseXNewsResponse, StoryRecordsAndItems) {
  Value response = json(R"({"data": [
    {"id": "s1", "name": " Acme recall ", "hook": "Hook text", "summary": "Summary text",
     "updated_at": "2026-05-01T11:00:00Z", "category": "Business", "keywords": ["acme"],
     "contexts": {"topics": ["retail"]},
     "cluster_posts_results": [{"post_id": "1"}, {"id": "2"}, {"post_id": "1"}, {"post_id": "", "id": "3"},
                               "4", {"post_id": null}]},
    {"rest_id": 77, "summary": "Only a summary that is long enough", "keywords": "not a list",
     "contexts": []},
    {"name": " ", "hook": "", "summary": null},
    "not a story"
  ]})");
  // The query " acme " is passed untrimmed. A story whose name, hook and summary are all blank is
  // dropped, as is the non-object entry, which leaves two records.
  auto records = parseXNewsResponse(response, " acme ");
  ASSERT_EQ(records.size(), 2u);
  // Cluster post IDs come from post_id, or from id when post_id is empty. They are de-duplicated
  // in first-seen order, and bare strings and nulls are skipped, giving 1, 2, 3. That count of 3
  // becomes comments and gives score 30. Text joins name, hook and summary with spaces, and the
  // URL searches the trimmed name.
  EXPECT_EQ(
      compact(records[0]),
      R"({"author_handle":"x-news","date":"2026-05-01T11:00:00Z","engagement":{"comments":3,"score":30},)"
      R"("metadata":{"x_news_category":"Business","x_news_cluster_post_count":3,"x_news_cluster_post_ids":["1","2","3"],)"
      R"("x_news_contexts":{"topics":["retail"]},"x_news_disclaimer":null,"x_news_id":"s1","x_news_keywords":["acme"],"x_signal_type":"story_cluster"},)"
      R"("text":"Acme recall Hook text Summary text","title":"Acme recall","url":"https://x.com/search?q=Acme+recall\u0026f=live"})");
  // A numeric rest_id is kept as the id, and a non-list keywords or non-object contexts becomes an
  // empty value. With no name, the URL falls back to the trimmed query, acme. No posts means score
  // 10 and no comments key.
  EXPECT_EQ(
      compact(records[1]),
      R"({"author_handle":"x-news","date":null,"engagement":{"score":10},)"
      R"("metadata":{"x_news_category":null,"x_news_cluster_post_count":0,"x_news_cluster_post_ids":[],)"
      R"("x_news_contexts":{},"x_news_disclaimer":null,"x_news_id":77,"x_news_keywords":[],"x_signal_type":"story_cluster"},)"
      R"("text":"Only a summary that is long enough","title":"","url":"https://x.com/search?q=acme\u0026f=live"})");
  // mapXNews falls back to the record text when the title is empty.
  Value item = mapXNews(records[1]);
  EXPECT_EQ(item.get("title").str(), "Only a summary that is long enough");
  EXPECT_EQ(item.get("container").str(), "x.com/news");
  EXPECT_EQ(item.get("source").str(), "x_news");
}

TEST(StoryEngagement, ScoreGrowsWithClusterPosts) {
  // Builds a one-story response with the given number of distinct post IDs and returns that
  // story's engagement.
  auto storyWith = [](int posts) {
    Value story = json(R"({"name":"n"})");
    for (int i = 0; i < posts; ++i) {
      Value post{Object{}};
      post["post_id"] = std::to_string(i);
      story["cluster_posts_results"].push_back(std::move(post));
    }
    Value response{Object{}};
    response["data"].push_back(std::move(story));
    return parseXNewsResponse(response, "q").at(0).get("engagement");
  };
  // Zero posts omit the comments key, one post keeps the score at 10, and 60 posts reach a score
  // of 500.
  EXPECT_EQ(compact(storyWith(0)), R"({"score":10})");
  EXPECT_EQ(compact(storyWith(1)), R"({"comments":1,"score":10})");
  EXPECT_EQ(compact(storyWith(60)), R"({"comments":60,"score":500})");
}

TEST(ParseCountText, NumbersWithUnits) {
  // K and M suffixes are read in either case and commas are ignored. Fractions are cut off, a
  // leading minus is ignored, and text with no number gives 0. A value too large for int64
  // saturates at INT64_MAX.
  const std::pair<std::string, int64_t> cases[] = {
      {"8.7K posts", 8700},
      {"1,234 posts", 1234},
      {"480 posts", 480},
      {"1M", 1000000},
      {"", 0},
      {"n/a", 0},
      {" 2.5 m ", 2500000},
      {"12.9", 12},
      {"-5 posts", 5},
      {std::string(400, '9'), INT64_MAX},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parseCountText(text), want) << text;
}

TEST(WoeidString, WholeNumbersInDecimal) {
  // Whole numbers print without a decimal point, even beyond the int64 range, and strings are
  // trimmed. A non-whole number keeps its fraction, and null or an empty string gives an empty
  // string.
  const std::pair<std::string, std::string> cases[] = {
      {"23424977", "23424977"},
      {"2459115.0", "2459115"},
      {"1e20", "100000000000000000000"},
      {R"(" 44418 ")", "44418"},
      {"1.5", "1.5"},
      {"null", ""},
      {R"("")", ""},
  };
  for (const auto& [raw, want] : cases) EXPECT_EQ(woeidString(json(raw)), want) << raw;
  EXPECT_EQ(woeidString(Value(int64_t{12})), "12");
}

TEST(ParseTrendsResponse, TrendRecords) {
  ScopedSystem system;
  // The fractional second is dropped, not rounded, in each record's date.
  system.setNow("2026-05-01T12:00:00.9Z");
  Value response = json(R"({"data": [
    {"trend_name": " Acme Day ", "category": "Tech", "post_count": "8.7K posts"},
    {"trend_name": "Numbers", "tweet_count": 1000000, "trending_since": "2h"},
    {"trend_name": "Quiet"},
    {"trend_name": ""}, 5
  ]})");
  // The arguments are mode, WOEID and location label. The non-object entry and the empty trend
  // name are dropped, which leaves three records.
  auto records = parseTrendsResponse(response, "location", "1", "New York");
  ASSERT_EQ(records.size(), 3u);
  // Text is the name followed by category, post count and location separated by commas, with
  // missing parts skipped. "8.7K posts" parses to 8700 and gives score 500.
  EXPECT_EQ(
      compact(records[0]),
      R"({"author_handle":"x-trends","date":"2026-05-01T12:00:00Z","engagement":{"score":500},)"
      R"("metadata":{"x_signal_type":"trend","x_trend_category":"Tech","x_trend_location":"New York","x_trend_mode":"location",)"
      R"("x_trend_post_count":"8.7K posts","x_trend_since":null,"x_trend_woeid":"1"},)"
      R"("text":"Acme Day. Tech, 8.7K posts, New York","title":"Acme Day","url":"https://x.com/search?q=Acme+Day\u0026f=live"})");
  // A numeric tweet_count becomes the text 1e+06 in both metadata and text, and it still scores
  // 500. A trend with no count gets empty engagement.
  EXPECT_EQ(records[1].get("metadata").get("x_trend_post_count").str(), "1e+06");
  EXPECT_EQ(compact(records[1].get("engagement")), R"({"score":500})");
  EXPECT_EQ(records[1].get("text").str(), "Numbers. 1e+06, 2h, New York");
  EXPECT_EQ(compact(records[2].get("engagement")), "{}");
  // A response that carries an error key yields no records, even when data is present.
  EXPECT_EQ(
      parseTrendsResponse(json(R"({"error":"x","data":[{"trend_name":"a"}]})"), "location", "1", "")
          .size(),
      0u);
  Value item = mapXTrend(records[0]);
  EXPECT_EQ(item.get("container").str(), "x.com/trends");
  EXPECT_EQ(item.get("source").str(), "x_trends");
  EXPECT_EQ(item.get("excerpt").str(), "Acme Day. Tech, 8.7K posts, New York");
}

// Renders places as [woeid=label] pairs so that a whole plan compares as one string.
std::string placesText(const std::vector<TrendsPlace>& places) {
  std::string text;
  for (const TrendsPlace& place : places) text += "[" + place.woeid + "=" + place.label + "]";
  return text;
}

TEST(PlanXTrends, EarlyErrorsOrThePlacesInConfiguredOrder) {
  struct Case {
    std::string settings, token, error, places;
  };
  // The cases show the errors taking precedence in this order: a missing token, then personalized
  // mode, then an unknown mode, which is reported lowercased. A woeids value that is not a list
  // gives no places and no error.
  const Case cases[] = {
      {R"({"mode":"location","woeids":[1]})", "",
       "x_trends requires X_BEARER_TOKEN or TWITTER_BEARER_TOKEN", ""},
      {R"({"mode":"Personalized","woeids":[1]})", "tok",
       "personalized x_trends requires user-context OAuth; app-only bearer tokens can use location "
       "trends",
       ""},
      {R"({"mode":"Global","woeids":[1]})", "tok", "Unsupported x_trends mode: global", ""},
      {R"({"mode":"location","woeids":"1"})", "tok", "", ""},
      // Labels go by position, skipped entries included; a missing label is the WOEID.
      {R"({"mode":"Location","woeids":[1,"2",3,4.0,"",null,7],"locations":["One","Two"]})", "tok",
       "", "[1=One][2=Two][3=3][4=4][7=7]"},
  };
  for (const auto& c : cases) {
    XTrendsPlan plan = planXTrends(json(c.settings), c.token);
    EXPECT_EQ(plan.error, c.error) << c.settings;
    EXPECT_EQ(placesText(plan.places), c.places) << c.settings;
    // With no per-place results, joining passes the plan error through and produces no records.
    XTrendsRaw joined = joinXTrends(plan, {});
    EXPECT_EQ(joined.error, c.error) << c.settings;
    EXPECT_TRUE(joined.records.empty());
  }
  // The mode is stored lowercased.
  EXPECT_EQ(planXTrends(json(R"({"mode":"LOCATION"})"), "tok").mode, "location");
}

class XNewsTrendsServer : public ::testing::Test {
 protected:
  void start() {
    server_.start();
    // The base URL exists only after start, so the variable is set second.
    system_.setEnv("TIDEWIRE_X_API_BASE", server_.url());
  }
  ScopedSystem system_;
  LoopbackServer server_;
};

TEST_F(XNewsTrendsServer, TrendsPerPlaceWithFailuresBeside) {
  server_.on("GET", "*", [](const RecordedRequest& r) {
    // path.substr(19) strips the 19-character "/2/trends/by/woeid/" prefix, so each successful
    // place returns a trend named after its WOEID.
    if (r.path == "/2/trends/by/woeid/1") return answer(404, R"({"detail":"Unknown place"})");
    if (r.path == "/2/trends/by/woeid/3") return answer(500, "<html>oops</html>", "text/html");
    return answer(200, R"({"data":[{"trend_name":"Trend )" + r.path.substr(19) + R"("}]})");
  });
  start();
  Value settings =
      json(R"({"mode":"Location","woeids":[1, "2", 3, 4.0, "", null],"locations":["One","Two"]})");
  // The empty-string and null WOEIDs are skipped, so the places are 1, 2, 3 and 4, with labels
  // One, Two, 3 and 4.
  XTrendsPlan plan = planXTrends(settings, "tok");
  std::vector<XTrendsRaw> perPlace;
  for (const TrendsPlace& place : plan.places) {
    perPlace.push_back(requestXTrends(place, plan.mode, "deep", "tok"));
  }
  // A JSON error body gives its detail after the status.
  EXPECT_EQ(perPlace[0].error, "X API HTTP 404: Unknown place");
  XTrendsRaw got = joinXTrends(plan, std::move(perPlace));
  // Failed places are listed as "woeid: message" and joined by "; ". The HTML 500 is reported as
  // invalid JSON rather than by its status. Records come only from places 2 and 4, in plan order.
  EXPECT_EQ(got.error, "1: X API HTTP 404: Unknown place; 3: Invalid JSON from X API");
  ASSERT_EQ(got.records.size(), 2u);
  EXPECT_EQ(got.records[0].get("title").str(), "Trend 2");
  EXPECT_EQ(got.records[0].get("metadata").get("x_trend_location").str(), "Two");
  EXPECT_EQ(got.records[0].get("metadata").get("x_trend_mode").str(), "location");
  EXPECT_EQ(got.records[1].get("metadata").get("x_trend_location").str(), "4");
  std::vector<std::string> targets;
  for (const auto& request : server_.requests()) targets.push_back(request.target);
  // One request is sent per place, in plan order, each asking for max_trends=50.
  EXPECT_EQ(targets,
            (std::vector<std::string>{
                "/2/trends/by/woeid/1?max_trends=50", "/2/trends/by/woeid/2?max_trends=50",
                "/2/trends/by/woeid/3?max_trends=50", "/2/trends/by/woeid/4?max_trends=50"}));
}

TEST_F(XNewsTrendsServer, NewsSearchRequestAndErrors) {
  server_.on("GET", "/2/news/search", [](const RecordedRequest& r) {
    if (r.param("query") == "limited") {
      return answer(429, R"({"title":"Too Many Requests","reason":"slow down"})");
    }
    return answer(200, R"({"data":[{"name":"Acme story"}]})");
  });
  start();
  // The query is trimmed before sending. At deep depth with 72 hours, the request asks for 20
  // results aged at most 72 hours.
  SourceItems found = collectXNews("  acme launch ", "deep", 72, "tok");
  EXPECT_EQ(found.error, "");
  ASSERT_EQ(found.items.size(), 1u);
  EXPECT_EQ(found.items[0].get("title").str(), "Acme story");
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  // Query parameters appear in sorted order, with commas encoded as %2C and spaces as +.
  EXPECT_EQ(requests[0].target,
            "/2/news/search?max_age_hours=72&max_results=20&news.fields=id%2Cname%2Csummary%2C"
            "hook%2Ccontexts%2Ccluster_posts_results%2Cupdated_at%2Ckeywords%2Ccategory"
            "&query=acme+launch");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok");

  // A 429 body with a title and a reason is reported as "title (reason)".
  EXPECT_EQ(collectXNews("limited", "quick", 24, "tok").error,
            "X API HTTP 429: Too Many Requests (slow down)");
  // An empty token fails before any request is made, so the server's request count stays at two.
  EXPECT_EQ(collectXNews("acme", "quick", 24, "").error, "X API bearer token not configured");
  EXPECT_EQ(server_.requests().size(), 2u);
}

}  // namespace
}  // namespace tidewire
