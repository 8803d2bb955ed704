// The coverage tables of the local store: stored counts per tracker, the
// latest decision and the alert record of an article, and the writes of one
// recorded item (article record, decision row, alert record). Every value is
// a bound parameter; the caller owns the connection and the transaction.
#pragma once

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

/// The tracker's newest decision for the article as {"verdict",
/// "confidence", "alert", "rationale", "run_dir", "decided_at"}; nullopt
/// when it has none.
Result<std::optional<Value>> latestCoverageDecision(const StoreHandle& db, const std::string& slug,
                                                    const std::string& articleID);

/// The tracker's alert record of the article as {"keyword",
/// "first_alerted_at", "last_alerted_at", "alert_count"}; nullopt when none.
Result<std::optional<Value>> coverageAlertRecord(const StoreHandle& db, const std::string& slug,
                                                 const std::string& articleID);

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

/// Inserts the article, or refreshes it (last_seen, sighting_count and the
/// item's fields; first_seen and canonical_url stay).
Status upsertCoverageArticle(const StoreHandle& db, const CoverageArticle& article,
                             const std::string& batchTime);
Status insertCoverageDecision(const StoreHandle& db, const CoverageDecision& decision,
                              const std::string& batchTime);
/// Creates the tracker's alert record of the article (true) or raises its
/// count and last alerted time (false).
Result<bool> insertCoverageAlert(const StoreHandle& db, const std::string& slug,
                                 const std::string& articleID, const std::string& keyword,
                                 const std::string& batchTime);

}  // namespace tidewire
