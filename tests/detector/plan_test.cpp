/*
 * Tests the detector's run planning: which sources a run asks for and can use, its queries and
 * feed URLs, date window, store path and credential config, the per-source status report, and the
 * diagnose command. Tests that read the environment, clock, working directory or home first create
 * a ScopedSystem, so each case runs against its own controlled system state. configWith builds a
 * RunConfig with all seven credential keys present and blank unless given. Results are compared as
 * whole lists or compact JSON, so order is part of every check.
 */
#include "detector/detector_plan.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/sys/paths.hpp"
#include "support/test_support.hpp"
#include "support/build_paths.hpp"

namespace tidewire {
namespace {

using testing::compact;
using testing::json;

using testing::ScopedSystem;
using testing::TempDir;
using Strings = std::vector<std::string>;

// Creates the parent directories before writing, so a file can be placed under a directory that
// does not exist yet. Binary mode writes the content without newline translation.
void writeFile(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// Fixtures live in the detector folder of the test data directory. feeds.txt holds the commented
// feed list that several feed tests read.
std::string fixture(const std::string& name) {
  return std::string(testing::testDataDir()) + "/detector/" + name;
}

// Starts from the seven credential keys all blank, so a case has exactly the credentials it names.
// Caller pairs overwrite those keys or add new ones.
RunConfig configWith(std::initializer_list<std::pair<const std::string, std::string>> values) {
  RunConfig config{{"CORVANTIS_API_KEY", ""},       {"CORVANTIS_API_BASE", ""},
                   {"CORVANTIS_NEWS_PATH", ""},     {"TWITTER_BEARER_TOKEN", ""},
                   {"X_BEARER_TOKEN", ""},          {"X_API_BEARER_TOKEN", ""},
                   {"TWITTER_API_BEARER_TOKEN", ""}};
  for (const auto& [key, value] : values) config[key] = value;
  return config;
}

TEST(PlanSources, ParseSourcesMapsAliasesAndRejectsUnknownNames) {
  struct Case {
    const char* text;
    Strings expected;
    const char* error;  // nullptr when the parse succeeds
  };
  // A blank list gives the default news_search, x_news, x. Entries are trimmed and matched
  // case-insensitively, aliases such as hn, news, twitter and x_posts map to canonical names,
  // empty entries are skipped, and a duplicate keeps its first position. major_feed is rejected by
  // name. The message quotes the bad entry untrimmed, so the leading space of " major_feed" and
  // the trailing space of "Bogus " survive.
  const Case cases[] = {
      {"", {"news_search", "x_news", "x"}, nullptr},
      {"  ", {"news_search", "x_news", "x"}, nullptr},
      {"HN, news,hn", {"hackernews", "news_search"}, nullptr},
      {"twitter,x_posts,X,,reddit", {"x", "reddit"}, nullptr},
      {"x_trends,x_news", {"x_trends", "x_news"}, nullptr},
      {"reddit, major_feed", {}, "unsupported source for v0:  major_feed"},
      {"news,Bogus ", {}, "unsupported source for v0: Bogus "},
  };
  for (const Case& c : cases) {
    auto parsed = parseSources(c.text);
    if (c.error == nullptr) {
      // gtest streams the message only when the assertion fails, so parsed.error() is read only
      // when there is an error.
      ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error().message;
      EXPECT_EQ(*parsed, c.expected) << c.text;
    } else {
      ASSERT_FALSE(parsed.has_value()) << c.text;
      EXPECT_EQ(parsed.error().message, c.error);
    }
  }
}

// news_search needs the news API key, and the three X sources need any of the four bearer token
// names. reddit, hackernews and major_feed are available with no credentials, unknown names are
// dropped, and the result keeps the input order.
TEST(PlanSources, AvailabilityFollowsCredentials) {
  const Strings all{"news_search", "x_news",     "x",          "x_trends",
                    "reddit",      "hackernews", "major_feed", "bogus"};
  struct Case {
    const char* name;
    RunConfig config;
    Strings expected;
  };
  const Case cases[] = {
      {"no credentials", configWith({}), {"reddit", "hackernews", "major_feed"}},
      {"news key",
       configWith({{"CORVANTIS_API_KEY", "k"}}),
       {"news_search", "reddit", "hackernews", "major_feed"}},
      {"any X token name",
       configWith({{"TWITTER_API_BEARER_TOKEN", "t"}}),
       {"x_news", "x", "x_trends", "reddit", "hackernews", "major_feed"}},
  };
  for (const Case& c : cases) EXPECT_EQ(availableSources(c.config, all), c.expected) << c.name;
}

// When several token names are set, a fixed name priority decides, not the order given:
// X_BEARER_TOKEN beats X_API_BEARER_TOKEN, and TWITTER_BEARER_TOKEN beats X_BEARER_TOKEN.
TEST(PlanSources, XBearerTokenTakesFirstConfiguredName) {
  EXPECT_EQ(xBearerToken(configWith({})), "");
  EXPECT_EQ(xBearerToken(configWith({{"X_API_BEARER_TOKEN", "b"}, {"X_BEARER_TOKEN", "a"}})), "a");
  EXPECT_EQ(xBearerToken(configWith({{"TWITTER_BEARER_TOKEN", "t"}, {"X_BEARER_TOKEN", "a"}})),
            "t");
}

TEST(PlanSources, RequestedSourcesAddAndRemoveXSources) {
  struct Case {
    const char* name;
    const char* sources;
    const char* profile;
    bool noXNews;
    bool noXTrends;
    Strings expected;
  };
  // x_news is appended unless the profile disables it or NoXNews is set, and the flag removes even
  // an explicit x_news. An x_news object with no enabled key counts as on. x_trends is appended
  // when the profile's trends mode is not off, compared case-insensitively, and NoXTrends removes
  // it even when listed. Additions come after the parsed sources.
  const Case cases[] = {
      {"x_news added by default profile", "reddit", "{}", false, false, {"reddit", "x_news"}},
      {"flag removes even an explicit x_news", "reddit,x_news", "{}", true, false, {"reddit"}},
      {"x_news disabled in profile",
       "reddit",
       R"({"x_news":{"enabled":"no"}})",
       false,
       false,
       {"reddit"}},
      {"x_news object without enabled counts as on",
       "reddit",
       R"({"x_news":{}})",
       false,
       false,
       {"reddit", "x_news"}},
      {"trends mode location",
       "reddit",
       R"({"x_trends":{"mode":"Location"}})",
       false,
       false,
       {"reddit", "x_news", "x_trends"}},
      {"trends mode OFF",
       "reddit",
       R"({"x_trends":{"mode":"OFF"}})",
       false,
       false,
       {"reddit", "x_news"}},
      {"no-x-trends removes an explicit x_trends",
       "x_trends,reddit",
       R"({"x_trends":{"mode":"location"}})",
       false,
       true,
       {"reddit", "x_news"}},
      {"default list keeps its order", "", "{}", false, false, {"news_search", "x_news", "x"}},
  };
  for (const Case& c : cases) {
    detectorOptions opts;
    opts.Sources = c.sources;
    opts.NoXNews = c.noXNews;
    opts.NoXTrends = c.noXTrends;
    auto requested = requestedSourcesFor(opts, profileFromMap(json(c.profile)));
    ASSERT_TRUE(requested.has_value()) << c.name;
    EXPECT_EQ(*requested, c.expected) << c.name;
  }
  // An unsupported name makes requestedSourcesFor fail, just as parseSources does, instead of
  // being dropped.
  detectorOptions bad;
  bad.Sources = "major_feed";
  EXPECT_FALSE(requestedSourcesFor(bad, defaultProfile()).has_value());
}

TEST(PlanQueries, BuildQueriesMergesTopicsWordsAndProfile) {
  struct Case {
    const char* name;
    Strings topics;
    Strings words;
    const char* profile;
    Strings expected;
  };
  // Topics come first. Then all query words become one query, joined with a space and then trimmed
  // as a whole, so " robot " and "arms " give "robot  arms" with two inner spaces. Profile topics
  // follow, then competitors in double quotes. Duplicates are dropped case-insensitively, keeping
  // the first spelling, so the profile's AI loses to ai.
  const Case cases[] = {
      {"duplicates across all inputs", {"acme", "Acme"}, {"acme"}, "{}", {"acme"}},
      {"words form one query", {}, {" robot ", "arms "}, "{}", {"robot  arms"}},
      {"profile terms come last",
       {"ai"},
       {},
       R"({"topics":["AI","chips"],"competitors":["Acme Corp"]})",
       {"ai", "chips", "\"Acme Corp\""}},
      {"nothing", {}, {}, "{}", {}},
  };
  for (const Case& c : cases) {
    detectorOptions opts;
    opts.Topics = c.topics;
    opts.Query = c.words;
    EXPECT_EQ(buildQueries(opts, profileFromMap(json(c.profile))), c.expected) << c.name;
  }
}

// Comment and blank lines in the fixture are skipped, but the uppercase copy of the first URL is
// kept, so readFeedURLs removes no duplicates itself.
TEST(PlanFeeds, ReadFeedURLsSkipsCommentsAndBlankLines) {
  auto urls = readFeedURLs(fixture("feeds.txt"));
  ASSERT_TRUE(urls.has_value()) << urls.error().message;
  EXPECT_EQ(*urls, (Strings{"https://feeds.example.test/a.xml", "https://feeds.example.test/b.xml",
                            "HTTPS://FEEDS.EXAMPLE.TEST/A.XML"}));
  auto missing = readFeedURLs(fixture("no-such-feeds.txt"));
  ASSERT_FALSE(missing.has_value());
  // A missing file is an error whose message includes the file's name.
  EXPECT_NE(missing.error().message.find("no-such-feeds.txt"), std::string::npos);
}

TEST(PlanFeeds, BuildFeedURLsCombinesSourcesInOrder) {
  const std::string curated = curatedMajorFeeds().at(0);
  struct Case {
    const char* name;
    const char* profile;
    bool majorFeeds;
    bool noProfileFeeds;
    const char* envFeeds;  // nullptr leaves TIDEWIRE_MAJOR_FEEDS unset
    Strings flagFeeds;
    bool withFile;
    Strings expected;
  };
  // Order is profile feed_urls, flag feeds, the major-feed list, then feed files, with
  // case-insensitive duplicates dropped: P1 after p1, and the file's uppercase URL. With
  // MajorFeeds, the curated list is added only when the profile has no feed_urls, even if
  // NoProfileFeeds skips them. A non-blank TIDEWIRE_MAJOR_FEEDS replaces the curated list, and
  // "e1,\ne2" splits into e1 and e2. Without the flag the variable is ignored.
  const Case cases[] = {
      {"profile feeds then flags",
       R"({"feed_urls":["p1"]})",
       false,
       false,
       nullptr,
       {"f1", "P1"},
       false,
       {"p1", "f1"}},
      {"curated list when the profile has none", "{}", true, false, nullptr, {}, false, {curated}},
      {"no curated list when the profile has feeds, even skipped",
       R"({"feed_urls":["p1"]})",
       true,
       true,
       nullptr,
       {},
       false,
       {}},
      {"environment list replaces the curated one",
       R"({"feed_urls":["p1"]})",
       true,
       false,
       "e1,\ne2",
       {},
       false,
       {"p1", "e1", "e2"}},
      {"blank environment list falls back", "{}", true, false, "  ", {}, false, {curated}},
      {"environment ignored without the flag", "{}", false, false, "e1", {}, false, {}},
      {"feed files last",
       "{}",
       false,
       false,
       nullptr,
       {"f1"},
       true,
       {"f1", "https://feeds.example.test/a.xml", "https://feeds.example.test/b.xml"}},
  };
  for (const Case& c : cases) {
    // A fresh ScopedSystem per case keeps one case's TIDEWIRE_MAJOR_FEEDS from leaking into the
    // next.
    ScopedSystem sys;
    if (c.envFeeds != nullptr) sys.setEnv("TIDEWIRE_MAJOR_FEEDS", c.envFeeds);
    detectorOptions opts;
    opts.MajorFeeds = c.majorFeeds;
    opts.NoProfileFeeds = c.noProfileFeeds;
    opts.FeedURLs = c.flagFeeds;
    if (c.withFile) opts.FeedFiles = {fixture("feeds.txt")};
    auto feeds = buildFeedURLs(opts, profileFromMap(json(c.profile)));
    ASSERT_TRUE(feeds.has_value()) << c.name << ": " << feeds.error().message;
    EXPECT_EQ(*feeds, c.expected) << c.name;
  }
}

// One unreadable file fails the whole build even though the first file reads fine, and the error
// names the missing file.
TEST(PlanFeeds, UnreadableFeedFileFailsTheWholePlan) {
  ScopedSystem sys;
  detectorOptions opts;
  opts.FeedFiles = {fixture("feeds.txt"), fixture("missing-list.txt")};
  auto feeds = buildFeedURLs(opts, defaultProfile());
  ASSERT_FALSE(feeds.has_value());
  EXPECT_NE(feeds.error().message.find("missing-list.txt"), std::string::npos);
}

TEST(PlanDates, DateRangeCountsBackWholeDays) {
  struct Case {
    const char* now;
    int64_t lookback;
    const char* start;
    const char* end;
  };
  // The window ends on the current date and starts lookback minus one days earlier, so 7 spans
  // seven dates and 2 spans two. A lookback of 0, 1 or a negative number gives a single day.
  // Counting back crosses month ends and a leap day, and 366 days across a leap year lands one day
  // after the previous new year. A huge lookback clamps the start to the first day of year 1
  // instead of overflowing.
  const Case cases[] = {
      {"2025-06-10T12:00:00Z", 7, "2025-06-04", "2025-06-10"},
      {"2025-06-10T12:00:00Z", 0, "2025-06-10", "2025-06-10"},
      {"2025-06-10T12:00:00Z", 1, "2025-06-10", "2025-06-10"},
      {"2025-06-10T12:00:00Z", -5, "2025-06-10", "2025-06-10"},
      {"2025-06-10T12:00:00Z", 2, "2025-06-09", "2025-06-10"},
      {"2024-03-01T23:59:59Z", 2, "2024-02-29", "2024-03-01"},
      {"2025-01-01T00:00:00Z", 366, "2024-01-02", "2025-01-01"},
      {"2025-06-10T12:00:00Z", 9000000000000, "0001-01-01", "2025-06-10"},
  };
  for (const Case& c : cases) {
    ScopedSystem sys;
    sys.setNow(c.now);
    DateRange range = dateRange(c.lookback);
    EXPECT_EQ(range.start, c.start) << c.now << " " << c.lookback;
    EXPECT_EQ(range.end, c.end) << c.now << " " << c.lookback;
  }
}

// With no option and no TIDEWIRE_STORE, the store lives under the home's .local/share/tidewire.
// TIDEWIRE_STORE is used when the option is empty, with a leading ~ expanded to the home. An
// absolute option wins outright, and a relative one is resolved against TIDEWIRE_WORKDIR.
TEST(PlanStore, DbPathFromEnvPrefersOptionThenEnvironment) {
  ScopedSystem sys;
  const std::string home = sys.home();
  EXPECT_EQ(dbPathFromEnv(""), home + "/.local/share/tidewire/monitor.db");
  sys.setEnv("TIDEWIRE_STORE", "~/stores/env.db");
  EXPECT_EQ(dbPathFromEnv(""), home + "/stores/env.db");
  EXPECT_EQ(dbPathFromEnv("/abs/flag.db"), "/abs/flag.db");
  sys.setEnv("TIDEWIRE_WORKDIR", "/agent/work");
  EXPECT_EQ(dbPathFromEnv("rel.db"), "/agent/work/rel.db");
}

// Process environment beats the working directory's .env, so the env base wins over the file base.
// File values fill keys the environment lacks, with quotes stripped. Values are trimmed, and the
// result holds exactly the seven credential keys. Setting TIDEWIRE_IGNORE_DOTENV to 1 skips the
// file, leaving the file-only keys empty.
TEST(PlanConfig, ConfigFromEnvReadsEnvironmentThenFiles) {
  ScopedSystem sys;
  TempDir work;
  sys.setCwd(work.path());
  work.write(".env",
             "CORVANTIS_API_BASE=http://file-base.test\nX_BEARER_TOKEN='from-file'\n"
             "CORVANTIS_NEWS_PATH=/file/path\n");
  sys.setEnv("CORVANTIS_API_BASE", "http://env-base.test");
  sys.setEnv("CORVANTIS_API_KEY", "  env-key  ");

  RunConfig config = configFromEnv();
  EXPECT_EQ(config.size(), 7u);
  EXPECT_EQ(config["CORVANTIS_API_KEY"], "env-key");
  EXPECT_EQ(config["CORVANTIS_API_BASE"], "http://env-base.test");
  EXPECT_EQ(config["CORVANTIS_NEWS_PATH"], "/file/path");
  EXPECT_EQ(config["X_BEARER_TOKEN"], "from-file");
  EXPECT_EQ(config["TWITTER_BEARER_TOKEN"], "");
  EXPECT_EQ(xBearerToken(config), "from-file");

  sys.setEnv("TIDEWIRE_IGNORE_DOTENV", "1");
  RunConfig ignored = configFromEnv();
  EXPECT_EQ(ignored["X_BEARER_TOKEN"], "");
  EXPECT_EQ(ignored["CORVANTIS_NEWS_PATH"], "");
}

// With no key in the environment, the api_key under the corvantis section of credentials.json in
// TIDEWIRE_HOME is used, trimmed.
TEST(PlanConfig, ApiKeyFromCredentialsFile) {
  ScopedSystem sys;
  TempDir files;
  sys.setEnv("TIDEWIRE_HOME", files.path());
  files.write("credentials.json", R"({"corvantis":{"api_key":" stored-key "}})");
  EXPECT_EQ(configFromEnv()["CORVANTIS_API_KEY"], "stored-key");
}

TEST(PlanStatus, SourceStatusReportsEachSourceOfTheRun) {
  struct Case {
    const char* name;
    Strings requested;
    Strings attempted;
    bool trends;
    bool feeds;
    const char* counts;
    const char* errors;
    RunConfig config;
    bool mock;
    const char* expected;
  };
  // Each entry records whether the source was requested, attempted and available, and how many
  // items it produced. Errors are nested by query, then source. Zero items plus errors gives
  // error, even for an attempted source marked unavailable. Items plus errors gives partial_error,
  // while an empty error map such as q2's counts for nothing. A feed error under major_news_feed
  // leaves major_feed at used. Otherwise the statuses are used, no_results, unavailable, or
  // not_requested for sources seen only in counts. The trends and feeds flags mark x_trends and
  // major_feed requested, and mock runs count every source as available.
  const Case cases[] = {
      {"used and failing query sources",
       {"news_search", "x"},
       {"news_search", "x"},
       false,
       false,
       R"({"news_search":2})",
       R"({"acme":{"x":"boom"}})",
       configWith({{"CORVANTIS_API_KEY", "k"}}),
       false,
       R"({"news_search":{"attempted":true,"available":true,"evidence_count":2,)"
       R"("requested":true,"status":"used"},"x":{"attempted":true,"available":false,)"
       R"("evidence_count":0,"requested":true,"status":"error"}})"},
      {"partial error keeps the items",
       {"x"},
       {"x"},
       false,
       false,
       R"({"x":3})",
       R"({"q1":{"x":"timeout"},"q2":{}})",
       configWith({{"X_BEARER_TOKEN", "t"}}),
       false,
       R"({"x":{"attempted":true,"available":true,"evidence_count":3,"requested":true,)"
       R"("status":"partial_error"}})"},
      {"feeds and unrequested evidence",
       {},
       {},
       false,
       true,
       R"({"major_feed":3,"reddit":1})",
       R"({"major_news_feed":{"https://f.test/rss":"bad feed"}})",
       configWith({}),
       false,
       R"({"major_feed":{"attempted":true,"available":true,"evidence_count":3,)"
       R"("requested":true,"status":"used"},"reddit":{"attempted":false,"available":true,)"
       R"("evidence_count":1,"requested":false,"status":"not_requested"}})"},
      {"unavailable versus no results",
       {"news_search", "reddit"},
       {"reddit"},
       false,
       false,
       "{}",
       "{}",
       configWith({}),
       false,
       R"({"news_search":{"attempted":false,"available":false,"evidence_count":0,)"
       R"("requested":true,"status":"unavailable"},"reddit":{"attempted":true,)"
       R"("available":true,"evidence_count":0,"requested":true,"status":"no_results"}})"},
      {"mock runs count every source as available",
       {"x_news"},
       {"x_news"},
       true,
       false,
       "{}",
       R"({"x_trends":{"x_trends":"rate limited"}})",
       configWith({}),
       true,
       R"({"x_news":{"attempted":true,"available":true,"evidence_count":0,"requested":true,)"
       R"("status":"no_results"},"x_trends":{"attempted":true,"available":true,)"
       R"("evidence_count":0,"requested":true,"status":"error"}})"},
  };
  for (const Case& c : cases) {
    Value status = sourceStatus(c.requested, c.attempted, c.trends, c.feeds, json(c.counts),
                                json(c.errors), c.config, c.mock);
    EXPECT_EQ(compact(status), c.expected) << c.name;
  }
}

// Holds the exit status and both output streams from one detectorDiagnose call.
struct DiagnoseRun {
  int status;
  std::string out;
  std::string err;
};

// String streams stand in for the real outputs so tests can compare exact text. An empty store
// argument leaves the store path to dbPathFromEnv's default.
DiagnoseRun diagnose(const std::string& sources, const std::string& store = "") {
  std::ostringstream out;
  std::ostringstream err;
  int status = detectorDiagnose(sources, store, out, err);
  return {status, out.str(), err.str()};
}

// With no credentials nothing is available. The report is pretty-printed JSON with a two-space
// indent and sorted keys.
TEST(PlanDiagnose, ReportsSourcesWithoutCredentials) {
  ScopedSystem sys;
  DiagnoseRun run = diagnose("x");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  const std::string storePath = sys.home() + "/.local/share/tidewire/monitor.db";
  EXPECT_EQ(run.out,
            "{\n"
            "  \"news_search_configured\": false,\n"
            "  \"sources_available\": [],\n"
            "  \"sources_requested\": [\n"
            "    \"x\"\n"
            "  ],\n"
            "  \"store_path\": \"" +
                storePath +
                "\",\n"
                "  \"x_api_configured\": false,\n"
                "  \"x_news_available\": false,\n"
                "  \"x_trends_available\": false\n"
                "}\n");
  // Diagnose reports the default store path but must not create the database file there.
  EXPECT_FALSE(fileExists(storePath)) << "diagnose must not open the store";
}

TEST(PlanDiagnose, SeesCredentialsFromEnvironmentAndEnvFiles) {
  struct Case {
    const char* name;
    const char* envKey;      // set in the environment when not null
    const char* envToken;    // X_BEARER_TOKEN in the environment when not null
    const char* homeDotenv;  // the tidewire home's .env when not null
    const char* expected;
  };
  // Credentials can come from the environment or from .tidewire/.env under the home, with quotes
  // removed, and both routes give the same report. An empty source list requests the default
  // three. The key alone makes only news_search available, and the three x flags follow the bearer
  // token.
  const Case cases[] = {
      {"environment", "k", "t", nullptr,
       R"({"news_search_configured":true,"sources_available":["news_search","x_news","x"],)"
       R"("sources_requested":["news_search","x_news","x"],"store_path":"/s.db",)"
       R"("x_api_configured":true,"x_news_available":true,"x_trends_available":true})"},
      {"home .env", nullptr, nullptr, "CORVANTIS_API_KEY=\"k\"\nTWITTER_BEARER_TOKEN=t\n",
       R"({"news_search_configured":true,"sources_available":["news_search","x_news","x"],)"
       R"("sources_requested":["news_search","x_news","x"],"store_path":"/s.db",)"
       R"("x_api_configured":true,"x_news_available":true,"x_trends_available":true})"},
      {"key only", "k", nullptr, nullptr,
       R"({"news_search_configured":true,"sources_available":["news_search"],)"
       R"("sources_requested":["news_search","x_news","x"],"store_path":"/s.db",)"
       R"("x_api_configured":false,"x_news_available":false,"x_trends_available":false})"},
  };
  for (const Case& c : cases) {
    ScopedSystem sys;
    if (c.envKey != nullptr) sys.setEnv("CORVANTIS_API_KEY", c.envKey);
    if (c.envToken != nullptr) sys.setEnv("X_BEARER_TOKEN", c.envToken);
    if (c.homeDotenv != nullptr) writeFile(sys.home() + "/.tidewire/.env", c.homeDotenv);
    DiagnoseRun run = diagnose("", "/s.db");
    EXPECT_EQ(run.status, 0) << c.name;
    EXPECT_EQ(compact(json(run.out)), c.expected) << c.name;
  }
}

// A bad source list exits with status 1, prints nothing to stdout, and writes the parse error as
// one "[error]" line to stderr.
TEST(PlanDiagnose, BadSourceListIsOneErrorLine) {
  ScopedSystem sys;
  DiagnoseRun run = diagnose("news,major_feed");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "[error] unsupported source for v0: major_feed\n");
}

}  // namespace
}  // namespace tidewire
