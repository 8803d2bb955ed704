/*
 * Checks the community-site search helpers against canned HTTP replies. searchRedditPublic and
 * searchHackerNews build one GET request from a query, a date range and a depth, then read the
 * JSON listing a loopback server returns. The record parsers (the Reddit search itself and
 * parseHackerNewsResponse) filter and normalise the hits, and mapReddit and mapHackerNews reshape
 * them into the shared item layout. Reddit failures come back as an empty list. Hacker News
 * failures come back as an error string beside an empty hits object. The base URLs are taken from
 * environment variables that ScopedSystem sets for each test.
 */
#include "sources/community.hpp"

#include <gtest/gtest.h>

#include "support/http_server.hpp"
#include "support/test_support.hpp"

namespace tidewire {
namespace {

using testing::compact;
using testing::json;
using testing::LoopbackServer;
using testing::ScopedSystem;
using testing::SilentServer;
using testing::TestResponse;

// Builds a canned reply with no extra headers. The content type defaults to JSON because nearly
// every stub below serves a JSON body.
TestResponse answer(int status, std::string body, std::string type = "application/json") {
  return TestResponse{status, std::move(body), std::move(type), {}};
}

/// One Reddit listing child.
std::string post(const std::string& fields) {
  // Puts the length of `fields` into the permalink so each post gets its own path. For the "forty
  // b" fields that length is 55, which is why the URL checked below ends in /comments/55/x/.
  return R"({"kind":"t3","data":{"permalink":"/r/tech/comments/)" + std::to_string(fields.size()) +
         R"(/x/",)" + fields + "}}";
}

class RedditServer : public ::testing::Test {
 protected:
  // Registers the reply before starting the server, then points the Reddit base at it with a
  // trailing double slash and runs a default-depth search. The URL check in the first test shows
  // that the doubled slash does not reach the record URLs.
  std::vector<Value> search(const std::string& listing, int status = 200) {
    server_.reply("GET", "/search.json", answer(status, listing));
    server_.start();
    system_.setEnv("TIDEWIRE_REDDIT_BASE", server_.url("//"));
    return searchRedditPublic("acme launch", "2026-04-25", "2026-05-01", "default");
  }
  ScopedSystem system_;
  LoopbackServer server_;
};

TEST_F(RedditServer, KeepsLinkPostsOfTheRangeByScore) {
  // Longer than the 500-character selftext cap that is checked below.
  std::string longText(2000, 's');
  // "day before" is one second earlier than "forty b", which sits on the first instant of the
  // range, so it is dropped. The t1 child, the permalink without /comments/, and the children that
  // are not objects or whose data is not an object are all skipped.
  auto records =
      search(R"({"data":{"children":[)" +
             post(R"("title":" five ","score":5,"created_utc":1777593600.9)") + "," +
             post(R"("title":"forty a","score":40,"author":"","selftext":")" + longText + R"(")") +
             "," + post(R"("title":"forty b","score":40.7,"created_utc":1777075200)") + "," +
             post(R"("title":"twelve","score":"12","subreddit":" tech ")") + "," +
             post(R"("title":"day before","score":99,"created_utc":1777075199)") + "," +
             R"({"kind":"t1","data":{"permalink":"/r/x/comments/1/","score":999}},)"
             R"({"kind":"t3","data":{"permalink":"/r/x/about/","score":999}},)"
             R"({"kind":"t5"},7,{"kind":"t3","data":"oops"}]}})");
  std::vector<std::string> titles;
  for (const Value& record : records) titles.emplace_back(record.get("title").str());
  // Records are ordered by score, highest first. 40.7 ties with 40, so the two keep listing order;
  // the string "12" counts as 12.
  EXPECT_EQ(titles, (std::vector<std::string>{"forty a", "forty b", "twelve", "five"}));
  // An empty author is replaced with the placeholder.
  EXPECT_EQ(records[0].get("author").str(), "[deleted]");
  EXPECT_EQ(records[0].get("selftext").str().size(), 500u);
  // A post without created_utc gets a null date, while the fractional created_utc of "five" still
  // falls on the range's last day.
  EXPECT_TRUE(records[0].get("date").isNull());
  EXPECT_EQ(records[1].get("date").str(), "2026-04-25");
  EXPECT_EQ(records[3].get("date").str(), "2026-05-01");
  // A missing num_comments becomes 0 and a missing upvote_ratio becomes null.
  EXPECT_EQ(compact(records[2].get("engagement")),
            R"({"num_comments":0,"score":12,"upvote_ratio":null})");
  EXPECT_EQ(records[1].get("url").str(), server_.url("/r/tech/comments/55/x/"));
  // The mapped item trims the subreddit " tech " into the container, carries the author
  // placeholder, turns the absent selftext into an empty excerpt and gives an empty top_comments
  // list.
  EXPECT_EQ(
      compact(mapReddit(records[2])),
      R"({"author":"[deleted]","container":"tech","engagement":{"num_comments":0,"score":12,"upvote_ratio":null},)"
      R"("excerpt":"","metadata":{"top_comments":[]},"published_at":null,"source":"reddit",)"
      R"("title":"twelve","url":")" +
          std::string(records[2].get("url").str()) + R"("})");

  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  // Default depth asks for 25 results over a month, sorted by relevance, and the space in the
  // query is encoded as +.
  EXPECT_EQ(requests[0].target,
            "/search.json?q=acme+launch&sort=relevance&t=month&limit=25&raw_json=1");
  EXPECT_EQ(requests[0].header("User-Agent"),
            "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like "
            "Gecko) Chrome/124.0.0.0 Safari/537.36");
}

TEST_F(RedditServer, FailuresAreSilent) {
  // A 503 with an error body yields no records and no error value.
  EXPECT_TRUE(search(R"({"error":"busy"})", 503).empty());
}

TEST(SearchRedditPublic, BadBodiesAndSilentServersGiveNothing) {
  ScopedSystem system;
  // Each body fails differently: a JSON array, non-JSON text, a children value that is not an
  // array, and a data value that is an array.
  for (const std::string& body :
       {std::string("[1,2]"), std::string("<html>"),
        std::string(R"({"data":{"children":{"kind":"t3"}}})"), std::string(R"({"data":[]})")}) {
    LoopbackServer server;
    server.reply("GET", "/search.json", answer(200, body));
    server.start();
    system.setEnv("TIDEWIRE_REDDIT_BASE", server.url());
    EXPECT_TRUE(searchRedditPublic("acme", "2026-05-01", "2026-05-01", "quick").empty()) << body;
  }
  SilentServer silent;
  // The cap keeps the never-answering server from stalling the test. It is reset afterwards so
  // later tests get the normal timeouts.
  capHttpTimeoutsForTesting(std::chrono::milliseconds(300));
  system.setEnv("TIDEWIRE_REDDIT_BASE", silent.url());
  EXPECT_TRUE(searchRedditPublic("acme", "2026-05-01", "2026-05-01", "quick").empty());
  capHttpTimeoutsForTesting(std::nullopt);
}

TEST(FlattenQueryForAlgolia, Words) {
  // Hyphens and commas break words like blanks do, runs of blanks collapse and the ends are
  // trimmed. Input made only of punctuation leaves an empty string.
  EXPECT_EQ(flattenQueryForAlgolia("acme-cloud, launch"), "acme cloud launch");
  EXPECT_EQ(flattenQueryForAlgolia("  acme \t\n "), "acme");
  EXPECT_EQ(flattenQueryForAlgolia(" ,- "), "");
}

TEST(TitleMatchesQuery, WholeWordsAfterThePrefix) {
  struct Case {
    std::string title, query;
    bool want;
  };
  // A leading "Show HN:" or "Ask HN:" marker, in any case and spacing, is removed before matching,
  // so "show" finds nothing. Any single query word matching as a whole word, ignoring case, is
  // enough. "Launching" does not hold the whole word "launch", and the underscore joins
  // "acme_corp" into one word. A blank query matches every title, while a comma-only query matches
  // none.
  const Case cases[] = {
      {"Show HN: Acme for teams", "acme launch", true},
      {"Launching soon", "acme launch", false},
      {"ACME's launch", "acme launch", true},
      {"ask hn :acme", "acme", true},
      {"Show HN: nothing", "show", false},
      {"acme_corp news", "acme", false},
      {"c++ tips", "c++", false},  // the pattern needs a word character beside each end
      {"Say \"acme\" twice", "\"acme\"", false},
      {"say x\"acme\"y", "\"acme\"", true},
      {"anything", "   ", true},
      {"anything", ",", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(titleMatchesQuery(c.title, c.query), c.want) << c.title << " / " << c.query;
  }
}

TEST(HackerNews, RequestRecordsAndItems) {
  ScopedSystem system;
  LoopbackServer server;
  // Only the first and third hits mention acme (the third after its "Ask HN:" marker). The second
  // is off-topic, and "nope" is not an object.
  server.reply("GET", "/api/v1/search", answer(200, R"({"hits":[
      {"title":"Acme launches cloud","url":"https://acme.example/post","author":"pg",
       "created_at_i":1777636800,"points":120.9,"num_comments":"40"},
      {"title":"Unrelated story","points":500},
      {"title":"Ask HN: Is acme down?","author":"kim","created_at_i":0},
      "nope"]})"));
  server.start();
  system.setEnv("TIDEWIRE_HN_API_BASE", server.url("/"));
  HackerNewsResponse got =
      searchHackerNews("acme-cloud, launch", "2026-05-01", "2026-05-03", "deep");
  ASSERT_EQ(got.error, "");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  // Deep depth asks for 60 hits. The upper bound 1777852800 is 259200 seconds, three days, above
  // the strict lower bound, so every day of the range is covered. Stories need more than 2 points,
  // and optionalWords lists every query word except the first.
  EXPECT_EQ(requests[0].target,
            "/api/v1/search?hitsPerPage=60"
            "&numericFilters=created_at_i%3E1777593600%2Ccreated_at_i%3C1777852800%2Cpoints%3E2"
            "&optionalWords=cloud+launch&query=acme+cloud+launch&tags=story");

  // Parsing filters hits by whether their title matches "acme launch", so the off-topic story
  // drops out.
  auto records = parseHackerNewsResponse(got.response, "acme launch");
  ASSERT_EQ(records.size(), 2u);
  // Points of 120.9 are truncated to 120, the string "40" is read as 40 comments, and created_at_i
  // becomes the published date.
  EXPECT_EQ(
      compact(mapHackerNews(records[0])),
      R"({"author":"pg","container":"news.ycombinator.com","engagement":{"comments":40,"points":120},)"
      R"("excerpt":"","metadata":{},"published_at":"2026-05-01","source":"hackernews",)"
      R"("title":"Acme launches cloud","url":"https://acme.example/post"})");
  // A created_at_i of 0 gives a null date, and missing counts and url become 0 and an empty
  // string.
  EXPECT_EQ(
      compact(mapHackerNews(records[1])),
      R"({"author":"kim","container":"news.ycombinator.com","engagement":{"comments":0,"points":0},)"
      R"("excerpt":"","metadata":{},"published_at":null,"source":"hackernews",)"
      R"("title":"Ask HN: Is acme down?","url":""})");
  // An empty query disables the title filter, so all three object hits are kept and only "nope" is
  // dropped.
  EXPECT_EQ(parseHackerNewsResponse(got.response, "").size(), 3u);
}

TEST(HackerNews, FailuresBecomeTheSourceError) {
  ScopedSystem system;
  LoopbackServer server;
  server.reply("GET", "/api/v1/search", answer(503, "busy", "text/plain"));
  server.start();
  system.setEnv("TIDEWIRE_HN_API_BASE", server.url());
  HackerNewsResponse got = searchHackerNews("acme", "2026-05-01", "2026-05-01", "quick");
  // The error joins the status code and the response body.
  EXPECT_EQ(got.error, "HTTP 503: busy");
  // The response is replaced by an empty hits object so callers can still parse it.
  EXPECT_EQ(compact(got.response), R"({"hits":[]})");
  ASSERT_EQ(server.requests().size(), 1u);
  // Quick depth asks for 15 hits. With equal start and end dates, the upper bound is 86400
  // seconds, one day, above the lower bound. A one-word query adds no optionalWords.
  EXPECT_EQ(server.requests()[0].target,
            "/api/v1/search?hitsPerPage=15"
            "&numericFilters=created_at_i%3E1777593600%2Ccreated_at_i%3C1777680000%2Cpoints%3E2"
            "&query=acme&tags=story");
}

}  // namespace
}  // namespace tidewire
