/*
 * Tests the news search source. parseNewsResponse turns the first non-empty result list of a
 * response into normalized items, and a syndication filter drops copied stories. searchNews posts
 * a query to a loopback server that is set up through a map holding a key, a base URL and a path.
 * The parsing tests build input with json() and compare compact() output, whose object keys come
 * out in sorted order. The request tests record what the server received and check the body, the
 * headers and the error text that each failure produces. One test sets a shared HTTP timeout cap
 * and clears it again before it ends.
 */
#include "sources/news_search.hpp"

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

TEST(ParseNewsResponse, BuildsItemsFromTheFirstNonEmptyList) {
  // Three candidate lists are present. "items" is empty, so "results" is read and the later "news"
  // list is never consulted.
  Value response = json(R"({
    "items": [],
    "results": [
      {"title": "  Acme recalls widgets ", "link": "https://news.example/a", "snippet": " Recall. ",
       "source": "Example Wire", "author": "Ann", "date": "2026-04-30T10:00:00Z",
       "metadata": {"publication_type": "news", "traffic": 5}},
      "not an object",
      {"snippet": "", "title": ""},
      {"headline": "Headline only", "description": "Described", "byline": "Bob"}
    ],
    "news": [{"title": "ignored: an earlier list won"}]
  })");
  // Of the four results, the bare string is skipped and the object with an empty title and snippet
  // is dropped, which leaves two items.
  auto items = parseNewsResponse(response);
  ASSERT_EQ(items.size(), 2u);
  // Title and excerpt are trimmed. The outlet string fills container and is also added to the
  // result's own metadata as raw_source. source is the literal news_search, and engagement starts
  // empty.
  EXPECT_EQ(compact(items[0]),
            R"({"author":"Ann","container":"Example Wire","engagement":{},"excerpt":"Recall.",)"
            R"("metadata":{"publication_type":"news","raw_source":"Example Wire","traffic":5},)"
            R"("published_at":"2026-04-30T10:00:00Z","source":"news_search",)"
            R"("title":"Acme recalls widgets","url":"https://news.example/a"})");
  // Fallbacks: headline gives the title, description the excerpt and byline the author. With no
  // outlet, link or date, container and published_at are null and url is an empty string.
  EXPECT_EQ(compact(items[1]),
            R"({"author":"Bob","container":null,"engagement":{},"excerpt":"Described",)"
            R"("metadata":{"raw_source":null},"published_at":null,"source":"news_search",)"
            R"("title":"Headline only","url":""})");
}

TEST(ParseNewsResponse, FieldCandidates) {
  struct Case {
    std::string name;
    std::string result;  // one result object
    std::string key;
    std::string want;  // compact JSON of items[0][key]
  };
  // Each row isolates one field rule. summary fills both title and excerpt, name counts as a
  // title, a null title falls to the next candidate, url beats link, and an outlet object gives
  // its name or else its domain. An existing non-null raw_source is kept, a blank date becomes
  // null and a numeric author becomes text.
  const Case cases[] = {
      {"summary stands in for title", R"({"summary":"  Only a summary  "})", "title",
       R"("Only a summary")"},
      {"summary is the excerpt too", R"({"summary":"  Only a summary  "})", "excerpt",
       R"("Only a summary")"},
      {"name is a title", R"({"name":"Named","content":"c"})", "title", R"("Named")"},
      {"null title passed over", R"({"title":null,"headline":"H","snippet":"s"})", "title",
       R"("H")"},
      {"url over link", R"({"title":"t","url":" u1 ","link":"u2"})", "url", R"("u1")"},
      {"outlet object name", R"({"title":"t","source":{"name":"Wire","domain":"wire.example"}})",
       "container", R"("Wire")"},
      {"outlet object name as raw source",
       R"({"title":"t","source":{"name":"Wire","domain":"wire.example"}})", "metadata",
       R"({"raw_source":"Wire"})"},
      {"outlet object domain", R"({"title":"t","publisher":{"domain":"wire.example"}})",
       "container", R"("wire.example")"},
      {"outlet object domain as raw source",
       R"({"title":"t","publisher":{"domain":"wire.example"}})", "metadata",
       R"({"raw_source":"wire.example"})"},
      {"outlet object empty", R"({"title":"t","site":{"id":1}})", "container", "null"},
      {"outlet object empty raw source", R"({"title":"t","site":{"id":1}})", "metadata",
       R"({"raw_source":null})"},
      {"raw source kept", R"({"title":"t","source":"S","metadata":{"raw_source":"orig"}})",
       "metadata", R"({"raw_source":"orig"})"},
      {"null raw source replaced", R"({"title":"t","source":"S","metadata":{"raw_source":null}})",
       "metadata", R"({"raw_source":"S"})"},
      {"metadata not an object", R"({"title":"t","metadata":[1]})", "metadata",
       R"({"raw_source":null})"},
      {"plain date kept", R"({"title":"t","publishedAt":"2026-05-01"})", "published_at",
       R"("2026-05-01")"},
      {"empty date is null", R"({"title":"t","published_at":"  "})", "published_at", "null"},
      {"author absent is null", R"({"title":"t"})", "author", "null"},
      {"numeric author as text", R"({"title":"t","author":7})", "author", R"("7")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each result is wrapped in an "organic" list, which also counts as a result list. Exactly one
    // item must come out so that get(key) reads that item.
    auto items = parseNewsResponse(json(R"({"organic":[)" + c.result + "]}"));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(compact(items[0].get(c.key)), c.want);
  }
}

TEST(ParseNewsResponse, RelativeDateBecomesAnInstant) {
  ScopedSystem system;
  // With the clock pinned at 12:00, "3 hours ago" resolves to 09:00 the same day and is written as
  // a UTC instant.
  system.setNow("2026-05-01T12:00:00Z");
  auto items = parseNewsResponse(json(R"({"items":[{"title":"t","date":"3 hours ago"}]})"));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(stringValue(items[0].get("published_at")), "2026-05-01T09:00:00Z");
}

TEST(ParseNewsResponse, NoUsableListGivesNothing) {
  // An empty object, an object where a list is expected, an empty list, JSON null and a top-level
  // array each give no items.
  for (const char* text : {R"({})", R"({"items":{"a":1}})", R"({"results":[]})", "null", "[1]"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(parseNewsResponse(json(text)).empty());
  }
}

TEST(Syndication, PublicationTypesThatDropAResult) {
  struct Case {
    std::string metadata;
    std::string result;
    bool syndicated;
  };
  // publication_type is matched without regard to case or surrounding spaces, and it may be one
  // hyphen- or underscore-separated part of a longer value, but "syndicator" does not match. A
  // non-empty metadata value decides on its own, so "news" there beats "syndicated" on the result.
  // An empty, null or missing metadata value falls back to the result, which is read under either
  // key spelling.
  const Case cases[] = {
      {R"({"publication_type":"Syndicated"})", "{}", true},
      {R"({"publication_type":"syndication-partner"})", "{}", true},
      {R"({"publicationType":"syndication_platform"})", "{}", true},
      {R"({"publication_type":"wire_syndication"})", "{}", true},
      {R"({"publication_type":"  syndication  "})", "{}", true},
      {R"({"publication_type":"syndicator"})", "{}", false},
      {R"({"publication_type":"press_release"})", "{}", false},
      {R"({"publication_type":"news"})", R"({"publication_type":"syndicated"})", false},
      {"{}", R"({"publicationType":"syndicated"})", true},
      {R"({"publication_type":""})", R"({"publication_type":"syndicated"})", true},
      {R"({"publication_type":null})", R"({"publicationType":"news"})", false},
      {"{}", "{}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.metadata + " " + c.result);
    EXPECT_EQ(isNewsSearchSyndicationPublication(json(c.metadata), json(c.result)), c.syndicated);
  }
  // Inside parseNewsResponse the same check removes the syndicated copy and keeps only the other
  // item.
  auto items = parseNewsResponse(json(
      R"({"items":[{"title":"copy","metadata":{"publication_type":"Syndicated"}},{"title":"own"}]})"));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(stringValue(items[0].get("title")), "own");
}

// ---- Requests ----------------------------------------------------------------------

std::map<std::string, std::string> config(const std::string& base, const std::string& path = "") {
  // Settings map read by searchNews: the bearer key, the API base and an optional request path. An
  // empty path selects /v1/news/search.
  return {{"CORVANTIS_API_KEY", "crvs_test"},
          {"CORVANTIS_API_BASE", base},
          {"CORVANTIS_NEWS_PATH", path}};
}

TEST(SearchNews, PostsTheQueryAndReadsResults) {
  LoopbackServer server;
  server.reply("POST", "/v1/news/search",
               {200,
                R"({"items":[{"title":"Acme recall","url":"https://n.example/1"}]})",
                "application/json",
                {}});
  server.reply("POST", "/custom/path",
               {200, R"({"news":[{"title":"B"}]})", "application/json", {}});
  server.start();

  // With the base taken from server.url("//"), the request still lands on /v1/news/search. The
  // seven-day range selects qdr:w, and the limit 25 becomes num.
  auto got = searchNews("acme recall", "2026-04-24", "2026-05-01", 25, config(server.url("//")));
  EXPECT_EQ(got.error, "");
  ASSERT_EQ(got.items.size(), 1u);
  EXPECT_EQ(stringValue(got.items[0].get("title")), "Acme recall");

  auto custom =
      searchNews("b", "2026-04-30", "2026-05-01", 10, config(server.url(), "/custom/path"));
  EXPECT_EQ(custom.error, "");
  ASSERT_EQ(custom.items.size(), 1u);

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/v1/news/search");
  // The body carries gl, hl, num, q and tbs with its keys in sorted order. The key is sent only in
  // a Bearer Authorization header.
  EXPECT_EQ(requests[0].body, R"({"gl":"us","hl":"en","num":25,"q":"acme recall","tbs":"qdr:w"})");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer crvs_test");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  // A one-day range selects qdr:d, and the configured path replaces the default one.
  EXPECT_EQ(requests[1].body, R"({"gl":"us","hl":"en","num":10,"q":"b","tbs":"qdr:d"})");
}

TEST(SearchNews, WithoutKeyNothingIsAsked) {
  LoopbackServer server;
  server.start();
  auto cfg = config(server.url());
  // An empty key makes searchNews return no items and no error without contacting the server.
  cfg["CORVANTIS_API_KEY"] = "";
  auto got = searchNews("q", "2026-04-24", "2026-05-01", 10, cfg);
  EXPECT_TRUE(got.items.empty());
  EXPECT_EQ(got.error, "");
  EXPECT_TRUE(server.requests().empty());
}

TEST(SearchNews, FailuresBecomeTheSourceErrorText) {
  LoopbackServer server;
  server.reply("POST", "/missing",
               {404, R"({"message":"no such endpoint"})", "application/json", {}});
  server.reply("POST", "/broken",
               {500, "<html><h1>Internal Server Error</h1></html>", "text/html", {}});
  server.reply("POST", "/array", {200, R"([{"title":"x"}])", "application/json", {}});
  // The redirect points at a local file URL. The search must end in an error rather than read that
  // target.
  server.reply("POST", "/elsewhere", {302, "", "text/plain", {{"Location", "file:///etc/passwd"}}});
  server.start();
  SilentServer silent;
  // Caps HTTP timeouts at 300 ms so that the silent server fails quickly. The cap stays in force
  // until it is cleared with std::nullopt at the end of this test.
  capHttpTimeoutsForTesting(std::chrono::milliseconds(300));

  struct Case {
    std::string name;
    std::string base;
    std::string path;
    std::string wantPrefix;
  };
  // HTTP failures read "HTTP <status>: <body>" with the body as sent, and a 200 reply whose body
  // is an array gives a JSON decode message. Transport failures begin with "Post ".
  const Case cases[] = {
      {"404", server.url(), "/missing", R"(HTTP 404: {"message":"no such endpoint"})"},
      {"500 html", server.url(), "/broken",
       "HTTP 500: <html><h1>Internal Server Error</h1></html>"},
      {"array body", server.url(), "/array", "json: cannot decode array"},
      {"redirect to file", server.url(), "/elsewhere", "Post "},
      {"silent server", silent.url(), "/v1/news/search", "Post "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = searchNews("q", "2026-04-24", "2026-05-01", 10, config(c.base, c.path));
    EXPECT_TRUE(got.items.empty());
    // rfind at position 0 checks that the error starts with the wanted prefix. The key must not
    // appear anywhere in the error text.
    EXPECT_EQ(got.error.rfind(c.wantPrefix, 0), 0u) << got.error;
    EXPECT_EQ(got.error.find("crvs_test"), std::string::npos);
  }
  // A second call to the silent server at the default path checks that its error names a timeout.
  auto timedOut = searchNews("q", "2026-04-24", "2026-05-01", 10, config(silent.url()));
  EXPECT_NE(timedOut.error.find("timed out"), std::string::npos) << timedOut.error;
  auto redirected =
      searchNews("q", "2026-04-24", "2026-05-01", 10, config(server.url(), "/elsewhere"));
  // The error must carry nothing read from the redirect's file target.
  EXPECT_EQ(redirected.error.find("root:"), std::string::npos);
  // Clearing the cap restores normal timeouts for later tests in the same process.
  capHttpTimeoutsForTesting(std::nullopt);
}

}  // namespace
}  // namespace tidewire
