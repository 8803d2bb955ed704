#include "coverage/coverage_store.hpp"

namespace tidewire {
namespace {

constexpr const char* kCountArticles =
    "SELECT COUNT(DISTINCT article_id) FROM coverage_decisions WHERE tracker_slug = ?";
constexpr const char* kCountAlerts = "SELECT COUNT(*) FROM coverage_alerts WHERE tracker_slug = ?";
// The unary "+" keeps the planner off the tracker index: that index serves
// the ORDER BY but walks every decision of the tracker for each lookup,
// while an article has only a handful of decisions.
constexpr const char* kLatestDecision =
    "SELECT verdict, confidence, alert, rationale, run_dir, decided_at FROM coverage_decisions "
    "WHERE +tracker_slug = ? AND article_id = ? ORDER BY decided_at DESC, id DESC LIMIT 1";
constexpr const char* kAlertRecord =
    "SELECT keyword, first_alerted_at, last_alerted_at, alert_count FROM coverage_alerts "
    "WHERE tracker_slug = ? AND article_id = ?";
constexpr const char* kUpsertArticle =
    "INSERT INTO coverage_articles (id, canonical_url, title, outlet, author, published_at, "
    "first_seen, last_seen, sighting_count, payload_json) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 1, ?) "
    "ON CONFLICT(id) DO UPDATE SET last_seen = excluded.last_seen, "
    "sighting_count = sighting_count + 1, title = excluded.title, outlet = excluded.outlet, "
    "author = excluded.author, published_at = excluded.published_at, "
    "payload_json = excluded.payload_json";
constexpr const char* kInsertDecision =
    "INSERT INTO coverage_decisions (tracker_slug, article_id, keyword, verdict, confidence, "
    "alert, rationale, run_dir, decided_at, payload_json) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr const char* kInsertAlert =
    "INSERT INTO coverage_alerts (tracker_slug, article_id, keyword, first_alerted_at, "
    "last_alerted_at, alert_count) VALUES (?, ?, ?, ?, ?, 1)";
constexpr const char* kRaiseAlert =
    "UPDATE coverage_alerts SET last_alerted_at = ?, alert_count = alert_count + 1 "
    "WHERE tracker_slug = ? AND article_id = ?";

/// A text column as a loose value: NULL gives null.
Value textOrNull(const StoreStatement& stmt, int column) {
  return stmt.columnIsNull(column) ? Value() : Value(stmt.columnText(column));
}

void bindTextOrNull(StoreStatement& stmt, int index, const std::string& text) {
  if (text.empty()) {
    stmt.bindNull(index);
  } else {
    stmt.bindText(index, text);
  }
}

Result<int64_t> countFor(const StoreHandle& db, const char* sql, const std::string& slug) {
  auto stmt = StoreStatement::prepare(db, sql);
  if (!stmt) return fail(stmt.error());
  stmt->bindText(1, slug);
  auto row = stmt->step();
  if (!row) return fail(row.error());
  return *row ? stmt->columnInt(0) : 0;
}

/// Prepares a lookup keyed by tracker slug and article id.
Result<StoreStatement> articleLookup(const StoreHandle& db, const char* sql,
                                     const std::string& slug, const std::string& articleID) {
  auto stmt = StoreStatement::prepare(db, sql);
  if (!stmt) return stmt;
  stmt->bindText(1, slug);
  stmt->bindText(2, articleID);
  return stmt;
}

Status runToEnd(StoreStatement& stmt) {
  auto done = stmt.step();
  if (!done) return fail(done.error());
  return {};
}

}  // namespace

CoverageCounts coverageStoredCounts(const std::string& slug, const std::string& storePath) {
  auto db = openDB(storePath);
  if (!db) return {};
  auto articles = countFor(*db, kCountArticles, slug);
  auto alerts = countFor(*db, kCountAlerts, slug);
  if (!articles || !alerts) return {};
  return {*articles, *alerts};
}

Result<std::optional<Value>> latestCoverageDecision(const StoreHandle& db, const std::string& slug,
                                                    const std::string& articleID) {
  auto stmt = articleLookup(db, kLatestDecision, slug, articleID);
  if (!stmt) return fail(stmt.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<Value>();
  Value decision = Value(Object{});
  decision["verdict"] = stmt->columnText(0);
  decision["confidence"] = textOrNull(*stmt, 1);
  decision["alert"] = stmt->columnInt(2) != 0;
  decision["rationale"] = textOrNull(*stmt, 3);
  decision["run_dir"] = textOrNull(*stmt, 4);
  decision["decided_at"] = stmt->columnText(5);
  return std::optional<Value>(std::move(decision));
}

Result<std::optional<Value>> coverageAlertRecord(const StoreHandle& db, const std::string& slug,
                                                 const std::string& articleID) {
  auto stmt = articleLookup(db, kAlertRecord, slug, articleID);
  if (!stmt) return fail(stmt.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<Value>();
  Value alert = Value(Object{});
  alert["keyword"] = textOrNull(*stmt, 0);
  alert["first_alerted_at"] = stmt->columnText(1);
  alert["last_alerted_at"] = stmt->columnText(2);
  alert["alert_count"] = stmt->columnInt(3);
  return std::optional<Value>(std::move(alert));
}

Status upsertCoverageArticle(const StoreHandle& db, const CoverageArticle& article,
                             const std::string& batchTime) {
  auto stmt = StoreStatement::prepare(db, kUpsertArticle);
  if (!stmt) return fail(stmt.error());
  stmt->bindText(1, article.id);
  stmt->bindText(2, article.canonicalURL);
  bindTextOrNull(*stmt, 3, article.title);
  bindTextOrNull(*stmt, 4, article.outlet);
  bindTextOrNull(*stmt, 5, article.author);
  bindTextOrNull(*stmt, 6, article.publishedAt);
  stmt->bindText(7, batchTime);
  stmt->bindText(8, batchTime);
  stmt->bindText(9, article.payload);
  return runToEnd(*stmt);
}

Status insertCoverageDecision(const StoreHandle& db, const CoverageDecision& decision,
                              const std::string& batchTime) {
  auto stmt = StoreStatement::prepare(db, kInsertDecision);
  if (!stmt) return fail(stmt.error());
  stmt->bindText(1, decision.slug);
  stmt->bindText(2, decision.articleID);
  stmt->bindText(3, decision.keyword);
  stmt->bindText(4, decision.verdict);
  stmt->bindValue(5, decision.confidence);
  stmt->bindInt(6, decision.alert ? 1 : 0);
  stmt->bindValue(7, decision.rationale);
  stmt->bindValue(8, decision.runDir);
  stmt->bindText(9, batchTime);
  stmt->bindText(10, decision.payload);
  return runToEnd(*stmt);
}

Result<bool> insertCoverageAlert(const StoreHandle& db, const std::string& slug,
                                 const std::string& articleID, const std::string& keyword,
                                 const std::string& batchTime) {
  auto existing = coverageAlertRecord(db, slug, articleID);
  if (!existing) return fail(existing.error());
  bool created = !existing->has_value();
  auto stmt = StoreStatement::prepare(db, created ? kInsertAlert : kRaiseAlert);
  if (!stmt) return fail(stmt.error());
  if (created) {
    stmt->bindText(1, slug);
    stmt->bindText(2, articleID);
    stmt->bindText(3, keyword);
    stmt->bindText(4, batchTime);
    stmt->bindText(5, batchTime);
  } else {
    stmt->bindText(1, batchTime);
    stmt->bindText(2, slug);
    stmt->bindText(3, articleID);
  }
  if (auto written = runToEnd(*stmt); !written) return fail(written.error());
  return created;
}

}  // namespace tidewire
