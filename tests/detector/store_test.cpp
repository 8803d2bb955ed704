#include "detector/sqlite_store.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/sys/files.hpp"
#include "base/sys/paths.hpp"
#include "support/store_rows.hpp"
#include "support/test_support.hpp"

namespace tidewire {
namespace {

using testing::compact;
using testing::json;

using testing::ScopedSystem;
using testing::TempDir;
using Rows = std::vector<std::string>;

// Each row of a query, read on its own connection, as "a|b|c".
Rows query(const std::string& path, const std::string& sql) {
  return testing::storeRows(path, sql);
}

// Every row of every table, for before/after comparisons.
Rows dumpStore(const std::string& path) {
  Rows all;
  for (const char* table : {"seen_urls", "monitor_runs", "signal_snapshots", "coverage_articles",
                            "coverage_decisions", "coverage_alerts"}) {
    for (const std::string& row : query(path, std::string("SELECT * FROM ") + table)) {
      all.push_back(std::string(table) + ": " + row);
    }
  }
  return all;
}

class StoreTest : public ::testing::Test {
 protected:
  StoreTest() : path_(dir_.file("data/tidewire/monitor.db")) {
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

TEST_F(StoreTest, FirstLookupCreatesTheWholeSchema) {
  auto seen = seenStatus({"https://a.test/1"}, path_);
  ASSERT_TRUE(seen.has_value()) << seen.error().message;
  EXPECT_EQ(compact(*seen), "{}");

  struct Table {
    const char* name;
    Rows columns;  // cid|name|type|notnull|default|pk
  };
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
    EXPECT_EQ(query(path_, std::string("SELECT name, desc FROM pragma_index_xinfo('") + index.name +
                               "') WHERE key = 1 ORDER BY seqno"),
              index.keys)
        << index.name;
  }
  EXPECT_EQ(query(path_,
                  "SELECT \"table\", \"from\", \"to\", on_delete "
                  "FROM pragma_foreign_key_list('signal_snapshots')"),
            Rows{"monitor_runs|run_id|id|CASCADE"});
  EXPECT_EQ(query(path_, "PRAGMA journal_mode"), Rows{"wal"});
  EXPECT_EQ(dumpStore(path_), Rows{}) << "a lookup writes no rows";
}

TEST_F(StoreTest, EmptyLookupDoesNotTouchTheStore) {
  auto seen = seenStatus({}, path_);
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(compact(*seen), "{}");
  EXPECT_FALSE(fileExists(path_));
}

TEST_F(StoreTest, SightingsAccumulateAcrossSavedRuns) {
  ASSERT_TRUE(save("m", {"ai"}, {}, {"https://a.test/x", "HTTPS://A.test/X ", "https://b.test"}));
  EXPECT_EQ(query(path_, "SELECT url, sighting_count FROM seen_urls ORDER BY url"),
            (Rows{"https://a.test/x|1", "https://b.test|1"}))
      << "case variants are recorded once, first spelling kept";

  sys_.setNow("2025-06-11T09:30:00.25Z");
  ASSERT_TRUE(save("m", {"ai"}, {}, {"https://a.test/x"}));

  auto seen = seenStatus({"https://a.test/x", "https://A.TEST/x", "https://new.test"}, path_);
  ASSERT_TRUE(seen.has_value()) << seen.error().message;
  EXPECT_EQ(compact(*seen), R"({"https://a.test/x":{"first_seen":"2025-06-10T08:00:00Z",)"
                            R"("last_seen":"2025-06-11T09:30:00.25Z","sighting_count":2}})");
}

TEST_F(StoreTest, LargeLookupsAndSavesSucceed) {
  std::vector<std::string> urls;
  for (int i = 0; i < 40000; ++i) urls.push_back("https://bulk.test/" + std::to_string(i));
  ASSERT_TRUE(save("bulk", {"q"}, {}, urls));
  urls.push_back("https://bulk.test/never-saved");
  auto seen = seenStatus(urls, path_);
  ASSERT_TRUE(seen.has_value()) << seen.error().message;
  EXPECT_EQ(seen->object().size(), 40000u);
  EXPECT_EQ(seen->get("https://bulk.test/39999").get("sighting_count"), Value(1));
}

TEST_F(StoreTest, RecordRunStoresRunAndSnapshots) {
  Array signals{json(R"({"id":"sig-1","title":"Robots <big>","routing":{"queue_priority":57.5}})"),
                json(R"({"id":"sig-2","title":"No routing","evidence":[]})")};
  auto runID = save("acme-monitor", {"ai", "\"Acme Corp\""}, signals, {});
  ASSERT_TRUE(runID.has_value()) << runID.error().message;
  EXPECT_EQ(*runID, 1);

  EXPECT_EQ(query(path_,
                  "SELECT id, monitor_name, profile_json, query_json, generated_at, "
                  "signal_count FROM monitor_runs"),
            Rows{R"(1|acme-monitor|{"company":"Acme","topics":["ai"]}|["ai","\"Acme Corp\""]|)"
                 R"(2025-06-10T08:00:00Z|2)"});
  EXPECT_EQ(query(path_,
                  "SELECT run_id, signal_id, title, rank_score, payload_json "
                  "FROM signal_snapshots ORDER BY id"),
            (Rows{R"(1|sig-1|Robots <big>|57.5|{"id":"sig-1","routing":{"queue_priority":57.5},)"
                  R"("title":"Robots \u003cbig\u003e"})",
                  R"(1|sig-2|No routing|0.0|{"evidence":[],"id":"sig-2","title":"No routing"})"}));
  Rows created = query(path_, "SELECT created_at FROM monitor_runs");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].size(), 19u) << created[0];  // "YYYY-MM-DD HH:MM:SS"
  EXPECT_EQ(created[0][10], ' ');
}

TEST_F(StoreTest, FailedRecordLeavesNoPartialRun) {
  Array signals{json(R"({"id":"ok","title":"fine"})"), json(R"({"title":"missing id"})")};
  auto failed = save("m", {"q"}, signals, {"https://a.test"});
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().message.find("NOT NULL"), std::string::npos) << failed.error().message;
  EXPECT_EQ(dumpStore(path_), Rows{});

  auto next = save("m", {"q"}, {json(R"({"id":"ok","title":"fine"})")}, {"https://a.test"});
  ASSERT_TRUE(next.has_value()) << next.error().message;
  EXPECT_EQ(query(path_, "SELECT count(*) FROM signal_snapshots"), Rows{"1"});
  EXPECT_EQ(query(path_, "SELECT sighting_count FROM seen_urls"), Rows{"1"});
}

TEST_F(StoreTest, RecentRunsNewestFirstWithLimit) {
  auto none = recentRuns(10, path_);
  ASSERT_TRUE(none.has_value()) << none.error().message;
  EXPECT_TRUE(none->isNull());

  ASSERT_TRUE(save("first", {"a", "b"}, {}, {}));
  sys_.setNow("2025-06-10T09:00:00Z");
  ASSERT_TRUE(save("", {}, {json(R"({"id":"s","title":"t"})")}, {}));
  sys_.setNow("2025-06-10T10:00:00Z");
  ASSERT_TRUE(save("third", {"c"}, {}, {}));

  auto recent = recentRuns(2, path_);
  ASSERT_TRUE(recent.has_value()) << recent.error().message;
  EXPECT_EQ(compact(*recent), R"([{"id":3,"monitor_name":"third","queries":["c"],)"
                              R"("generated_at":"2025-06-10T10:00:00Z","signal_count":0},)"
                              R"({"id":2,"monitor_name":null,"queries":null,)"
                              R"("generated_at":"2025-06-10T09:00:00Z","signal_count":1}])");

  auto all = recentRuns(-1, path_);
  ASSERT_TRUE(all.has_value());
  ASSERT_EQ(all->array().size(), 3u);
  EXPECT_EQ(compact(all->array()[2].get("queries")), R"(["a","b"])");
}

TEST_F(StoreTest, RecentRunsToleratesUndecodableQueries) {
  ASSERT_TRUE(save("m", {"a"}, {}, {}));
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "INSERT INTO monitor_runs (query_json, generated_at) VALUES "
                         "('[1,2]', 'g2'), ('not json', 'g3')",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  auto recent = recentRuns(-1, path_);
  ASSERT_TRUE(recent.has_value()) << recent.error().message;
  ASSERT_EQ(recent->array().size(), 3u);
  EXPECT_TRUE(recent->array()[0].get("queries").isNull());
  EXPECT_TRUE(recent->array()[1].get("queries").isNull());
  EXPECT_EQ(compact(recent->array()[2].get("queries")), R"(["a"])");
}

TEST_F(StoreTest, OpeningAnExistingStoreChangesNothing) {
  // A store from an earlier version: only seen_urls, with data.
  ASSERT_TRUE(makeDirs(dirName(path_)));
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE seen_urls (url TEXT PRIMARY KEY, first_seen TEXT NOT NULL, "
                         "last_seen TEXT NOT NULL, sighting_count INTEGER NOT NULL DEFAULT 1);"
                         "INSERT INTO seen_urls VALUES ('https://old.test', 'f', 'l', 7);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);

  ASSERT_TRUE(initDB(path_));
  ASSERT_TRUE(save("m", {"q"}, {json(R"({"id":"s","title":"t"})")}, {"https://new.test"}));
  Rows before = dumpStore(path_);
  ASSERT_TRUE(initDB(path_));
  ASSERT_TRUE(openDB(path_).has_value());
  ASSERT_TRUE(seenStatus({"https://old.test"}, path_).has_value());
  EXPECT_EQ(dumpStore(path_), before);
  EXPECT_EQ(query(path_, "SELECT sighting_count FROM seen_urls WHERE url = 'https://old.test'"),
            Rows{"7"});
}

TEST_F(StoreTest, FileThatIsNotADatabaseIsAClearError) {
  const std::string junk = dir_.write("junk.db", std::string(4096, 'x'));
  auto seen = seenStatus({"https://a.test"}, junk);
  ASSERT_FALSE(seen.has_value());
  EXPECT_NE(seen.error().message.find("not a database"), std::string::npos) << seen.error().message;
  EXPECT_NE(seen.error().message.find(junk), std::string::npos) << seen.error().message;
  EXPECT_FALSE(recentRuns(5, junk).has_value());
  EXPECT_FALSE(recordRun("m", Value(), {"q"}, {}, {"u"}, junk).has_value());
  EXPECT_EQ(testing::slurp(junk), std::string(4096, 'x'));
}

TEST_F(StoreTest, ConcurrentWriterProcessesBothSucceed) {
  ASSERT_TRUE(initDB(path_));
  constexpr int kRunsPerWriter = 25;
  std::vector<pid_t> writers;
  for (int w = 0; w < 2; ++w) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int failures = 0;
      for (int i = 0; i < kRunsPerWriter; ++i) {
        std::vector<std::string> urls{"https://shared.test"};
        for (int u = 0; u < 50; ++u) {
          urls.push_back("https://w" + std::to_string(w) + ".test/" + std::to_string(i * 50 + u));
        }
        auto saved = recordRun("writer" + std::to_string(w), Value(), {"q"},
                               {json(R"({"id":"s","title":"t"})")}, urls, path_);
        auto seen = seenStatus(urls, path_);
        if (!saved || !seen) ++failures;
      }
      _exit(failures == 0 ? 0 : 1);
    }
    writers.push_back(pid);
  }
  for (pid_t pid : writers) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer failed";
  }
  const std::string total = std::to_string(2 * kRunsPerWriter);
  EXPECT_EQ(query(path_, "SELECT count(*) FROM monitor_runs"), Rows{total});
  EXPECT_EQ(query(path_, "SELECT count(*) FROM signal_snapshots"), Rows{total});
  EXPECT_EQ(query(path_, "SELECT sighting_count FROM seen_urls WHERE url = 'https://shared.test'"),
            Rows{total});
  EXPECT_EQ(query(path_, "SELECT count(*) FROM seen_urls"),
            Rows{std::to_string(1 + 2 * kRunsPerWriter * 50)});
}

TEST_F(StoreTest, ReadersDoNotWaitForAnOpenWriteTransaction) {
  ASSERT_TRUE(save("m", {"q"}, {json(R"({"id":"s","title":"t"})")}, {"https://a.test"}));
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &writer), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(writer,
                         "BEGIN IMMEDIATE; INSERT INTO seen_urls VALUES ('https://b.test', 'f', "
                         "'l', 1);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);

  auto seen = seenStatus({"https://a.test", "https://b.test"}, path_);
  ASSERT_TRUE(seen.has_value()) << seen.error().message;
  EXPECT_EQ(compact(seen->get("https://a.test").get("sighting_count")), "1");
  EXPECT_TRUE(seen->get("https://b.test").isNull()) << "uncommitted rows stay invisible";
  auto runs = recentRuns(5, path_);
  ASSERT_TRUE(runs.has_value()) << runs.error().message;
  EXPECT_EQ(runs->array().size(), 1u);

  sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(writer);
}

TEST_F(StoreTest, TwoProcessesCreatingTheSchemaAtOnceBothSucceed) {
  for (int round = 0; round < 5; ++round) {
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
    EXPECT_EQ(query(fresh, "SELECT count(*) FROM sqlite_master WHERE name NOT LIKE 'sqlite_%'"),
              Rows{"11"});
  }
}

}  // namespace
}  // namespace tidewire
