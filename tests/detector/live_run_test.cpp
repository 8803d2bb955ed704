// Live detector runs against loopback stand-ins for every outside API: the
// concurrent collection must give the same document as a one-at-a-time run,
// X sources run end to end, hostile responses never end a run, oversize
// bodies share one budget, and outside text reaches the terminal escaped.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/json/json.hpp"
#include "base/net/url.hpp"
#include "detector/detector_run.hpp"
#include "detector/run_feedback.hpp"
#include "sources/body_budget.hpp"
#include "sources/http.hpp"
#include "support/http_server.hpp"
#include "support/test_support.hpp"

namespace tidewire {
namespace {

using testing::compact;
using testing::LoopbackServer;
using testing::RecordedRequest;
using testing::ScopedSystem;
using testing::TempDir;
using testing::TestResponse;

// Builds a reply with the given status, body and content type, leaving the last TestResponse field
// empty; JSON is the default type.
TestResponse answer(int status, std::string body, std::string type = "application/json") {
  return TestResponse{status, std::move(body), std::move(type), {}};
}

/// Restores the default pool size when a test ends.
struct WorkerOverride {
  // Sets the collection pool size for as long as the object lives.
  explicit WorkerOverride(size_t workers) { setCollectionWorkersForTesting(workers); }
  // Passing nullopt restores the default. This runs at scope exit, so an ASSERT that returns early
  // still leaves later tests with the default pool.
  ~WorkerOverride() { setCollectionWorkersForTesting(std::nullopt); }
};

/// The stand-in APIs. Answers depend only on the request, and the first
/// requests of a run are held back longest, so concurrent requests finish in
/// a different order than they were planned.
void routeEverything(LoopbackServer& server) {
  // Queries containing alpha wait 120 ms and beta 60 ms; others answer at once. The topics are
  // listed alpha first, so under concurrency their answers arrive last, and any dependence of the
  // merge on arrival order would change the document.
  auto slowFirst = [](const std::string& query) {
    int wait = query.find("alpha") != std::string::npos  ? 120
               : query.find("beta") != std::string::npos ? 60
                                                         : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(wait));
  };
  // Reads q from the JSON body. q.substr(5) drops the first five characters, so acme alpha links
  // to /alpha and each topic gets its own URL.
  server.on("POST", "/v1/news/search", [slowFirst](const RecordedRequest& r) {
    std::string q(parseJSON(r.body)->get("q").str());
    slowFirst(q);
    return answer(200,
                  R"({"results":[{"title":"Acme )" + q + R"( announced by regulators",
        "url":"https://paper.example.com/)" +
                      q.substr(5) + R"(","snippet":"Acme )" + q +
                      R"( details.","source":"Example Paper","date":"2026-05-01T09:00:00Z"}]})");
  });
  // One handler serves every GET and dispatches on the path. Sources differ in whether they send
  // the query as query or q.
  server.on("GET", "*", [slowFirst](const RecordedRequest& r) {
    std::string q = r.param("query").empty() ? r.param("q") : r.param("query");
    slowFirst(q);
    // gamma is refused with 429, which the run reports under that topic. Otherwise the post id
    // folds in the query length, and the text keeps the query up to any lang: suffix, or the whole
    // query if there is none.
    if (r.path == "/2/tweets/search/recent") {
      if (q.find("gamma") != std::string::npos)
        return answer(429, R"({"title":"Too Many Requests"})");
      return answer(200, R"({"data":[{"id":"1)" + std::to_string(q.size()) + R"(","author_id":"u",
          "text":"Acme )" + q.substr(0, q.find(" lang:")) +
                             R"( thread with numbers",
          "created_at":"2026-05-01T10:00:00Z","public_metrics":{"like_count":12,"retweet_count":3}}],
          "includes":{"users":[{"id":"u","username":"reporter"}]}})");
    }
    // Two buckets rising from 0 to 40; the next test relies on this producing a volume record
    // ahead of the posts.
    if (r.path == "/2/tweets/counts/recent") {
      return answer(200, R"({"data":[{"tweet_count":0},{"tweet_count":40}]})");
    }
    // beta gets an HTML 503. The expected error is Invalid JSON from X API, so the failed parse of
    // the HTML body is what the run reports.
    if (r.path == "/2/news/search") {
      if (q.find("beta") != std::string::npos) return answer(503, "<html>down</html>", "text/html");
      return answer(200, R"({"data":[{"id":"n1","name":"Acme )" + q + R"( story on X",
          "summary":"People discuss acme )" +
                             q + R"(.","updated_at":"2026-05-01T11:00:00Z",
          "cluster_posts_results":[{"post_id":"1"},{"post_id":"2"}]}]})");
    }
    // Place 1 fails and place 2 answers, so trends end up as partial_error with one trend.
    if (r.path == "/2/trends/by/woeid/1") return answer(404, R"({"detail":"No such place"})");
    if (r.path == "/2/trends/by/woeid/2") {
      return answer(200, R"({"data":[{"trend_name":"Acme Day","post_count":"12K posts"}]})");
    }
    // The permalink embeds the query length, so items from different topics stay distinct.
    if (r.path == "/search.json") {
      return answer(200, R"({"data":{"children":[{"kind":"t3","data":{"title":"Acme )" + q +
                             R"( discussion thread","permalink":"/r/tech/comments/)" +
                             std::to_string(q.size()) + R"(/acme/","subreddit":"tech","score":7,
                             "created_utc":1777629600}}]}})");
    }
    // alpha fails with a plain-text 500, whose body appears verbatim in the HTTP 500 error.
    if (r.path == "/api/v1/search") {
      if (q.find("alpha") != std::string::npos) return answer(500, "hn broke", "text/plain");
      return answer(200, R"({"hits":[{"title":"Acme )" + q +
                             R"( on the front page","url":"https://hn.example/)" +
                             std::to_string(q.size()) +
                             R"(","author":"pg","points":50,"created_at_i":1777629600}]})");
    }
    // r.path.substr(1, 5) is feed1 or feed2, so the two feeds give distinct titles and links.
    if (r.path == "/feed1.xml" || r.path == "/feed2.xml") {
      return answer(
          200,
          R"(<rss version="2.0"><channel><title>Wire</title><item><title>Acme wire )" +
              r.path.substr(1, 5) + R"( report</title><link>https://wire.example.org)" + r.path +
              R"(</link><pubDate>Fri, 01 May 2026 08:00:00 GMT</pubDate></item></channel></rss>)",
          "application/rss+xml");
    }
    // Any other path is a 404, so a request to an unexpected endpoint shows up as a source error
    // in the compared document.
    return answer(404, "no route", "text/plain");
  });
}

// Every test gets a fixed clock and its own store file inside a temporary directory, and ignores
// any dotenv file. Runs therefore read and write no state outside the test.
class LiveRunTest : public ::testing::Test {
 protected:
  LiveRunTest() {
    system_.setNow("2026-05-01T12:00:00.25Z");
    system_.setEnv("TIDEWIRE_STORE", dir_.file("store/monitor.db"));
    system_.setEnv("TIDEWIRE_IGNORE_DOTENV", "1");
  }

  // Gives every API source a credential and points its base URL at the one loopback server.
  void pointEverythingAt(const LoopbackServer& server) {
    system_.setEnv("CORVANTIS_API_KEY", "news-key");
    system_.setEnv("CORVANTIS_API_BASE", server.url());
    system_.setEnv("X_BEARER_TOKEN", "x-token");
    system_.setEnv("TIDEWIRE_X_API_BASE", server.url());
    system_.setEnv("TIDEWIRE_REDDIT_BASE", server.url());
    system_.setEnv("TIDEWIRE_HN_API_BASE", server.url());
  }

  // Three topics times five query sources, plus two trend places and two feeds. IncludeAllScored
  // adds the debug listing of every scored signal.
  detectorOptions allSources(const LoopbackServer& server) {
    detectorOptions opts;
    opts.Topics = {"acme alpha", "acme beta", "acme gamma"};
    opts.Sources = "news_search,x_news,x,reddit,hackernews";
    opts.ProfilePath =
        dir_.write("profile.json",
                   R"({"x_trends":{"mode":"location","woeids":[1,2],"locations":["One","Two"]}})");
    opts.FeedURLs = {server.url("/feed1.xml"), server.url("/feed2.xml")};
    opts.IncludeAllScored = true;
    return opts;
  }

  // A failed run is recorded as a test failure, but the output is still returned so the
  // comparisons that follow report what was written.
  std::string runText(const detectorOptions& opts) {
    std::ostringstream out;
    auto status = detectorRun(out, opts);
    EXPECT_TRUE(status) << (status ? "" : status.error().message);
    return out.str();
  }

  // Holds the faked clock and environment for the fixture's lifetime.
  ScopedSystem system_;
  TempDir dir_;
};

TEST_F(LiveRunTest, ConcurrentCollectionWritesTheSequentialDocument) {
  LoopbackServer server;
  routeEverything(server);
  server.start();
  pointEverythingAt(server);
  detectorOptions opts = allSources(server);

  std::string sequential;
  {
    // Kept in its own scope so the one-worker override is gone before the default-size run.
    WorkerOverride oneAtATime(1);
    sequential = runText(opts);
  }
  // Runs with the default pool size; it is compared with the sequential text after the
  // three-worker run.
  std::string concurrent = runText(opts);
  {
    WorkerOverride few(3);
    EXPECT_EQ(runText(opts), sequential);
  }
  EXPECT_EQ(concurrent, sequential);

  // The document is worth comparing: every source was reached and the
  // errors of several sources sit under their queries.
  Value doc = *parseJSON(concurrent);
  // Each topic has one failing source, matching the routes: hackernews for alpha, x_news for beta
  // with the HTML page, and x for gamma with the 429. Trends errors sit under x_trends, prefixed
  // with the place number.
  EXPECT_EQ(compact(doc.get("source_errors")),
            R"({"acme alpha":{"hackernews":"HTTP 500: hn broke"},)"
            R"("acme beta":{"x_news":"Invalid JSON from X API"},)"
            R"("acme gamma":{"x":"X API HTTP 429: Too Many Requests"},)"
            R"("x_trends":{"x_trends":"1: X API HTTP 404: No such place"}})");
  const Value& status = doc.get("diagnostics").get("source_status");
  for (const char* source : {"news_search", "major_feed"}) {
    EXPECT_EQ(status.get(source).get("status").str(), "used") << source;
  }
  for (const char* source : {"x", "x_news", "x_trends", "hackernews"}) {
    EXPECT_EQ(status.get(source).get("status").str(), "partial_error") << source;
  }
  EXPECT_EQ(status.get("reddit").get("status").str(), "used");
  // Per run: 3 queries x 5 sources, 2 counts requests (not after the failed
  // search), 2 feeds and 2 places.
  EXPECT_EQ(server.requests().size(), 3 * (15 + 2 + 2 + 2));
}

// With an X token and no Sources option, the run chooses news_search, x_news, x and x_trends
// itself; reddit, hackernews and feeds send nothing.
TEST_F(LiveRunTest, DefaultSourcesWithAnXTokenReachEveryXEndpoint) {
  LoopbackServer server;
  routeEverything(server);
  server.start();
  pointEverythingAt(server);
  detectorOptions opts;
  opts.Topics = {"acme launch"};
  opts.ProfilePath =
      dir_.write("profile.json", R"({"x_trends":{"mode":"location","woeids":[1,2]}})");
  opts.IncludeAllScored = true;
  Value doc = *parseJSON(runText(opts));
  EXPECT_EQ(compact(doc.get("monitor").get("sources_used")),
            R"(["news_search","x_news","x","x_trends"])");
  const Value& counts = doc.get("diagnostics").get("evidence_by_source");
  // x counts two items for one post: the volume record from the counts plus the post itself.
  EXPECT_EQ(compact(counts), R"({"news_search":1,"x":2,"x_news":1,"x_trends":1})");
  EXPECT_EQ(doc.get("diagnostics").get("source_status").get("x_trends").get("status").str(),
            "partial_error");
  // Sorted because concurrent requests arrive in any order. The expected list has no repeats, so
  // each endpoint was hit exactly once.
  std::vector<std::string> paths;
  for (const auto& request : server.requests()) paths.push_back(request.path);
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"/2/news/search", "/2/trends/by/woeid/1",
                                             "/2/trends/by/woeid/2", "/2/tweets/counts/recent",
                                             "/2/tweets/search/recent", "/v1/news/search"}));

  // The counts say the query is trending, so the volume record leads the posts.
  RunConfig config{{"X_BEARER_TOKEN", "x-token"}};
  RawSourceItems x = collectSource("x", "acme launch", "2026-05-01", "2026-05-01", config, "quick");
  ASSERT_EQ(x.items.size(), 2u);
  // x-search as author marks the volume record; the post's author is resolved from includes.users
  // by author_id.
  EXPECT_EQ(x.items[0].get("author").str(), "x-search");
  EXPECT_EQ(x.items[1].get("author").str(), "reporter");
}

/// Holds every trends request until `expected` of them are in flight (or a
/// while has passed), then answers the later places first; remembers the
/// most that were in flight at once. Places named in `failing` answer 404.
class HeldTrends {
 public:
  // expected should equal the number of places the run requests; otherwise each request waits out
  // the three-second limit.
  HeldTrends(size_t expected, std::vector<std::string> failing)
      : expected_(expected), failing_(std::move(failing)) {}

  TestResponse operator()(const RecordedRequest& r) {
    // The place is the last path segment.
    std::string woeid = r.path.substr(r.path.rfind('/') + 1);
    {
      std::unique_lock lock(mutex_);
      // Counts this request as in flight and records the peak before waiting, then wakes earlier
      // arrivals so they recheck the count.
      peak_ = std::max(peak_, ++inFlight_);
      allIn_.notify_all();
      // Waits at most three seconds, so a run that sends requests one at a time slows down but
      // still finishes, and peak then reports 1.
      allIn_.wait_for(lock, std::chrono::seconds(3), [&] { return inFlight_ >= expected_; });
    }
    // Place 1 sleeps 320 ms and place 4 sleeps 200 ms, so higher places answer first and the run
    // must restore the configured order itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(40 * (9 - std::stoi(woeid))));
    {
      std::lock_guard lock(mutex_);
      --inFlight_;
    }
    // A refused place names itself in the detail, which comes back in the run's error text.
    if (listHas(failing_, woeid)) return answer(404, R"({"detail":"No place )" + woeid + "\"}");
    // Indexed by the place number, so only places 1 to 4 have names.
    static const char* const kNames[] = {"", "Harbor festival opens", "Coffee prices climb",
                                         "Metro strike ends", "Stadium roof repaired"};
    return answer(200, std::string(R"({"data":[{"trend_name":")") + kNames[std::stoi(woeid)] +
                           R"(","post_count":"9K"}]})");
  }

  // Locks because server threads update the counters.
  size_t peak() const {
    std::lock_guard lock(mutex_);
    return peak_;
  }

 private:
  static bool listHas(const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
  }

  const size_t expected_;
  const std::vector<std::string> failing_;
  // mutable so the const peak() can lock it.
  mutable std::mutex mutex_;
  std::condition_variable allIn_;
  size_t inFlight_ = 0, peak_ = 0;
};

/// What a watcher hears: the planned requests' sources and each error.
class RecordingWatcher : public RunWatcher {
 public:
  // Records each planned request as batch / source and sizes errors to match, so requestFinished
  // can write by index.
  void collectionPlanned(const std::vector<CollectionRequest>& requests) override {
    for (const CollectionRequest& request : requests) {
      planned.push_back(request.batch + " / " + request.source);
    }
    errors.resize(requests.size());
  }
  // Reports can come from several collection threads at once, hence the lock; at() throws on an
  // index outside the plan.
  void requestFinished(size_t request, size_t, const std::string& error) override {
    std::lock_guard lock(mutex_);
    errors.at(request) = error;
  }
  std::vector<std::string> planned, errors;

 private:
  std::mutex mutex_;
};

// Each case runs against a fresh server and a fresh HeldTrends sized to the requests that case
// expects.
TEST_F(LiveRunTest, TrendsPlacesAreRequestedTogetherAndJoinedInConfiguredOrder) {
  struct Case {
    const char* name;
    const char* trends;                    // the profile's "x_trends"
    std::vector<std::string> failing;      // places the stand-in refuses
    size_t places;                         // requests the run makes
    std::vector<std::string> planned;      // what the watcher is told
    std::vector<std::string> errors;       // what each request reports
    const char* sourceErrors;              // the document's "x_trends" errors
    std::vector<std::string> trendWoeids;  // the scored trends, in order
  };
  // The cases show how the profile is read. Woeids given as numbers, numeric strings or 3.0 are
  // accepted, and an empty string is skipped. The mode matches case-insensitively. Failing places
  // are joined as place: error with semicolons, in configured order. A personalized mode plans one
  // entry that sends nothing and reports the OAuth error.
  const Case cases[] = {
      {"every place answers",
       R"({"mode":"location","woeids":[1,"2",3.0,4],"locations":["One","","Three"]})",
       {},
       4,
       {"x_trends / x_trends woeid 1", "x_trends / x_trends woeid 2", "x_trends / x_trends woeid 3",
        "x_trends / x_trends woeid 4"},
       {"", "", "", ""},
       "null",
       {"1", "2", "3", "4"}},
      {"some places fail",
       R"({"mode":"Location","woeids":[1,2,"",3,4]})",
       {"2", "4"},
       4,
       {"x_trends / x_trends woeid 1", "x_trends / x_trends woeid 2", "x_trends / x_trends woeid 3",
        "x_trends / x_trends woeid 4"},
       {"", "X API HTTP 404: No place 2", "", "X API HTTP 404: No place 4"},
       R"({"x_trends":"2: X API HTTP 404: No place 2; 4: X API HTTP 404: No place 4"})",
       {"1", "3"}},
      {"a mode that needs no request",
       R"({"mode":"personalized","woeids":[1,2]})",
       {},
       0,
       {"x_trends / x_trends"},
       {"personalized x_trends requires user-context OAuth; app-only bearer tokens can use "
        "location trends"},
       R"({"x_trends":"personalized x_trends requires user-context OAuth; app-only bearer tokens )"
       R"(can use location trends"})",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Shared because the server's handler keeps its own copy while the test reads peak afterwards.
    auto held = std::make_shared<HeldTrends>(c.places, c.failing);
    LoopbackServer server;
    server.on("GET", "*", [held](const RecordedRequest& r) { return (*held)(r); });
    server.start();
    pointEverythingAt(server);
    detectorOptions opts;
    opts.Sources = "x_trends";
    // Rewrites profile.json in the same directory for each case.
    opts.ProfilePath = dir_.write("profile.json", std::string(R"({"x_trends":)") + c.trends + "}");
    opts.IncludeAllScored = true;

    RecordingWatcher watcher;
    std::ostringstream out;
    ASSERT_TRUE(detectorRun(out, opts, &watcher));
    EXPECT_EQ(server.requests().size(), c.places);
    // Equals the request count only if every place was held at the same time; with no requests it
    // stays 0.
    EXPECT_EQ(held->peak(), c.places) << "every place is in flight at once";
    EXPECT_EQ(watcher.planned, c.planned);
    EXPECT_EQ(watcher.errors, c.errors);

    Value doc = *parseJSON(out.str());
    EXPECT_EQ(compact(doc.get("source_errors").get("x_trends")), c.sourceErrors);
    std::vector<std::string> woeids;
    const Value& scored = doc.get("debug").get("all_scored_signals");
    // With no scored signals the debug entry is not an array, so the loop runs over an empty Array
    // instead.
    for (const Value& signal : scored.isArray() ? scored.array() : Array{}) {
      for (const Value& item : signal.get("evidence").array()) {
        woeids.push_back(stringValue(item.get("metadata").get("x_trend_woeid")));
      }
    }
    // Only answering places contribute, and they appear in configured order despite the reversed
    // answer timing.
    EXPECT_EQ(woeids, c.trendWoeids);
  }
}

// Each API source gets a malformed answer, and hackernews gets a server that never replies. Only
// the silent one may produce an error, and the x post must still count.
TEST_F(LiveRunTest, HostileResponsesNeverEndTheRun) {
  LoopbackServer server;
  // 8 << 20 is 8,388,608 spaces inside an otherwise valid listing.
  std::string huge = R"({"data":{"children":[)" + std::string(8 << 20, ' ') + "]}}";
  server.reply("GET", "/search.json", answer(200, huge));
  // The post mixes a numeric id, an array author, invalid UTF-8 bytes, a negative fractional
  // count, 1e308 and a NaN string, and includes.users is a number instead of a list.
  server.reply("GET", "/2/tweets/search/recent",
               answer(200,
                      "{\"data\":[{\"id\":1,\"author_id\":[],\"text\":\"acme bad \xff\xfe bytes\","
                      "\"public_metrics\":{\"like_count\":-4.5,\"retweet_count\":1e308,"
                      "\"impression_count\":\"NaN\"}}],\"includes\":{\"users\":7}}"));
  // 1e400 exceeds the range of a double.
  server.reply("GET", "/2/tweets/counts/recent",
               answer(200, R"({"data":[{"tweet_count":1e400}]})"));
  server.reply("GET", "/2/news/search",
               answer(200, R"({"data":[{"name":{"x":1},"cluster_posts_results":7}]})"));
  server.start();
  testing::SilentServer silent;
  // Caps HTTP timeouts at 300 ms so the silent server fails quickly; the cap is cleared again
  // right after the run.
  capHttpTimeoutsForTesting(std::chrono::milliseconds(300));
  pointEverythingAt(server);
  system_.setEnv("TIDEWIRE_HN_API_BASE", silent.url());
  detectorOptions opts;
  opts.Topics = {"acme bad"};
  opts.Sources = "x,x_news,reddit,hackernews";
  Value doc = *parseJSON(runText(opts));
  capHttpTimeoutsForTesting(std::nullopt);
  const Value& errors = doc.get("source_errors").get("acme bad");
  // Exactly one error for the topic, the hackernews timeout; the malformed answers cost no error.
  EXPECT_EQ(errors.object().size(), 1u) << compact(doc.get("source_errors"));
  EXPECT_NE(stringValue(errors.get("hackernews")), "");
  // The huge empty listing parses to no items rather than to an error.
  EXPECT_EQ(doc.get("diagnostics").get("source_status").get("reddit").get("status").str(),
            "no_results");
  EXPECT_EQ(doc.get("diagnostics").get("evidence_by_source").get("x").number(), 1);
}

// A zlib stream ("deflate" in HTTP) of n zero bytes: a few kilobytes that
// expand to n.
std::string deflatedZeros(size_t n) {
  // compress2 at level 9 into a buffer sized by compressBound, then trimmed to the compressed
  // length.
  std::string zeros(n, '\0');
  uLongf size = compressBound(zeros.size());
  std::string out(size, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                      reinterpret_cast<const Bytef*>(zeros.data()), zeros.size(), 9),
            Z_OK);
  out.resize(size);
  return out;
}

// Content-Length is the body's length on the wire. A compressed bomb therefore declares only its
// small size and exceeds the bound only once decoded.
std::string rawReply(const std::string& extraHeaders, const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/rss+xml\r\n" + extraHeaders +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST_F(LiveRunTest, HostileServersShareOneBudgetOfBodiesAndEachFailsOnItsOwn) {
  // 1 << 20 is 1,048,576, the figure the expected error messages quote.
  constexpr size_t kBound = size_t{1} << 20;
  system_.setEnv("TIDEWIRE_MAX_BODY_BYTES", std::to_string(kBound));
  // Sixteen hostile feeds, all collected at once: half send bodies four
  // times the bound, half compressed bombs that expand to sixteen times it.
  const std::string oversize = rawReply("", std::string(4 * kBound, ' '));
  const std::string bomb = rawReply("Content-Encoding: deflate\r\n", deflatedZeros(16 * kBound));
  std::vector<std::unique_ptr<testing::RawReplyServer>> hostile;
  for (int i = 0; i < 16; ++i) {
    // Odd indexes serve the bomb and even ones the plain oversize body, eight of each.
    hostile.push_back(std::make_unique<testing::RawReplyServer>(i % 2 ? bomb : oversize));
  }
  // A well-behaved feed past the small allowance gets its turn and its items.
  LoopbackServer good;
  good.reply(
      "GET", "/feed.xml",
      answer(
          200,
          R"(<rss version="2.0"><channel><title>Wire</title><!--)" + std::string(kBound / 4, 'x') +
              R"(--><item><title>Acme wire report</title><link>https://wire.example.org/1</link>)"
              R"(<pubDate>Fri, 01 May 2026 08:00:00 GMT</pubDate></item></channel></rss>)",
          "application/rss+xml"));
  good.start();
  detectorOptions opts;
  opts.FeedOnly = true;
  // The hostile feeds come first in the list and the good one last.
  for (const auto& server : hostile) opts.FeedURLs.push_back(server->url("/feed.xml"));
  opts.FeedURLs.push_back(good.url("/feed.xml"));

  // Peaks are reset so the usage read after the run reflects this run alone.
  resetBodyBudgetPeaks();
  Value doc = *parseJSON(runText(opts));
  BodyBudgetUsage usage = bodyBudgetUsage();

  const Value& errors = doc.get("source_errors").get("major_news_feed");
  for (const auto& server : hostile) {
    std::string error = stringValue(errors.get(server->url("/feed.xml")));
    // Each hostile feed fails on its own with the bound in its message, whether its body was plain
    // or compressed.
    EXPECT_NE(error.find("response body exceeds 1048576 bytes"), std::string::npos)
        << server->url() << ": " << error;
  }
  // Only the sixteen hostile feeds have errors; the good one has none.
  EXPECT_EQ(errors.object().size(), hostile.size()) << compact(errors);
  EXPECT_EQ(doc.get("diagnostics").get("evidence_by_source").get("major_feed").number(), 1);
  // Never more than two bodies past their allowance at once, and the
  // bodies held together stay within what that allows.
  EXPECT_EQ(usage.heldBytes, 0u);
  EXPECT_LE(usage.peakLargeBodies, kLargeBodiesAtOnce);
  // At least one body had to wait for room.
  EXPECT_GT(usage.waits, 0u);
  EXPECT_LE(usage.peakHeldBytes, kMaxConcurrentCollections * (kBound / kBodyAllowanceShare) +
                                     kLargeBodiesAtOnce * kBound);
}

TEST_F(LiveRunTest, OutsideTextReachesTheTerminalEscapedAndTheDocumentExact) {
  // The title carries a window-title escape and a screen-clear escape; the news search error body
  // carries an escape and a forged success line.
  const std::string title = "Acme launch\x1b]0;owned\x07\x1b[2J";
  LoopbackServer server;
  server.reply("GET", "/api/v1/search",
               answer(200, R"({"hits":[{"title":"Acme launch\u001b]0;owned\u0007\u001b[2J",)"
                           R"("url":"https://hn.example/1","author":"pg","points":50,)"
                           R"("created_at_i":1777629600}]})"));
  server.reply("POST", "/v1/news/search",
               answer(500, "down\x1b]0;owned\x07\n[success] news search is fine", "text/plain"));
  server.start();
  system_.setEnv("CORVANTIS_API_KEY", "news-key");
  system_.setEnv("CORVANTIS_API_BASE", server.url());
  system_.setEnv("TIDEWIRE_HN_API_BASE", server.url());
  detectorOptions opts;
  opts.Topics = {"acme launch"};
  opts.Sources = "news_search,hackernews";

  std::ostringstream out, err;
  // Forces color so the expected warning includes the yellow prefix.
  system_.setEnv("TIDEWIRE_COLOR", "always");
  Status ran = runWithFeedback(
      true, err, [&](RunWatcher& watcher) { return detectorRun(out, opts, &watcher); });
  ASSERT_TRUE(ran) << ran.error().message;
  // Control bytes in the error appear as literal \x1b and \x07 text. The warning ends after the
  // first line of the body, so the forged success line never reaches the terminal.
  EXPECT_EQ(err.str(),
            "\x1b[33m[warn]\x1b[0m news_search failed for \"acme launch\": "
            "HTTP 500: down\\x1b]0;owned\\x07\n");

  // The document keeps the title exactly as the source sent it.
  Value doc = *parseJSON(out.str());
  // Only the hackernews item becomes a signal, since news search failed.
  ASSERT_EQ(doc.get("signals").array().size(), 1u) << out.str();
  // JSON escaping carries the raw control bytes through, so the parsed title equals the original
  // string.
  EXPECT_EQ(doc.get("signals").array()[0].get("title").str(), title);
}

}  // namespace
}  // namespace tidewire
