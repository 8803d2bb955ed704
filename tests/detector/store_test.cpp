// The store's behaviour, as one table run against both backends (a SQLite
// file, and a database on a real PostgreSQL server started by the test
// program), then what only the SQLite file does.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/sys/files.hpp"
#include "base/sys/paths.hpp"
#include "base/text/strings.hpp"
#include "detector/sqlite_store.hpp"
#include "detector/store.hpp"
#include "detector/store_copy.hpp"
#include "support/store_backend.hpp"
#include "support/store_rows.hpp"
#include "support/test_support.hpp"

namespace tidewire {
namespace {

using testing::compact;
using testing::json;

using testing::ScopedSystem;
using testing::StoreBackend;
using testing::TempDir;
using testing::TestStore;
using Rows = std::vector<std::string>;

// `dumpStore` reads the tables in this order.
constexpr const char* kTables[] = {"seen_urls",         "monitor_runs",       "signal_snapshots",
                                   "coverage_articles", "coverage_decisions", "coverage_alerts"};

// Each row of a query on a SQLite file, read on its own connection, as "a|b|c".
Rows query(const std::string& path, const std::string& sql) {
  return testing::storeRows(path, sql);
}

// Every row of every table of a SQLite file, for before/after comparisons.
Rows dumpStore(const std::string& path) {
  Rows all;
  for (const char* table : kTables) {
    for (const std::string& row : query(path, std::string("SELECT * FROM ") + table)) {
      // Each row is prefixed with its table name, so equal rows of different tables stay distinct
      // when dumps are compared.
      all.push_back(std::string(table) + ": " + row);
    }
  }
  return all;
}

// Waits for forked children; each must exit 0.
void expectChildrenSucceed(const std::vector<pid_t>& children, const std::string& what) {
  for (pid_t pid : children) {
    int status = 0;
    // Each child is reaped in turn; a failed wait stops the test before its exit status is read.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << what << " failed";
  }
}

/// A coverage item: an article with the decision about it.
CoverageWrite coverageItem(const std::string& id, const std::string& verdict, bool alert) {
  CoverageWrite item;
  // The article id is reused for the URL path, title and payload, so items differ only by id,
  // verdict and alert flag. The decision's keyword, confidence and run_dir are fixed, and its
  // rationale is null.
  item.article = {id, "https://news.test/" + id, "Title " + id, "Outlet", "", "2025-06-01",
                  std::make_shared<const std::string>(R"({"id":")" + id + R"("})")};
  item.decision = {id, "Lumen X1", verdict, Value("high"), alert, Value(), Value("/runs/1")};
  return item;
}

/// Records a batch of items through the store interface; the per-item
/// "created an alert record" answers.
std::vector<bool> recordBatch(Store& store, const std::string& slug,
                              const std::vector<CoverageWrite>& items, const std::string& time) {
  std::vector<std::string> ids;
  for (const CoverageWrite& item : items) ids.push_back(item.article.id);
  // The store receives the ids up front and fetches item i through the callback.
  auto created = store.recordCoverage(
      slug, ids, [&](size_t i) { return items[i]; }, time);
  EXPECT_TRUE(created.has_value()) << created.error().message;
  // On failure the expectation above has already reported the error; an empty answer then makes
  // the caller's comparison fail instead of dereferencing an error.
  return created ? *created : std::vector<bool>{};
}

/// Every row a store holds as text, rows of tables without an order of
/// their own sorted, for comparing stores.
std::string identityOf(const StoreContents& contents) {
  auto table = [](const std::vector<StoreRow>& rows, bool sorted) {
    std::vector<std::string> texts;
    for (const StoreRow& row : rows) texts.push_back(compact(Value(Array(row.begin(), row.end()))));
    if (sorted) std::sort(texts.begin(), texts.end());
    return join(texts, "\n");
  };
  std::string all = table(contents.seenURLs, true) + "\n--\n";
  for (const StoredRun& run : contents.runs) {
    // Each run is printed together with its own signal snapshots, so copying must keep snapshots
    // attached to the right run; "--" lines keep the tables apart.
    all += table({run.run}, false) + " with " + table(run.signals, false) + "\n";
  }
  return all + "--\n" + table(contents.coverageArticles, true) + "\n--\n" +
         table(contents.coverageDecisions, false) + "\n--\n" + table(contents.coverageAlerts, true);
}

class StoreTest : public ::testing::TestWithParam<StoreBackend> {
 protected:
  void SetUp() override {
    // The clock is fixed before the store is set up, so every timestamp a test does not change
    // reads 2025-06-10T08:00:00Z.
    sys_.setNow("2025-06-10T08:00:00Z");
    // `store_` is set up for the current backend, with a file under the temporary directory.
    TIDEWIRE_TEST_STORE(store_, GetParam(), dir_.file("data/tidewire/monitor.db"));
  }

  Result<int64_t> save(const std::string& name, const std::vector<std::string>& queries,
                       const Array& signals, const std::vector<std::string>& urls) {
    // Every saved run shares one profile. `urls` are the sightings recorded with the run.
    return recordRun(name, profileJSON_, queries, signals, urls, store_.option());
  }

  std::unique_ptr<Store> open() {
    auto opened = Store::open(store_.option());
    EXPECT_TRUE(opened.has_value()) << opened.error().message;
    // Yields null after recording the failure, so callers can `ASSERT_NE` it and stop.
    return opened ? std::move(*opened) : nullptr;
  }

  Rows query(const std::string& sql) const { return store_.rows(sql); }

  ScopedSystem sys_;
  TempDir dir_;
  TestStore store_;
  Value profileJSON_ = json(R"({"company":"Acme","topics":["ai"]})");
};

INSTANTIATE_TEST_SUITE_P(Backends, StoreTest, testing::kStoreBackends, testing::storeBackendName);

TEST_P(StoreTest, SightingsAccumulateAcrossSavedRuns) {
  ASSERT_TRUE(save("m", {"ai"}, {}, {"https://a.test/x", "HTTPS://A.test/X ", "https://b.test"}));
  EXPECT_EQ(query("SELECT url, sighting_count FROM seen_urls ORDER BY url"),
            (Rows{"https://a.test/x|1", "https://b.test|1"}))
      << "case variants are recorded once, first spelling kept";

  // The new time carries nanoseconds; last_seen must keep that text exactly.
  sys_.setNow("2025-06-11T09:30:00.123456789Z");
  ASSERT_TRUE(save("m", {"ai"}, {}, {"https://a.test/x"}));

  // Both spellings of a.test collapse to the one stored entry: first_seen from the first save,
  // last_seen from the second, count 2. The unseen URL is absent from the result.
  auto seen =
      seenStatus({"https://a.test/x", "https://A.TEST/x", "https://new.test"}, store_.option());
  ASSERT_TRUE(seen.has_value()) << seen.error().message;
  EXPECT_EQ(compact(*seen), R"({"https://a.test/x":{"first_seen":"2025-06-10T08:00:00Z",)"
                            R"("last_seen":"2025-06-11T09:30:00.123456789Z","sighting_count":2}})");
}

TEST_P(StoreTest, LargeLookupsAndSavesSucceed) {
  std::vector<std::string> urls;
  // 40,000 URLs, plus one holding quotes, a backslash, a comma and braces, check both large
  // lookups and how URLs are passed to the database.
  for (int i = 0; i < 40000; ++i) urls.push_back("https://bulk.test/" + std::to_string(i));
  urls.push_back(R"(https://odd.test/"quoted"\back,slash{brace})");
  ASSERT_TRUE(save("bulk", {"q"}, {}, urls));
  urls.push_back("https://bulk.test/never-saved");
  auto seen = seenStatus(urls, store_.option());
  ASSERT_TRUE(seen.has_value()) << seen.error().message;
  // The never-saved URL is absent, so 40,000 bulk URLs plus the odd one give 40,001 entries.
  EXPECT_EQ(seen->object().size(), 40001u);
  EXPECT_EQ(seen->get("https://bulk.test/39999").get("sighting_count"), Value(1));
  EXPECT_EQ(seen->get(R"(https://odd.test/"quoted"\back,slash{brace})").get("sighting_count"),
            Value(1));
}

TEST_P(StoreTest, RecordRunStoresRunAndSnapshots) {
  Array signals{json(R"({"id":"sig-1","title":"Robots <big>","routing":{"queue_priority":57.5}})"),
                json(R"({"id":"sig-2","title":"No routing","evidence":[]})")};
  auto runID = save("acme-monitor", {"ai", "\"Acme Corp\""}, signals, {});
  ASSERT_TRUE(runID.has_value()) << runID.error().message;
  // The first run in an empty store gets id 1.
  EXPECT_EQ(*runID, 1);

  // The profile and queries are stored as JSON text, with the inner quotes escaped. signal_count
  // is 2, the number of signals saved.
  EXPECT_EQ(query("SELECT id, monitor_name, profile_json, query_json, generated_at, "
                  "signal_count FROM monitor_runs"),
            Rows{R"(1|acme-monitor|{"company":"Acme","topics":["ai"]}|["ai","\"Acme Corp\""]|)"
                 R"(2025-06-10T08:00:00Z|2)"});
  // The score times ten as a whole number: both backends write that alike.
  EXPECT_EQ(query("SELECT run_id, signal_id, title, CAST(rank_score * 10 AS INTEGER), "
                  "payload_json FROM signal_snapshots ORDER BY id"),
            (Rows{R"(1|sig-1|Robots <big>|575|{"id":"sig-1","routing":{"queue_priority":57.5},)"
                  R"("title":"Robots \u003cbig\u003e"})",
                  R"(1|sig-2|No routing|0|{"evidence":[],"id":"sig-2","title":"No routing"})"}));
  // created_at is filled by the database's default, not by the program clock, so only its shape is
  // checked.
  Rows created = query("SELECT created_at FROM monitor_runs");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].size(), 19u) << created[0];  // "YYYY-MM-DD HH:MM:SS"
  EXPECT_EQ(created[0][10], ' ');
}

TEST_P(StoreTest, FailedRecordLeavesNothingAndTakesNoRunID) {
  // The second signal has no id, which violates signal_snapshots.signal_id NOT NULL.
  Array signals{json(R"({"id":"ok","title":"fine"})"), json(R"({"title":"missing id"})")};
  auto failed = save("m", {"q"}, signals, {"https://a.test"});
  ASSERT_FALSE(failed.has_value());
  const std::string& message = failed.error().message;
  // SQLite reports "NOT NULL" and PostgreSQL "not-null", so either wording is accepted.
  EXPECT_TRUE(message.find("NOT NULL") != std::string::npos ||
              message.find("not-null") != std::string::npos)
      << message;
  // The whole run is undone, including the valid first signal and the URL sighting.
  for (const char* table : kTables) {
    EXPECT_EQ(query(std::string("SELECT count(*) FROM ") + table), Rows{"0"}) << table;
  }

  auto next = save("m", {"q"}, {json(R"({"id":"ok","title":"fine"})")}, {"https://a.test"});
  ASSERT_TRUE(next.has_value()) << next.error().message;
  // The failed save must not use up run id 1.
  EXPECT_EQ(*next, 1) << "run ids count from 1, whatever failed before";
  EXPECT_EQ(query("SELECT count(*) FROM signal_snapshots"), Rows{"1"});
  EXPECT_EQ(query("SELECT sighting_count FROM seen_urls"), Rows{"1"});
}

TEST_P(StoreTest, RecentRunsNewestFirstWithLimit) {
  auto none = recentRuns(10, store_.option());
  ASSERT_TRUE(none.has_value()) << none.error().message;
  // An empty store answers null rather than an empty array.
  EXPECT_TRUE(none->isNull());

  ASSERT_TRUE(save("first", {"a", "b"}, {}, {}));
  sys_.setNow("2025-06-10T09:00:00Z");
  // An empty monitor name and an empty query list read back as null.
  ASSERT_TRUE(save("", {}, {json(R"({"id":"s","title":"t"})")}, {}));
  sys_.setNow("2025-06-10T10:00:00Z");
  ASSERT_TRUE(save("third", {"c"}, {}, {}));

  // Newest first and cut to two, so the first run is left out.
  auto recent = recentRuns(2, store_.option());
  ASSERT_TRUE(recent.has_value()) << recent.error().message;
  EXPECT_EQ(compact(*recent), R"([{"id":3,"monitor_name":"third","queries":["c"],)"
                              R"("generated_at":"2025-06-10T10:00:00Z","signal_count":0},)"
                              R"({"id":2,"monitor_name":null,"queries":null,)"
                              R"("generated_at":"2025-06-10T09:00:00Z","signal_count":1}])");

  // A negative limit returns every run; the oldest is last.
  auto all = recentRuns(-1, store_.option());
  ASSERT_TRUE(all.has_value());
  ASSERT_EQ(all->array().size(), 3u);
  EXPECT_EQ(compact(all->array()[2].get("queries")), R"(["a","b"])");
}

TEST_P(StoreTest, RecentRunsToleratesUndecodableQueries) {
  ASSERT_TRUE(save("m", {"a"}, {}, {}));
  // These rows bypass `recordRun`: one has JSON that is not a list of strings, the other is not
  // JSON at all.
  store_.exec(
      "INSERT INTO monitor_runs (id, query_json, generated_at) VALUES "
      "(2, '[1,2]', 'g2'), (3, 'not json', 'g3')");
  auto recent = recentRuns(-1, store_.option());
  ASSERT_TRUE(recent.has_value()) << recent.error().message;
  ASSERT_EQ(recent->array().size(), 3u);
  // Runs 3 and 2 come back with null queries instead of failing the whole listing.
  EXPECT_TRUE(recent->array()[0].get("queries").isNull());
  EXPECT_TRUE(recent->array()[1].get("queries").isNull());
  EXPECT_EQ(compact(recent->array()[2].get("queries")), R"(["a"])");
}

TEST_P(StoreTest, EightWriterProcessesLoseNothing) {
  ASSERT_NE(open(), nullptr);  // the schema exists before the writers start
  constexpr int kWriters = 8;
  constexpr int kRunsPerWriter = 10;
  constexpr int kURLsPerRun = 50;
  std::vector<pid_t> writers;
  // Each child exits through `_exit`, so the fixture's destructors, such as `TempDir`'s, do not
  // run in the children, and any failed save or lookup shows up as exit status 1.
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int failures = 0;
      for (int i = 0; i < kRunsPerWriter; ++i) {
        // Every writer sights the shared URLs in another order.
        std::vector<std::string> urls{"https://shared.test/" + std::to_string(w % 3),
                                      "https://shared.test/" + std::to_string((w + 1) % 3),
                                      "https://shared.test/" + std::to_string((w + 2) % 3)};
        for (int u = 0; u < kURLsPerRun; ++u) {
          urls.push_back("https://w" + std::to_string(w) + ".test/" +
                         std::to_string(i * kURLsPerRun + u));
        }
        auto saved = recordRun("writer" + std::to_string(w), Value(), {"q"},
                               {json(R"({"id":"s","title":"t"})")}, urls, store_.option());
        auto seen = seenStatus(urls, store_.option());
        if (!saved || !seen) ++failures;
      }
      _exit(failures == 0 ? 0 : 1);
    }
    writers.push_back(pid);
  }
  expectChildrenSucceed(writers, "writer");
  // 8 writers × 10 runs = 80 runs. Ids must run 1..80 without gaps, and each shared URL must have
  // 80 sightings. seen_urls holds the 3 shared URLs plus 80 × 50 = 4,000 own URLs.
  const int64_t total = kWriters * kRunsPerWriter;
  EXPECT_EQ(store_.number("SELECT count(*) FROM monitor_runs"), total);
  EXPECT_EQ(store_.number("SELECT max(id) FROM monitor_runs"), total) << "ids 1 to " << total;
  EXPECT_EQ(store_.number("SELECT count(*) FROM signal_snapshots"), total);
  EXPECT_EQ(query("SELECT sighting_count FROM seen_urls WHERE url LIKE 'https://shared.test/%'"),
            (Rows(3, std::to_string(total))));
  EXPECT_EQ(store_.number("SELECT count(*) FROM seen_urls"), 3 + total * kURLsPerRun);
}

TEST_P(StoreTest, CoverageAlertsOncePerTrackerAndReadsBackWhatItKnew) {
  auto store = open();
  ASSERT_NE(store, nullptr);
  // One batch: a twice-judged article alerts on its first item only; a
  // mention does not alert.
  EXPECT_EQ(
      recordBatch(*store, "launch",
                  {coverageItem("a1", "real_feature", true), coverageItem("m1", "mention", false),
                   coverageItem("a1", "real_feature", true)},
                  "2025-06-10T08:00:00Z"),
      (std::vector<bool>{true, false, false}));
  // A later batch: known alerts are raised, another tracker alerts on its own.
  EXPECT_EQ(recordBatch(*store, "launch", {coverageItem("a1", "feature", true)},
                        "2025-06-11T08:00:00.5Z"),
            (std::vector<bool>{false}));
  // Alerts are kept per tracker, so "other" alerts on a1 even though "launch" already did.
  EXPECT_EQ(
      recordBatch(*store, "other", {coverageItem("a1", "feature", true)}, "2025-06-11T08:00:00.5Z"),
      (std::vector<bool>{true}));

  const std::vector<std::string> ids = {"a1", "m1", "new", "a1"};
  auto priors = store->coveragePriors("launch", ids);
  ASSERT_TRUE(priors.has_value()) << priors.error().message;
  // The repeated a1 at index 3 is known like index 0; "new" was never recorded.
  EXPECT_EQ((std::vector<bool>{(*priors)->known(0), (*priors)->known(1), (*priors)->known(2),
                               (*priors)->known(3)}),
            (std::vector<bool>{true, true, false, true}));
  std::vector<CoveragePrior> taken;
  for (size_t i = 0; i < ids.size(); ++i) {
    auto prior = (*priors)->take(i);
    ASSERT_TRUE(prior.has_value()) << prior.error().message;
    taken.push_back(std::move(*prior));
  }
  const CoveragePrior& a1 = taken[0];
  ASSERT_TRUE(a1.decision && a1.alert);
  // The prior decision is the latest one: verdict "feature" at the second batch's time.
  EXPECT_EQ(compact(*a1.decision),
            R"({"alert":true,"confidence":"high","decided_at":"2025-06-11T08:00:00.5Z",)"
            R"("rationale":null,"run_dir":"/runs/1","verdict":"feature"})");
  // alert_count is 3: the two alerting a1 items of the first batch plus the one of the second. The
  // first and last alert times span those batches.
  EXPECT_EQ(compact(*a1.alert),
            R"({"alert_count":3,"first_alerted_at":"2025-06-10T08:00:00Z","keyword":"Lumen X1",)"
            R"("last_alerted_at":"2025-06-11T08:00:00.5Z"})");
  EXPECT_EQ(compact(*taken[3].decision), compact(*a1.decision));
  ASSERT_TRUE(taken[1].decision);
  EXPECT_EQ(taken[1].decision->get("verdict"), Value("mention"));
  EXPECT_FALSE(taken[1].alert);
  EXPECT_FALSE(taken[2].decision || taken[2].alert);
  priors->reset();  // ends the read snapshot

  auto counts = store->coverageCounts("launch");
  ASSERT_TRUE(counts.has_value()) << counts.error().message;
  // Two distinct articles and one alert under "launch"; the "other" tracker's alert is not counted
  // here.
  EXPECT_EQ(counts->storedArticles, 2);
  EXPECT_EQ(counts->storedAlerts, 1);
  // Articles are shared across trackers: a1 was sighted twice in the first batch and once under
  // each tracker later, giving 4.
  EXPECT_EQ(query("SELECT id, first_seen, last_seen, sighting_count FROM coverage_articles "
                  "ORDER BY id"),
            (Rows{"a1|2025-06-10T08:00:00Z|2025-06-11T08:00:00.5Z|4",
                  "m1|2025-06-10T08:00:00Z|2025-06-10T08:00:00Z|1"}));
}

TEST_P(StoreTest, CopyMovesEverythingOnceWithItsTimes) {
  ASSERT_TRUE(save("m", {"q"}, {json(R"({"id":"s1","title":"t"})")}, {"https://a.test"}));
  // The second run's time carries a nanosecond, which the copy must keep exactly.
  sys_.setNow("2025-06-10T09:00:00.000000001Z");
  ASSERT_TRUE(save("m", {"q"}, {json(R"({"id":"s2","title":"t"})")}, {"https://a.test"}));
  auto source = open();
  ASSERT_NE(source, nullptr);
  recordBatch(*source, "launch", {coverageItem("a1", "feature", true)}, "2025-06-10T08:00:00Z");
  recordBatch(*source, "launch", {coverageItem("a1", "feature", true)}, "2025-06-10T08:00:00Z");
  auto before = source->contents();
  ASSERT_TRUE(before.has_value()) << before.error().message;

  // Into a file and back into a fresh store of this backend.
  auto file = Store::open(dir_.file("copy/monitor.db"));
  ASSERT_TRUE(file.has_value()) << file.error().message;
  auto there = copyStore(*source, **file);
  ASSERT_TRUE(there.has_value()) << there.error().message;
  TestStore fresh;
  // The round trip ends in a fresh store of the same backend: a separate database on the server,
  // or another file.
  if (store_.isServer()) {
    fresh = TestStore::server(store_.postgres(), testing::testDatabaseName("_back"));
  } else {
    fresh = TestStore::file(dir_.file("back/monitor.db"));
  }
  auto back = Store::open(fresh.option());
  ASSERT_TRUE(back.has_value()) << back.error().message;
  ASSERT_TRUE(copyStore(**file, **back).has_value());
  auto after = (*back)->contents();
  ASSERT_TRUE(after.has_value()) << after.error().message;
  EXPECT_EQ(identityOf(*after), identityOf(*before));

  std::vector<int64_t> copied;
  for (const TableCopy& table : *there) copied.push_back(table.copied);
  // One URL, two runs, two snapshots, one article, two decisions and one alert.
  EXPECT_EQ(copied, (std::vector<int64_t>{1, 2, 2, 1, 2, 1}));  // seen ... alerts
  auto again = copyStore(*source, **file);
  ASSERT_TRUE(again.has_value()) << again.error().message;
  for (const TableCopy& table : *again) {
    EXPECT_EQ(table.copied, 0) << table.table;
    // A second copy into the same target adds nothing: every table reports its rows as skipped.
    EXPECT_GT(table.skipped, 0) << table.table;
  }
  // Run ids, generation times and database-set creation times survive the copy unchanged.
  EXPECT_EQ(fresh.rows("SELECT id, generated_at, created_at FROM monitor_runs ORDER BY id"),
            query("SELECT id, generated_at, created_at FROM monitor_runs ORDER BY id"));
}

TEST_P(StoreTest, StoreOfANewerSchemaIsRefused) {
  ASSERT_NE(open(), nullptr);
  store_.exec(store_.isServer() ? "UPDATE tidewire_schema SET version = 99"
                                : "PRAGMA user_version = 99");
  auto opened = Store::open(store_.option());
  ASSERT_FALSE(opened.has_value());
  EXPECT_NE(opened.error().message.find("schema version 99 is newer than this program's (1)"),
            std::string::npos)
      << opened.error().message;
}

// ---- The SQLite file --------------------------------------------------------------

class SQLiteStoreTest : public ::testing::Test {
 protected:
  // Functions here take the file path directly as their store.
  SQLiteStoreTest() : path_(dir_.file("data/tidewire/monitor.db")) {
    sys_.setNow("2025-06-10T08:00:00Z");
  }

  Result<int64_t> save(const std::string& name, const std::vector<std::string>& queries,
                       const Array& signals, const std::vector<std::string>& urls) {
    return recordRun(name, profileJSON_, queries, signals, urls, path_);
  }

  ScopedSystem sys_;
  TempDir dir_;
  std::string path_;
  Value profileJSON_ = json(R"({"company":"Acme","topics":["ai"]})");
};

TEST_F(SQLiteStoreTest, FirstLookupCreatesTheWholeSchema) {
  auto seen = seenStatus({"https://a.test/1"}, path_);
  ASSERT_TRUE(seen.has_value()) << seen.error().message;
  // A lookup on a store that does not exist yet creates it, finds nothing and answers an empty
  // object.
  EXPECT_EQ(compact(*seen), "{}");

  struct Table {
    const char* name;
    Rows columns;  // cid|name|type|notnull|default|pk
  };
  // INTEGER PRIMARY KEY columns report notnull 0, and coverage_alerts has a two-column primary key
  // (pk 1 and 2).
  const Table tables[] = {
      {"seen_urls",
       {"0|url|TEXT|0|NULL|1", "1|first_seen|TEXT|1|NULL|0", "2|last_seen|TEXT|1|NULL|0",
        "3|sighting_count|INTEGER|1|1|0"}},
      {"monitor_runs",
       {"0|id|INTEGER|0|NULL|1", "1|monitor_name|TEXT|0|NULL|0", "2|profile_json|TEXT|0|NULL|0",
        "3|query_json|TEXT|1|NULL|0", "4|generated_at|TEXT|1|NULL|0",
        "5|signal_count|INTEGER|1|0|0", "6|created_at|TEXT|0|CURRENT_TIMESTAMP|0"}},
      {"signal_snapshots",
       {"0|id|INTEGER|0|NULL|1", "1|run_id|INTEGER|0|NULL|0", "2|signal_id|TEXT|1|NULL|0",
        "3|title|TEXT|1|NULL|0", "4|rank_score|REAL|1|NULL|0", "5|payload_json|TEXT|1|NULL|0",
        "6|created_at|TEXT|0|CURRENT_TIMESTAMP|0"}},
      {"coverage_articles",
       {"0|id|TEXT|0|NULL|1", "1|canonical_url|TEXT|1|NULL|0", "2|title|TEXT|0|NULL|0",
        "3|outlet|TEXT|0|NULL|0", "4|author|TEXT|0|NULL|0", "5|published_at|TEXT|0|NULL|0",
        "6|first_seen|TEXT|1|NULL|0", "7|last_seen|TEXT|1|NULL|0", "8|sighting_count|INTEGER|1|1|0",
        "9|payload_json|TEXT|1|NULL|0"}},
      {"coverage_decisions",
       {"0|id|INTEGER|0|NULL|1", "1|tracker_slug|TEXT|1|NULL|0", "2|article_id|TEXT|1|NULL|0",
        "3|keyword|TEXT|1|NULL|0", "4|verdict|TEXT|1|NULL|0", "5|confidence|TEXT|0|NULL|0",
        "6|alert|INTEGER|1|0|0", "7|rationale|TEXT|0|NULL|0", "8|run_dir|TEXT|0|NULL|0",
        "9|decided_at|TEXT|1|NULL|0", "10|payload_json|TEXT|1|NULL|0"}},
      {"coverage_alerts",
       {"0|tracker_slug|TEXT|1|NULL|1", "1|article_id|TEXT|1|NULL|2", "2|keyword|TEXT|0|NULL|0",
        "3|first_alerted_at|TEXT|1|NULL|0", "4|last_alerted_at|TEXT|1|NULL|0",
        "5|alert_count|INTEGER|1|1|0"}},
  };
  EXPECT_EQ(query(path_, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
            (Rows{"coverage_alerts", "coverage_articles", "coverage_decisions", "monitor_runs",
                  "seen_urls", "signal_snapshots"}));
  for (const Table& table : tables) {
    EXPECT_EQ(query(path_, std::string("PRAGMA table_info(") + table.name + ")"), table.columns)
        << table.name;
  }

  struct Index {
    const char* name;
    const char* table;
    Rows keys;  // name|desc
  };
  const Index indexes[] = {
      {"idx_signal_snapshots_run", "signal_snapshots", {"run_id|0"}},
      {"idx_signal_snapshots_rank", "signal_snapshots", {"rank_score|1"}},
      {"idx_coverage_decisions_tracker", "coverage_decisions", {"tracker_slug|0", "decided_at|1"}},
      {"idx_coverage_decisions_article", "coverage_decisions", {"article_id|0"}},
      {"idx_coverage_alerts_tracker", "coverage_alerts", {"tracker_slug|0", "first_alerted_at|1"}},
  };
  for (const Index& index : indexes) {
    EXPECT_EQ(query(path_, std::string("SELECT tbl_name FROM sqlite_master WHERE name = '") +
                               index.name + "'"),
              Rows{index.table})
        << index.name;
    // Only key columns (key = 1) are listed, in index order; desc 1 marks a descending column.
    EXPECT_EQ(query(path_, std::string("SELECT name, desc FROM pragma_index_xinfo('") + index.name +
                               "') WHERE key = 1 ORDER BY seqno"),
              index.keys)
        << index.name;
  }
  EXPECT_EQ(query(path_,
                  "SELECT \"table\", \"from\", \"to\", on_delete "
                  "FROM pragma_foreign_key_list('signal_snapshots')"),
            Rows{"monitor_runs|run_id|id|CASCADE"});
  // The file is left in WAL journal mode.
  EXPECT_EQ(query(path_, "PRAGMA journal_mode"), Rows{"wal"});
  EXPECT_EQ(dumpStore(path_), Rows{}) << "a lookup writes no rows";
}

TEST_F(SQLiteStoreTest, EmptyLookupDoesNotTouchTheStore) {
  auto seen = seenStatus({}, path_);
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(compact(*seen), "{}");
  EXPECT_FALSE(fileExists(path_));
}

TEST_F(SQLiteStoreTest, OpeningAnExistingStoreChangesNothing) {
  // A store from an earlier version: only seen_urls, with data.
  ASSERT_TRUE(makeDirs(dirName(path_)));
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
  // This hand-made file has only seen_urls, with one row seen seven times.
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE seen_urls (url TEXT PRIMARY KEY, first_seen TEXT NOT NULL, "
                         "last_seen TEXT NOT NULL, sighting_count INTEGER NOT NULL DEFAULT 1);"
                         "INSERT INTO seen_urls VALUES ('https://old.test', 'f', 'l', 7);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);

  // Opening adds the missing tables and sets user_version to 1 without touching the existing row.
  ASSERT_TRUE(initDB(path_));
  EXPECT_EQ(query(path_, "PRAGMA user_version"), Rows{"1"}) << "migrated to this version";
  ASSERT_TRUE(save("m", {"q"}, {json(R"({"id":"s","title":"t"})")}, {"https://new.test"}));
  Rows before = dumpStore(path_);
  // A second init, an open and a lookup on a current store must leave every row as it was.
  ASSERT_TRUE(initDB(path_));
  ASSERT_TRUE(openDB(path_).has_value());
  ASSERT_TRUE(seenStatus({"https://old.test"}, path_).has_value());
  EXPECT_EQ(dumpStore(path_), before);
  EXPECT_EQ(query(path_, "SELECT sighting_count FROM seen_urls WHERE url = 'https://old.test'"),
            Rows{"7"});
}

TEST_F(SQLiteStoreTest, FileThatIsNotADatabaseIsAClearError) {
  // 4,096 bytes of 'x' are not a SQLite file.
  const std::string junk = dir_.write("junk.db", std::string(4096, 'x'));
  auto seen = seenStatus({"https://a.test"}, junk);
  ASSERT_FALSE(seen.has_value());
  EXPECT_NE(seen.error().message.find("not a database"), std::string::npos) << seen.error().message;
  // The error names both the problem and the file's path.
  EXPECT_NE(seen.error().message.find(junk), std::string::npos) << seen.error().message;
  EXPECT_FALSE(recentRuns(5, junk).has_value());
  EXPECT_FALSE(recordRun("m", Value(), {"q"}, {}, {"u"}, junk).has_value());
  // None of the three calls may overwrite or fix the file.
  EXPECT_EQ(testing::slurp(junk), std::string(4096, 'x'));
}

TEST_F(SQLiteStoreTest, ReadersDoNotWaitForAnOpenWriteTransaction) {
  ASSERT_TRUE(save("m", {"q"}, {json(R"({"id":"s","title":"t"})")}, {"https://a.test"}));
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &writer), SQLITE_OK);
  // `BEGIN IMMEDIATE` takes the write lock and holds it, with an uncommitted row, while the
  // readers below run.
  ASSERT_EQ(sqlite3_exec(writer,
                         "BEGIN IMMEDIATE; INSERT INTO seen_urls VALUES ('https://b.test', 'f', "
                         "'l', 1);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);

  // In WAL mode the lookup reads the last committed state without waiting for the lock.
  auto seen = seenStatus({"https://a.test", "https://b.test"}, path_);
  ASSERT_TRUE(seen.has_value()) << seen.error().message;
  EXPECT_EQ(compact(seen->get("https://a.test").get("sighting_count")), "1");
  EXPECT_TRUE(seen->get("https://b.test").isNull()) << "uncommitted rows stay invisible";
  auto runs = recentRuns(5, path_);
  ASSERT_TRUE(runs.has_value()) << runs.error().message;
  EXPECT_EQ(runs->array().size(), 1u);

  // The transaction is rolled back and the connection closed, so no lock outlives the test.
  sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(writer);
}

TEST_F(SQLiteStoreTest, TwoProcessesCreatingTheSchemaAtOnceBothSucceed) {
  for (int round = 0; round < 5; ++round) {
    // Each round uses a new path, so both children find no store and try to create the schema at
    // the same time.
    const std::string fresh = dir_.file("race" + std::to_string(round) + "/store.db");
    std::vector<pid_t> openers;
    for (int p = 0; p < 2; ++p) {
      pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) _exit(seenStatus({"https://a.test"}, fresh).has_value() ? 0 : 1);
      openers.push_back(pid);
    }
    for (pid_t pid : openers) {
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
    }
    // 11 objects: the 6 tables plus the 5 named indexes; SQLite's own sqlite_ objects are
    // excluded.
    EXPECT_EQ(query(fresh, "SELECT count(*) FROM sqlite_master WHERE name NOT LIKE 'sqlite_%'"),
              Rows{"11"});
  }
}

TEST_F(SQLiteStoreTest, CopyCommandReportsWhatMovedAndRefusesNonsense) {
  ASSERT_TRUE(save("m", {"q"}, {json(R"({"id":"s","title":"t"})")}, {"https://a.test"}));
  const std::string target = dir_.file("copy/monitor.db");
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* output;  // a part of standard output (status 0) or standard error
  };
  // The first copy reports monitor_runs 1. The repeat reports zeros because everything is already
  // there. A missing source, identical source and target, a missing --to, and an unknown
  // subcommand all exit with status 1.
  const Case cases[] = {
      {{"copy", "--from", path_, "--to", target}, 0, R"("monitor_runs": 1,)"},
      {{"copy", "--from", path_, "--to", target}, 0, R"("copied": {
    "seen_urls": 0,
    "monitor_runs": 0,
    "signal_snapshots": 0,)"},
      {{"copy", "--from", dir_.file("none.db"), "--to", target}, 1, "no store at"},
      {{"copy", "--from", path_, "--to", path_}, 1, "name the same store"},
      {{"copy", "--from", path_}, 1, "usage: tidewire store copy --from <store> --to <store>"},
      {{"move"}, 1, "usage: tidewire store copy"},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(cmdStore(c.args, out, err), c.status) << err.str();
    // Successful runs are checked on standard output, failures on standard error.
    const std::string shown = c.status == 0 ? out.str() : err.str();
    EXPECT_NE(shown.find(c.output), std::string::npos) << shown;
  }
  // The failed copy from the missing source must not have created that file.
  EXPECT_FALSE(fileExists(dir_.file("none.db"))) << "a missing source is not created";
}

}  // namespace
}  // namespace tidewire
