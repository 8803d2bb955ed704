/*
 * Resolves a store option to one of the two backends and opens it, and gathers the helpers that
 * both backends share. The option, or TIDEWIRE_STORE when the option is empty, picks PostgreSQL
 * only when it starts with a postgres URI scheme; anything else resolves to a SQLite file path.
 * The convenience functions each open a store for a single call, and the unique_ptr closes it when
 * they return. The table catalog (names, copied columns, link columns) fixes the row layout that
 * copies between stores rely on. storeContents then regroups those rows, putting each signal under
 * its run.
 */
#include "detector/store.hpp"

#include <unordered_map>

#include "base/core/system.hpp"
#include "base/sys/paths.hpp"
#include "detector/detector_plan.hpp"
#include "detector/postgres_store.hpp"
#include "detector/sqlite_store.hpp"

namespace tidewire {

bool isServerStoreURI(std::string_view text) {
  return text.starts_with("postgresql://") || text.starts_with("postgres://");
}

StoreLocation storeLocation(const std::string& storeOption) {
  std::string chosen = !storeOption.empty() ? storeOption : getEnv("TIDEWIRE_STORE");
  if (isServerStoreURI(chosen)) {
    return {StoreLocation::Kind::Postgres, chosen, postgresDisplayName(chosen)};
  }
  std::string path = dbPathFromEnv(storeOption);
  return {StoreLocation::Kind::SQLite, path, path};
}

std::string storeDisplayName(const std::string& storeOption) {
  return storeLocation(storeOption).display;
}

// Only the resolved kind picks the backend; SQLite gets just the expanded path, while Postgres
// gets the whole location.
Result<std::unique_ptr<Store>> Store::open(const std::string& storeOption) {
  StoreLocation location = storeLocation(storeOption);
  if (location.kind == StoreLocation::Kind::Postgres) return openPostgresStore(location);
  return openSQLiteStore(location.target);
}

// ---- Convenience entry points ------------------------------------------------

Result<Value> seenStatus(const std::vector<std::string>& urls, const std::string& storeOption) {
  // An empty list returns an empty object without touching the store, so a missing or unreachable
  // store causes no error in that case.
  if (urls.empty()) return Value(Object{});
  auto store = Store::open(storeOption);
  if (!store) return fail(store.error());
  return (*store)->seenStatus(urls);
}

Result<int64_t> recordRun(const std::string& monitorName, const Value& profilePublic,
                          const std::vector<std::string>& queries, const Array& signals,
                          const std::vector<std::string>& urls, const std::string& storeOption) {
  auto store = Store::open(storeOption);
  if (!store) return fail(store.error());
  return (*store)->recordRun(RunRecord{monitorName, profilePublic, queries, signals, urls});
}

Result<Value> recentRuns(int64_t limit, const std::string& storeOption) {
  auto store = Store::open(storeOption);
  if (!store) return fail(store.error());
  return (*store)->recentRuns(limit);
}

// ---- Tables as copies see them ---------------------------------------------------

std::string_view storeTableName(StoreTable table) {
  // The switch names every enumerator, so the trailing "" is reached only by a value outside the
  // enum.
  switch (table) {
    case StoreTable::SeenURLs:
      return "seen_urls";
    case StoreTable::Runs:
      return "monitor_runs";
    case StoreTable::Signals:
      return "signal_snapshots";
    case StoreTable::CoverageArticles:
      return "coverage_articles";
    case StoreTable::CoverageDecisions:
      return "coverage_decisions";
    case StoreTable::CoverageAlerts:
      return "coverage_alerts";
  }
  return "";
}

const std::vector<StoreColumn>& storeTableColumns(StoreTable table) {
  using T = StoreColumn::Type;
  // Built once, on first call. Each list's order is the column order of a StoreRow for that table,
  // and id columns that the target assigns itself are left out.
  static const std::vector<StoreColumn> kSeen = {{"url", T::Text},
                                                 {"first_seen", T::Text},
                                                 {"last_seen", T::Text},
                                                 {"sighting_count", T::Integer}};
  static const std::vector<StoreColumn> kRuns = {
      {"monitor_name", T::Text}, {"profile_json", T::Text},    {"query_json", T::Text},
      {"generated_at", T::Text}, {"signal_count", T::Integer}, {"created_at", T::Text}};
  static const std::vector<StoreColumn> kSignals = {{"signal_id", T::Text},
                                                    {"title", T::Text},
                                                    {"rank_score", T::Real},
                                                    {"payload_json", T::Text},
                                                    {"created_at", T::Text}};
  static const std::vector<StoreColumn> kArticles = {
      {"id", T::Text},          {"canonical_url", T::Text}, {"title", T::Text},
      {"outlet", T::Text},      {"author", T::Text},        {"published_at", T::Text},
      {"first_seen", T::Text},  {"last_seen", T::Text},     {"sighting_count", T::Integer},
      {"payload_json", T::Text}};
  static const std::vector<StoreColumn> kDecisions = {
      {"tracker_slug", T::Text}, {"article_id", T::Text}, {"keyword", T::Text},
      {"verdict", T::Text},      {"confidence", T::Text}, {"alert", T::Integer},
      {"rationale", T::Text},    {"run_dir", T::Text},    {"decided_at", T::Text},
      {"payload_json", T::Text}};
  static const std::vector<StoreColumn> kAlerts = {
      {"tracker_slug", T::Text},     {"article_id", T::Text},      {"keyword", T::Text},
      {"first_alerted_at", T::Text}, {"last_alerted_at", T::Text}, {"alert_count", T::Integer}};
  switch (table) {
    case StoreTable::SeenURLs:
      return kSeen;
    case StoreTable::Runs:
      return kRuns;
    case StoreTable::Signals:
      return kSignals;
    case StoreTable::CoverageArticles:
      return kArticles;
    case StoreTable::CoverageDecisions:
      return kDecisions;
    case StoreTable::CoverageAlerts:
      return kAlerts;
  }
  return kSeen;
}

// The extra column, when given, leads the list, and a separator is added only once the list is
// non-empty. For example, (Runs, "id") gives "id, monitor_name, profile_json, query_json,
// generated_at, signal_count, created_at", while (Runs, "") starts at monitor_name.
std::string storeColumnList(StoreTable table, std::string_view extra) {
  std::string list(extra);
  for (const StoreColumn& column : storeTableColumns(table)) {
    if (!list.empty()) list += ", ";
    list += column.name;
  }
  return list;
}

// ---- Shared by the backends ------------------------------------------------

std::string storedJSON(const Value& value) {
  // Every trailing newline is removed, not just one, so the stored text never ends in a newline.
  std::string text = toJSONCompact(value);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// The whole list is rejected when any element is not a string: ["a",1] gives null, as do
// unparsable text and a non-array such as {"q":1}.
Value decodeStoredQueries(const std::string& json) {
  auto decoded = parseJSON(json);
  if (!decoded || !decoded->isArray()) return Value();
  for (const Value& query : decoded->array()) {
    if (!query.isString()) return Value();
  }
  return std::move(*decoded);
}

bool isNewerDecision(const StoredDecision& decision, const StoredDecision& than) {
  // This is a plain byte-wise string comparison, so the ordering holds only while decidedAt texts
  // sort in time order. Ties fall to the id: with equal times, id 9 is newer than id 7.
  int order = decision.decidedAt.compare(than.decidedAt);
  return order > 0 || (order == 0 && decision.id > than.id);
}

Value decisionRecord(const StoredDecision& decision) {
  Value record = Value(Object{});
  record.object().reserve(6);
  // Set in key order, each member lands at the end: a check makes one
  // record per known item.
  record["alert"] = decision.alert;
  record["confidence"] = decision.confidence;
  record["decided_at"] = decision.decidedAt;
  record["rationale"] = decision.rationale;
  record["run_dir"] = decision.runDir;
  record["verdict"] = decision.verdict;
  return record;
}

// Only runs and signals carry a leading link column, and groupRunSignals expects their rows to
// start with it.
std::string_view storeLinkColumn(StoreTable table) {
  switch (table) {
    case StoreTable::Runs:
      return "id";
    case StoreTable::Signals:
      return "run_id";
    default:
      return "";
  }
}

namespace {

/// Saved runs with their signals: runs are rows led by the run's id, signals
/// rows led by their run_id.
std::vector<StoredRun> groupRunSignals(std::vector<StoreRow> runs, std::vector<StoreRow> signals) {
  std::vector<StoredRun> grouped;
  grouped.reserve(runs.size());
  std::unordered_map<int64_t, size_t> byID;
  // Each run row must start with an integer id. That id maps to the run's index in grouped and is
  // then erased, leaving only the copied columns. With a duplicate id, emplace keeps the first
  // mapping.
  for (StoreRow& run : runs) {
    byID.emplace(run.front().integer(), grouped.size());
    run.erase(run.begin());
    grouped.push_back(StoredRun{std::move(run), {}});
  }
  for (StoreRow& signal : signals) {
    // A signal whose leading value is not an integer, or whose run was never read, is dropped. The
    // rest are appended in the order read.
    auto owner = signal.front().isInt() ? byID.find(signal.front().integer()) : byID.end();
    if (owner == byID.end()) continue;  // a snapshot of no run follows nothing
    signal.erase(signal.begin());
    grouped[owner->second].signals.push_back(std::move(signal));
  }
  return grouped;
}

}  // namespace

StoreContents storeContents(std::vector<std::vector<StoreRow>> tables) {
  // Tables are indexed by the enum's numeric value, so the outer vector must hold exactly the
  // kStoreTables order. The assert breaks the build if the enum grows or is reordered.
  static_assert(std::size(kStoreTables) == 6 && kStoreTables[5] == StoreTable::CoverageAlerts);
  // Each table is moved out once, leaving an empty vector behind.
  auto take = [&](StoreTable table) { return std::move(tables[static_cast<size_t>(table)]); };
  StoreContents all;
  all.seenURLs = take(StoreTable::SeenURLs);
  all.runs = groupRunSignals(take(StoreTable::Runs), take(StoreTable::Signals));
  all.coverageArticles = take(StoreTable::CoverageArticles);
  all.coverageDecisions = take(StoreTable::CoverageDecisions);
  all.coverageAlerts = take(StoreTable::CoverageAlerts);
  return all;
}

namespace {

/// Priors read ahead of the caller, held until taken.
class ReadPriors final : public CoveragePriors {
 public:
  explicit ReadPriors(std::vector<CoveragePrior> priors) : priors_(std::move(priors)) {}
  // An article counts as known only by the presence of its prior decision; an alert record alone
  // does not make it known.
  bool known(size_t i) const override { return priors_[i].decision.has_value(); }
  // The prior is moved out, so taking the same index twice yields an emptied prior. Indexes must
  // lie within the vector.
  Result<CoveragePrior> take(size_t i) override { return std::move(priors_[i]); }

 private:
  std::vector<CoveragePrior> priors_;
};

}  // namespace

std::unique_ptr<CoveragePriors> coveragePriorsOf(std::vector<CoveragePrior> priors) {
  return std::make_unique<ReadPriors>(std::move(priors));
}

Value alertRecord(Value keyword, std::string firstAlertedAt, std::string lastAlertedAt,
                  int64_t alertCount) {
  Value alert = Value(Object{});
  alert.object().reserve(4);
  // The arguments are moved in, so the caller's keyword and times are consumed.
  alert["alert_count"] = alertCount;  // in key order, as decisionRecord
  alert["first_alerted_at"] = std::move(firstAlertedAt);
  alert["keyword"] = std::move(keyword);
  alert["last_alerted_at"] = std::move(lastAlertedAt);
  return alert;
}

}  // namespace tidewire
