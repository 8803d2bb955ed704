// The store: which article URLs saved runs collected, a snapshot of every
// saved run and its signals, and the coverage trackers' decisions, articles
// and alerts. One interface, two backends: a SQLite file on this machine
// (the default) and a PostgreSQL server that several machines share. The
// store option (--store, else TIDEWIRE_STORE) selects it: a postgresql:// or
// postgres:// connection URI names a server, anything else a file.
//
// Every promise holds on both and is kept by the database itself: a write is
// one transaction (all of it lands or none), an article alerts at most once
// per tracker however many processes record it at once, and a reader sees a
// committed batch whole or not at all.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/result.hpp"
#include "base/json/json.hpp"

namespace tidewire {

/// Where a store option points.
struct StoreLocation {
  enum class Kind { SQLite, Postgres };
  Kind kind = Kind::SQLite;
  /// The expanded file path, or the connection URI exactly as given.
  std::string target;
  /// What people are shown: the file path, or "postgresql://host:port/database"
  /// for a server (never its user or password).
  std::string display;
};

/// Whether the text is a PostgreSQL connection URI.
bool isServerStoreURI(std::string_view text);

/// The store the option names: the option when given, else TIDEWIRE_STORE,
/// else the default file (dbPathFromEnv).
StoreLocation storeLocation(const std::string& storeOption);

/// The store as people are shown it (StoreLocation::display).
std::string storeDisplayName(const std::string& storeOption);

/// One run to save (its parts are the caller's, for the call).
struct RunRecord {
  const std::string& monitorName;
  const Value& profilePublic;
  const std::vector<std::string>& queries;
  const Array& signals;
  const std::vector<std::string>& urls;
};

struct CoverageCounts {
  int64_t storedArticles = 0;
  int64_t storedAlerts = 0;
};

/// One article's fields as written to the store; empty texts become NULL.
/// The payload (the item's compact JSON) is shared: the caller may keep it
/// rather than the item, and give it again when the store asks once more.
struct CoverageArticle {
  std::string id;
  std::string canonicalURL;
  std::string title;
  std::string outlet;
  std::string author;
  std::string publishedAt;
  std::shared_ptr<const std::string> payload;
};

/// One decision row; null confidence, rationale and run_dir stay NULL.
struct CoverageDecision {
  std::string articleID;
  std::string keyword;
  std::string verdict;
  Value confidence;
  bool alert = false;
  Value rationale;
  Value runDir;
};

/// One judged item of a coverage batch: its article and its decision (which
/// says whether it alerts). The decision row stores the article's payload,
/// the same item, which is therefore held once.
struct CoverageWrite {
  CoverageArticle article;
  CoverageDecision decision;
};

/// What a tracker knew of an article before: its newest decision as
/// {"verdict", "confidence", "alert", "rationale", "run_dir", "decided_at"}
/// and its alert record as {"keyword", "first_alerted_at", "last_alerted_at",
/// "alert_count"}, each absent when there is none.
struct CoveragePrior {
  std::optional<Value> decision;
  std::optional<Value> alert;
};

/// What a tracker knew of the articles of a batch, all of it read in one
/// snapshot of the store (a batch committed meanwhile is seen whole or not
/// at all): whether it decided each article, known at once, and each known
/// article's prior records, handed out one at a time so that a caller that
/// writes them out as it goes never holds them all.
class CoveragePriors {
 public:
  virtual ~CoveragePriors() = default;
  CoveragePriors() = default;
  CoveragePriors(const CoveragePriors&) = delete;
  CoveragePriors& operator=(const CoveragePriors&) = delete;

  /// Whether the tracker decided the article at index i of the batch.
  virtual bool known(size_t i) const = 0;
  /// The prior records of the article at index i (both absent when it is
  /// not known). Each index is taken at most once.
  virtual Result<CoveragePrior> take(size_t i) = 0;
};

/// Priors read ahead, all of them: the index's prior is handed out as it is.
std::unique_ptr<CoveragePriors> coveragePriorsOf(std::vector<CoveragePrior> priors);

/// A table row as the copy between stores moves it: its columns in the
/// order of storeTableColumns, each a text, number or null.
using StoreRow = std::vector<Value>;

/// A saved run with its signal snapshots, for copies.
struct StoredRun {
  StoreRow run;                   // the monitor_runs columns but id
  std::vector<StoreRow> signals;  // the signal_snapshots columns but id and run_id
};

/// Everything a store holds, for copies.
struct StoreContents {
  std::vector<StoreRow> seenURLs;
  std::vector<StoredRun> runs;
  std::vector<StoreRow> coverageArticles;
  std::vector<StoreRow> coverageDecisions;
  std::vector<StoreRow> coverageAlerts;
};

/// The tables a copy moves.
enum class StoreTable {
  SeenURLs,
  Runs,
  Signals,
  CoverageArticles,
  CoverageDecisions,
  CoverageAlerts
};

/// Every table, in the order a copy reads them.
inline constexpr StoreTable kStoreTables[] = {
    StoreTable::SeenURLs,          StoreTable::Runs,
    StoreTable::Signals,           StoreTable::CoverageArticles,
    StoreTable::CoverageDecisions, StoreTable::CoverageAlerts};

/// A column as the copy reads and writes it.
struct StoreColumn {
  std::string_view name;
  enum class Type { Text, Integer, Real } type;
};

/// The table's name in both backends.
std::string_view storeTableName(StoreTable table);
/// The table's copied columns, in order: every column but the row ids the
/// target gives out itself (runs', signals' and decisions' ids; a signal's
/// run_id, which follows its run).
const std::vector<StoreColumn>& storeTableColumns(StoreTable table);
/// "a, b, c": the table's copied columns as SQL, after the extra column
/// when one is named.
std::string storeColumnList(StoreTable table, std::string_view extra = "");
/// The integer column a copy reads before a table's copied ones, which ties
/// signals to their run: a run's id, a signal's run_id; empty for the others.
std::string_view storeLinkColumn(StoreTable table);

/// One open store. The commands talk to this interface only.
class Store {
 public:
  /// Opens the store the option names (see storeLocation), creating its
  /// schema on first use and migrating a store an older version created.
  static Result<std::unique_ptr<Store>> open(const std::string& storeOption);

  virtual ~Store() = default;
  Store() = default;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  /// The stored sightings of the given URLs (deduplicated case-insensitively):
  /// an object from stored URL to {"first_seen", "last_seen",
  /// "sighting_count"} holding only URLs already in the store.
  virtual Result<Value> seenStatus(const std::vector<std::string>& urls) = 0;

  /// Records one run in a single transaction: the run row, one snapshot per
  /// signal, and a sighting of every URL (deduplicated case-insensitively).
  /// An empty query list is stored as the JSON text null. Returns the run id.
  virtual Result<int64_t> recordRun(const RunRecord& run) = 0;

  /// The newest saved runs, newest first, at most limit of them (negative:
  /// all). Each is {"id", "monitor_name", "queries", "generated_at",
  /// "signal_count"}; with no runs the result is null.
  virtual Result<Value> recentRuns(int64_t limit) = 0;

  /// Distinct article ids among the tracker's decisions, and its alert records.
  virtual Result<CoverageCounts> coverageCounts(const std::string& slug) = 0;

  /// What the tracker knew of each article, read in one snapshot: a batch
  /// committed meanwhile is seen whole or not at all. The snapshot lasts as
  /// long as the result, which may read the store while handing priors out.
  /// REQUIRES: the store and articleIDs outlive the result.
  virtual Result<std::unique_ptr<CoveragePriors>> coveragePriors(
      const std::string& slug, const std::vector<std::string>& articleIDs) = 0;

  /// The item of a batch at an index. The store may ask for an item more
  /// than once (a transaction retried), so it must give the same answer.
  using CoverageItemAt = std::function<CoverageWrite(size_t index)>;

  /// Records a batch in one transaction, all of it or none: for each item
  /// the article (inserted, or refreshed: last_seen, sighting_count and the
  /// item's fields), a decision row, and for an alerting item the tracker's
  /// alert record (created, or its count and last time raised). articleIDs
  /// holds each item's article id; items of the same article are written in
  /// their order. Returns, per item, whether it created the alert record.
  virtual Result<std::vector<bool>> recordCoverage(const std::string& slug,
                                                   const std::vector<std::string>& articleIDs,
                                                   const CoverageItemAt& itemAt,
                                                   const std::string& batchTime) = 0;

  /// Every row of every table, runs with their signals, in insertion order.
  virtual Result<StoreContents> contents() = 0;
  /// Adds the rows in one transaction; runs get new ids and their signals
  /// follow them. Rows whose key is already there (a seen URL, an article, an
  /// alert record) are left as they are.
  virtual Status addContents(const StoreContents& rows) = 0;
};

/// The stored sightings of the URLs (Store::seenStatus); an empty list
/// returns {} without opening the store.
Result<Value> seenStatus(const std::vector<std::string>& urls, const std::string& storeOption);

/// Records a run (Store::recordRun) in the store the option names.
Result<int64_t> recordRun(const std::string& monitorName, const Value& profilePublic,
                          const std::vector<std::string>& queries, const Array& signals,
                          const std::vector<std::string>& urls, const std::string& storeOption);

/// The newest saved runs (Store::recentRuns) of the store the option names.
Result<Value> recentRuns(int64_t limit, const std::string& storeOption);

// ---- Shared by the backends ------------------------------------------------

/// Compact JSON as stored: no trailing newline.
std::string storedJSON(const Value& value);

/// A saved run's stored query list, or null when it is not a JSON list of texts.
Value decodeStoredQueries(const std::string& json);

/// The columns of one stored decision, as both backends read them.
struct StoredDecision {
  int64_t id = 0;
  std::string decidedAt;
  std::string verdict;
  Value confidence;
  bool alert = false;
  Value rationale;
  Value runDir;
};

/// Whether a decision is newer than another: decided later, or at the same
/// time (decisions of one batch share it) with a higher id.
bool isNewerDecision(const StoredDecision& decision, const StoredDecision& than);

/// The prior decision record of a stored decision.
Value decisionRecord(const StoredDecision& decision);

/// What a store holds, from the rows of every table read in kStoreTables
/// order, each row led by its table's link column (storeLinkColumn): runs
/// get their signals, in the order read.
StoreContents storeContents(std::vector<std::vector<StoreRow>> tables);

/// An alert record from its stored columns.
Value alertRecord(Value keyword, std::string firstAlertedAt, std::string lastAlertedAt,
                  int64_t alertCount);

}  // namespace tidewire
