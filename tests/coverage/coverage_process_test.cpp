// The real program recording coverage against one store from several
// processes at once, checking beside a committing batch, and killed in the
// middle of a batch: against a SQLite file and a PostgreSQL server alike;
// and a server that goes away in the middle of a batch.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "base/json/json.hpp"
#include "coverage_test_util.hpp"
#include "support/build_paths.hpp"
#include "support/child_process.hpp"
#include "support/store_backend.hpp"

namespace tidewire {
namespace {

using testing::json;
using testing::slurp;
using testing::StoreBackend;
using testing::TempDir;
using testing::TestStore;

/// Where the started programs keep their things: a home, store and tidewire
/// home of the test's own.
struct Machine {
  const TempDir& dir;
  std::string store;  // the store option: a file or a server URI
};

/// The environment every started program gets: the machine's places, and
/// no .env files.
std::vector<std::string> childEnvironment(const Machine& machine) {
  return {"HOME=" + machine.dir.path(), "PATH=/usr/bin:/bin",
          "TIDEWIRE_HOME=" + machine.dir.file("home"), "TIDEWIRE_STORE=" + machine.store,
          "TIDEWIRE_IGNORE_DOTENV=1"};
}

/// The program started with args, its output captured in files named after name.
class Child : public testing::ChildProcess {
 public:
  Child(const Machine& machine, const std::string& name, const std::vector<std::string>& args)
      : ChildProcess(testing::programPath(), args, childEnvironment(machine), machine.dir, name) {}
};

int runToEnd(const Machine& dir, const std::vector<std::string>& args) {
  Child child(dir, "setup", args);
  int status = child.wait();
  EXPECT_EQ(status, 0) << child.err();
  return status;
}

/// count alert-worthy articles of one prefix.
std::string alertingBatch(const std::string& prefix, int count) {
  Value items = Value::emptyArray();
  for (int i = 0; i < count; ++i) {
    Value item = Value(Object{});
    item["url"] = "https://example.com/" + prefix + "/" + std::to_string(i);
    item["verdict"] = "real_feature";
    item["keyword"] = "Lumen X1";
    items.push_back(std::move(item));
  }
  return toJSON(items);
}

/// A batch of decisions about distinct articles of one prefix, plus one
/// alert-worthy article that every batch shares.
std::string batch(const std::string& prefix, int count) {
  Value items = Value::emptyArray();
  for (int i = 0; i < count; ++i) {
    Value item = Value(Object{});
    item["url"] = "https://example.com/" + prefix + "/" + std::to_string(i);
    item["verdict"] = i % 3 == 0 ? "real_feature" : "mention";
    item["keyword"] = "Lumen X1";
    items.push_back(std::move(item));
  }
  Value shared = Value(Object{});
  shared["url"] = "https://example.com/shared";
  shared["alert"] = true;
  items.push_back(std::move(shared));
  return toJSON(items);
}

/// Microseconds that work takes.
template <typename Work>
int64_t timed(Work work) {
  auto started = std::chrono::steady_clock::now();
  work();
  auto elapsed = std::chrono::steady_clock::now() - started;
  return std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
}

class CoverageProcessTest : public ::testing::TestWithParam<StoreBackend> {
 protected:
  void SetUp() override {
    TIDEWIRE_TEST_STORE(store_, GetParam(), dir_.file("store/monitor.db"));
    std::string config = dir_.write("tracker.json", R"({"keywords": ["Lumen X1"]})");
    runToEnd(machine(), {"coverage", "init", "launch", "--config", config});
  }

  std::string count(const char* table) const {
    return std::to_string(store_.number(std::string("SELECT COUNT(*) FROM ") + table));
  }
  /// A SQLite file passes its integrity check (a server keeps its own).
  void expectIntact(const std::string& context) const {
    if (store_.isServer()) return;
    EXPECT_EQ(store_.rows("PRAGMA integrity_check"), (std::vector<std::string>{"ok"})) << context;
  }

  /// What the started programs see: the test's places and store.
  Machine machine() const { return {dir_, store_.option()}; }

  TempDir dir_;
  TestStore store_;
};

INSTANTIATE_TEST_SUITE_P(Backends, CoverageProcessTest, testing::kStoreBackends,
                         testing::storeBackendName);

TEST_P(CoverageProcessTest, EightConcurrentRecordersAllLand) {
  constexpr int kProcesses = 8;
  constexpr int kItems = 100;
  std::vector<std::unique_ptr<Child>> children;
  for (int p = 0; p < kProcesses; ++p) {
    std::string name = "p" + std::to_string(p);
    std::string input = dir_.write(name + ".json", batch(name, kItems));
    children.push_back(std::make_unique<Child>(
        machine(), name,
        std::vector<std::string>{"coverage", "record", "launch", "--input", input}));
  }
  double newAlerts = 0;
  for (auto& child : children) {
    EXPECT_EQ(child->wait(), 0) << child->err();
    EXPECT_EQ(child->err(), "");
    newAlerts += json(child->out()).get("new_alert_count").number();
  }
  int alertingPerBatch = (kItems + 2) / 3;
  EXPECT_EQ(count("coverage_decisions"), std::to_string(kProcesses * (kItems + 1)));
  EXPECT_EQ(count("coverage_articles"), std::to_string(kProcesses * kItems + 1));
  EXPECT_EQ(count("coverage_alerts"), std::to_string(kProcesses * alertingPerBatch + 1));
  // The shared article alerted exactly once across all processes.
  EXPECT_EQ(newAlerts, kProcesses * alertingPerBatch + 1);
  EXPECT_EQ(store_.rows("SELECT alert_count FROM coverage_alerts WHERE article_id = "
                        "(SELECT id FROM coverage_articles WHERE canonical_url = "
                        "'https://example.com/shared')"),
            (std::vector<std::string>{std::to_string(kProcesses)}));
  expectIntact("after the recorders");
}

/// The known count a check of input reports.
int64_t knownCount(const Machine& dir, const std::string& name, const std::string& input) {
  Child check(dir, name, {"coverage", "check", "launch", "--input", input});
  EXPECT_EQ(check.wait(), 0) << check.err();
  return static_cast<int64_t>(json(check.out()).get("known_count").number());
}

TEST_P(CoverageProcessTest, CheckBesideACommittingRecordSeesTheBatchWholeOrNotAtAll) {
  constexpr int kItems = 3000;
  constexpr int kRounds = 3;
  for (int round = 0; round < kRounds; ++round) {
    std::string name = "snap" + std::to_string(round);
    std::string input = dir_.write(name + ".json", batch(name, kItems));
    int64_t before = knownCount(machine(), name + "-before", input);
    // Checks run back to back while the batch is written and committed; each
    // must see it whole or not at all.
    std::atomic<bool> recorded = false;
    std::thread recorder([&] {
      runToEnd(machine(), {"coverage", "record", "launch", "--input", input});
      recorded = true;
    });
    std::vector<int64_t> seen;
    for (int n = 0; !recorded; ++n) {
      seen.push_back(knownCount(machine(), name + "-check" + std::to_string(n), input));
    }
    recorder.join();
    int64_t after = knownCount(machine(), name + "-after", input);
    EXPECT_EQ(after, kItems + 1);
    for (int64_t known : seen) {
      EXPECT_TRUE(known == before || known == after)
          << "round " << round << ": " << known << " known, expected " << before << " or " << after;
    }
  }
}

TEST_P(CoverageProcessTest, KilledBatchLeavesTheStoreAsBefore) {
  constexpr int kItems = 400;
  constexpr int kRounds = 8;
  // Kill moments fall between the end of start-up and the end of a whole
  // batch, so most land inside the work rather than before it.
  auto startUp = timed([&] { runToEnd(machine(), {"--version"}); });
  auto fullRun = timed([&] {
    runToEnd(machine(), {"coverage", "record", "launch", "--input",
                         dir_.write("warm.json", batch("warm", kItems))});
  });
  unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  std::uniform_int_distribution<int64_t> moment(startUp * 8 / 10, std::max(startUp, fullRun));
  const char* snapshot =
      "SELECT (SELECT COUNT(*) FROM coverage_decisions), (SELECT COUNT(*) FROM coverage_articles),"
      " (SELECT COUNT(*) FROM coverage_alerts), (SELECT SUM(alert_count) FROM coverage_alerts)";
  std::vector<std::string> before = store_.rows(snapshot);
  for (int round = 0; round < kRounds; ++round) {
    std::string name = "kill" + std::to_string(round);
    std::string input = dir_.write(name + ".json", batch(name, kItems));
    Child child(machine(), name, {"coverage", "record", "launch", "--input", input});
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    child.kill();
    int status = child.wait();

    std::vector<std::string> after = store_.rows(snapshot);
    expectIntact("seed " + std::to_string(seed) + " round " + std::to_string(round));
    if (status == 0) {
      EXPECT_NE(after, before) << "a finished batch must be stored";
    } else if (after != before) {
      // Killed after the commit but before exiting: the whole batch is there.
      auto decisions = store_.number("SELECT COUNT(*) FROM coverage_decisions");
      auto previous = std::stoll(before[0].substr(0, before[0].find('|')));
      EXPECT_EQ(decisions, previous + kItems + 1) << "seed " << seed << " round " << round;
    }
    before = after;
  }
}

TEST_P(CoverageProcessTest, EightRecordersOfTheSameArticlesAlertOnceEach) {
  constexpr int kProcesses = 8;
  constexpr int kArticles = 1000;
  const std::string input = dir_.write("same.json", alertingBatch("same", kArticles));
  std::vector<std::unique_ptr<Child>> children;
  for (int p = 0; p < kProcesses; ++p) {
    children.push_back(std::make_unique<Child>(
        machine(), "same" + std::to_string(p),
        std::vector<std::string>{"coverage", "record", "launch", "--input", input}));
  }
  int64_t newAlerts = 0;
  for (auto& child : children) {
    EXPECT_EQ(child->wait(), 0) << child->err();
    newAlerts += static_cast<int64_t>(json(child->out()).get("new_alert_count").number());
  }
  EXPECT_EQ(newAlerts, kArticles) << "each article alerted once, whoever recorded it first";
  EXPECT_EQ(count("coverage_alerts"), std::to_string(kArticles));
  EXPECT_EQ(count("coverage_decisions"), std::to_string(kProcesses * kArticles));
  EXPECT_EQ(store_.rows("SELECT DISTINCT alert_count FROM coverage_alerts"),
            (std::vector<std::string>{std::to_string(kProcesses)}));
  EXPECT_EQ(store_.rows("SELECT DISTINCT sighting_count FROM coverage_articles"),
            (std::vector<std::string>{std::to_string(kProcesses)}));
}

// ---- A server that goes away ------------------------------------------------------

class CoverageServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TIDEWIRE_SHARED_POSTGRES_OR_SKIP(server);
    server_ = server;
    machine_.store = server_->createDatabase(testing::testDatabaseName());
    std::string config = dir_.write("tracker.json", R"({"keywords": ["Lumen X1"]})");
    runToEnd(machine_, {"coverage", "init", "launch", "--config", config});
  }
  void TearDown() override {
    if (server_ != nullptr && !server_->running()) server_->start();
  }

  /// Expects a failed program's one clear error line: it names the server,
  /// never the password.
  void expectServerError(const Child& child) const {
    const std::string err = child.err();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(err.rfind("[error] ", 0), 0u) << err;
    EXPECT_NE(err.find("127.0.0.1:" + std::to_string(server_->port())), std::string::npos) << err;
    EXPECT_EQ(err.find(server_->password()), std::string::npos) << err;
  }

  TempDir dir_;
  Machine machine_{dir_, ""};
  testing::PostgresServer* server_ = nullptr;
};

TEST_F(CoverageServerTest, ServerStoppedInTheMiddleOfABatchFailsItWithNothingWritten) {
  const std::string input = dir_.write("big.json", alertingBatch("big", 20000));
  const std::string database = testing::testDatabaseName();
  Child child(machine_, "record", {"coverage", "record", "launch", "--input", input});
  // Wait until the batch has written rows on the server (its transaction
  // holds an id), then stop the server.
  bool inBatch = false;
  for (int wait = 0; wait < 600 && !inBatch; ++wait) {
    inBatch =
        server_->rows(database,
                      "SELECT count(*) FROM pg_stat_activity WHERE application_name = "
                      "'tidewire' AND backend_xid IS NOT NULL") == std::vector<std::string>{"1"};
    if (!inBatch) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(inBatch) << "the batch never began";
  server_->stop();
  EXPECT_EQ(child.wait(), 1) << child.out();
  expectServerError(child);
  EXPECT_EQ(child.out(), "");
  server_->start();
  for (const char* table : {"coverage_articles", "coverage_decisions", "coverage_alerts"}) {
    EXPECT_EQ(server_->rows(database, std::string("SELECT count(*) FROM ") + table),
              std::vector<std::string>{"0"})
        << table;
  }
}

TEST_F(CoverageServerTest, ServerThatIsDownFailsARunClearly) {
  server_->stop();
  Child run(machine_, "run",
            {"detector", "run", "--mock", "--save", "--profile",
             std::string(testing::sourceDir()) + "/examples/harborlight-coffee.json"});
  EXPECT_EQ(run.wait(), 1);
  expectServerError(run);
  Child record(
      machine_, "record",
      {"coverage", "record", "launch", "--input", dir_.write("one.json", alertingBatch("one", 1))});
  EXPECT_EQ(record.wait(), 1);
  expectServerError(record);
}

}  // namespace
}  // namespace tidewire
