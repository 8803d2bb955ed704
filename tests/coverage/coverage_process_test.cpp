// The real program recording coverage against one store from several
// processes at once, checking beside a committing batch, and killed in the
// middle of a batch.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "base/json/json.hpp"
#include "coverage_test_util.hpp"
#include "support/child_process.hpp"
#include "support/build_paths.hpp"

namespace tidewire {
namespace {

using testing::json;
using testing::slurp;
using testing::storeRows;
using testing::TempDir;

/// The environment every started program gets: a home, store and tidewire
/// home of the test's own, and no .env files.
std::vector<std::string> childEnvironment(const TempDir& dir) {
  return {"HOME=" + dir.path(), "PATH=/usr/bin:/bin", "TIDEWIRE_HOME=" + dir.file("home"),
          "TIDEWIRE_STORE=" + dir.file("store/monitor.db"), "TIDEWIRE_IGNORE_DOTENV=1"};
}

/// The program started with args, its output captured in files named after name.
class Child : public testing::ChildProcess {
 public:
  Child(const TempDir& dir, const std::string& name, const std::vector<std::string>& args)
      : ChildProcess(testing::programPath(), args, childEnvironment(dir), dir, name) {}
};

int runToEnd(const TempDir& dir, const std::vector<std::string>& args) {
  Child child(dir, "setup", args);
  int status = child.wait();
  EXPECT_EQ(status, 0) << child.err();
  return status;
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

std::string count(const std::string& store, const char* table) {
  return storeRows(store, std::string("SELECT COUNT(*) FROM ") + table).at(0);
}

class CoverageProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string config = dir_.write("tracker.json", R"({"keywords": ["Lumen X1"]})");
    runToEnd(dir_, {"coverage", "init", "launch", "--config", config});
  }
  TempDir dir_;
  const std::string store_ = dir_.file("store/monitor.db");
};

TEST_F(CoverageProcessTest, EightConcurrentRecordersAllLand) {
  constexpr int kProcesses = 8;
  constexpr int kItems = 100;
  std::vector<std::unique_ptr<Child>> children;
  for (int p = 0; p < kProcesses; ++p) {
    std::string name = "p" + std::to_string(p);
    std::string input = dir_.write(name + ".json", batch(name, kItems));
    children.push_back(std::make_unique<Child>(
        dir_, name, std::vector<std::string>{"coverage", "record", "launch", "--input", input}));
  }
  double newAlerts = 0;
  for (auto& child : children) {
    EXPECT_EQ(child->wait(), 0) << child->err();
    EXPECT_EQ(child->err(), "");
    newAlerts += json(child->out()).get("new_alert_count").number();
  }
  int alertingPerBatch = (kItems + 2) / 3;
  EXPECT_EQ(count(store_, "coverage_decisions"), std::to_string(kProcesses * (kItems + 1)));
  EXPECT_EQ(count(store_, "coverage_articles"), std::to_string(kProcesses * kItems + 1));
  EXPECT_EQ(count(store_, "coverage_alerts"), std::to_string(kProcesses * alertingPerBatch + 1));
  // The shared article alerted exactly once across all processes.
  EXPECT_EQ(newAlerts, kProcesses * alertingPerBatch + 1);
  EXPECT_EQ(storeRows(store_,
                      "SELECT alert_count FROM coverage_alerts WHERE article_id = "
                      "(SELECT id FROM coverage_articles WHERE canonical_url = "
                      "'https://example.com/shared')"),
            (std::vector<std::string>{std::to_string(kProcesses)}));
  EXPECT_EQ(storeRows(store_, "PRAGMA integrity_check"), (std::vector<std::string>{"ok"}));
}

/// The known count a check of input reports.
int64_t knownCount(const TempDir& dir, const std::string& name, const std::string& input) {
  Child check(dir, name, {"coverage", "check", "launch", "--input", input});
  EXPECT_EQ(check.wait(), 0) << check.err();
  return static_cast<int64_t>(json(check.out()).get("known_count").number());
}

TEST_F(CoverageProcessTest, CheckBesideACommittingRecordSeesTheBatchWholeOrNotAtAll) {
  constexpr int kItems = 3000;
  constexpr int kRounds = 3;
  for (int round = 0; round < kRounds; ++round) {
    std::string name = "snap" + std::to_string(round);
    std::string input = dir_.write(name + ".json", batch(name, kItems));
    int64_t before = knownCount(dir_, name + "-before", input);
    // Checks run back to back while the batch is written and committed; each
    // must see it whole or not at all.
    std::atomic<bool> recorded = false;
    std::thread recorder([&] {
      runToEnd(dir_, {"coverage", "record", "launch", "--input", input});
      recorded = true;
    });
    std::vector<int64_t> seen;
    for (int n = 0; !recorded; ++n) {
      seen.push_back(knownCount(dir_, name + "-check" + std::to_string(n), input));
    }
    recorder.join();
    int64_t after = knownCount(dir_, name + "-after", input);
    EXPECT_EQ(after, kItems + 1);
    for (int64_t known : seen) {
      EXPECT_TRUE(known == before || known == after)
          << "round " << round << ": " << known << " known, expected " << before << " or "
          << after;
    }
  }
}

TEST_F(CoverageProcessTest, KilledBatchLeavesTheStoreAsBefore) {
  constexpr int kItems = 400;
  constexpr int kRounds = 8;
  // Kill moments fall between the end of start-up and the end of a whole
  // batch, so most land inside the work rather than before it.
  auto startUp = timed([&] { runToEnd(dir_, {"--version"}); });
  auto fullRun = timed([&] {
    runToEnd(dir_, {"coverage", "record", "launch", "--input",
                    dir_.write("warm.json", batch("warm", kItems))});
  });
  unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  std::uniform_int_distribution<int64_t> moment(startUp * 8 / 10, std::max(startUp, fullRun));
  const char* snapshot =
      "SELECT (SELECT COUNT(*) FROM coverage_decisions), (SELECT COUNT(*) FROM coverage_articles),"
      " (SELECT COUNT(*) FROM coverage_alerts), (SELECT SUM(alert_count) FROM coverage_alerts)";
  std::vector<std::string> before = storeRows(store_, snapshot);
  for (int round = 0; round < kRounds; ++round) {
    std::string name = "kill" + std::to_string(round);
    std::string input = dir_.write(name + ".json", batch(name, kItems));
    Child child(dir_, name, {"coverage", "record", "launch", "--input", input});
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    child.kill();
    int status = child.wait();

    std::vector<std::string> after = storeRows(store_, snapshot);
    EXPECT_EQ(storeRows(store_, "PRAGMA integrity_check"), (std::vector<std::string>{"ok"}))
        << "seed " << seed << " round " << round;
    if (status == 0) {
      EXPECT_NE(after, before) << "a finished batch must be stored";
    } else if (after != before) {
      // Killed after the commit but before exiting: the whole batch is there.
      auto decisions = std::stoll(storeRows(store_, "SELECT COUNT(*) FROM coverage_decisions")[0]);
      auto previous = std::stoll(before[0].substr(0, before[0].find('|')));
      EXPECT_EQ(decisions, previous + kItems + 1) << "seed " << seed << " round " << round;
    }
    before = after;
  }
}

}  // namespace
}  // namespace tidewire
