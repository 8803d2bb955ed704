// The coverage tables of the local store: stored counts per tracker, and a
// CoverageStore, one open store for one command: the latest decision and
// the alert record of an article, the writes of one recorded item (article
// record, decision row, alert record) and the transactions around them.
// Each statement is prepared once and reused for every item; every value is
// a bound parameter. All SQL of the coverage tables lives in this unit.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "base/core/result.hpp"
#include "base/json/json.hpp"
#include "detector/detector_store.hpp"

namespace tidewire {

struct CoverageCounts {
  int64_t storedArticles = 0;
  int64_t storedAlerts = 0;
};

/// Distinct article ids among the tracker's decisions and its alert
/// records, from the store at storePath (the default when empty). Zero
/// counts when the store cannot be opened or a count fails.
CoverageCounts coverageStoredCounts(const std::string& slug, const std::string& storePath);

/// One article's fields as written to the store; empty texts become NULL.
struct CoverageArticle {
  std::string id;
  std::string canonicalURL;
  std::string title;
  std::string outlet;
  std::string author;
  std::string publishedAt;
  std::string payload;
};

/// One decision row; null confidence, rationale and run_dir stay NULL.
struct CoverageDecision {
  std::string slug;
  std::string articleID;
  std::string keyword;
  std::string verdict;
  Value confidence;
  bool alert = false;
  Value rationale;
  Value runDir;
  std::string payload;
};

/// The coverage tables of one open store. Movable only; the connection
/// closes with it.
class CoverageStore {
 public:
  /// Opens the store at storePath (openDB: the default when empty, created
  /// with its tables when missing).
  static Result<CoverageStore> open(const std::string& storePath);

  /// A write transaction: the whole batch lands, or none of it.
  Result<StoreTransaction> beginBatch();
  /// A read transaction: every lookup until it is dropped sees one snapshot,
  /// so a batch committed meanwhile is seen whole or not at all.
  Result<StoreTransaction> beginSnapshot();

  /// The tracker's newest decision for the article as {"verdict",
  /// "confidence", "alert", "rationale", "run_dir", "decided_at"}; nullopt
  /// when it has none.
  Result<std::optional<Value>> latestCoverageDecision(const std::string& slug,
                                                      const std::string& articleID);
  /// The tracker's alert record of the article as {"keyword",
  /// "first_alerted_at", "last_alerted_at", "alert_count"}; nullopt when none.
  Result<std::optional<Value>> coverageAlertRecord(const std::string& slug,
                                                   const std::string& articleID);

  /// Inserts the article, or refreshes it (last_seen, sighting_count and the
  /// item's fields; first_seen and canonical_url stay).
  Status upsertCoverageArticle(const CoverageArticle& article, const std::string& batchTime);
  Status insertCoverageDecision(const CoverageDecision& decision, const std::string& batchTime);
  /// Creates the tracker's alert record of the article (true) or raises its
  /// count and last alerted time (false).
  Result<bool> insertCoverageAlert(const std::string& slug, const std::string& articleID,
                                   const std::string& keyword, const std::string& batchTime);

 private:
  /// The statements of this unit, each prepared on first use.
  enum class Query {
    ArticleDecisions,
    AlertRecord,
    UpsertArticle,
    InsertDecision,
    InsertAlert,
    RaiseAlert,
    Count
  };

  explicit CoverageStore(StoreHandle db) : db_(std::move(db)) {}
  /// The query's statement, prepared on first use and reset for reuse.
  Result<StoreStatement*> statement(Query query);

  StoreHandle db_;
  std::array<std::optional<StoreStatement>, static_cast<size_t>(Query::Count)> statements_;
};

}  // namespace tidewire
