#include "coverage/coverage_store.hpp"

#include <iterator>
#include <utility>

namespace tidewire {
namespace {

constexpr const char* kCountArticles =
    "SELECT COUNT(DISTINCT article_id) FROM coverage_decisions WHERE tracker_slug = ?";
constexpr const char* kCountAlerts = "SELECT COUNT(*) FROM coverage_alerts WHERE tracker_slug = ?";
// Every decision of the tracker about the article; the caller keeps the
// newest (latest decided_at, then highest id). The unary "+" keeps the
// planner off the tracker index, which walks every decision of the tracker
// for each lookup, while an article has only a handful of decisions; and
// picking the newest of those handful in the program spares the engine a
// temporary sorter per lookup.
constexpr const char* kArticleDecisions =
    "SELECT id, decided_at, verdict, confidence, alert, rationale, run_dir "
    "FROM coverage_decisions WHERE +tracker_slug = ? AND article_id = ?";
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

// Page caches of this connection (in KiB). A batch writes every page it
// touches to the log; with the default 2 MiB cache a large batch spills dirty
// pages, writes many of them more than once and reads them back, a system
// call each. A check probes the article index in hash order, and keeps its
// pages at hand with a few MiB more.
constexpr const char* kBatchCache = "PRAGMA cache_size = -32768";
constexpr const char* kSnapshotCache = "PRAGMA cache_size = -8192";

// In the order of CoverageStore::Query.
constexpr const char* kQueries[] = {kArticleDecisions, kAlertRecord, kUpsertArticle,
                                    kInsertDecision, kInsertAlert, kRaiseAlert};

/// A text column as a loose value: NULL gives null.
Value columnOrNull(const StoreStatement& stmt, int column) {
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

/// Runs a lookup keyed by tracker slug and article id: true when it found a row.
Result<bool> lookUp(StoreStatement& stmt, const std::string& slug, const std::string& articleID) {
  stmt.bindText(1, slug);
  stmt.bindText(2, articleID);
  return stmt.step();
}

/// Whether the current row of kArticleDecisions is newer than the one
/// decided at `decidedAt` with row id `id`: a later time, or the same time
/// and a higher id (decisions of one batch share their time).
bool newerDecision(const StoreStatement& row, const std::string& decidedAt, int64_t id) {
  int order = row.columnText(1).compare(decidedAt);
  return order > 0 || (order == 0 && row.columnInt(0) > id);
}

/// The prior decision record of the current row of kArticleDecisions.
Value decisionRecord(const StoreStatement& row) {
  Value decision = Value(Object{});
  decision.object().reserve(6);
  decision["verdict"] = row.columnText(2);
  decision["confidence"] = columnOrNull(row, 3);
  decision["alert"] = row.columnInt(4) != 0;
  decision["rationale"] = columnOrNull(row, 5);
  decision["run_dir"] = columnOrNull(row, 6);
  decision["decided_at"] = row.columnText(1);
  return decision;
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

Result<CoverageStore> CoverageStore::open(const std::string& storePath) {
  auto db = openDB(storePath);
  if (!db) return fail(db.error());
  return CoverageStore(std::move(*db));
}

Result<StoreTransaction> CoverageStore::beginBatch() {
  if (auto sized = execSQL(db_, kBatchCache, "size store cache"); !sized) return fail(sized.error());
  return StoreTransaction::begin(db_);
}

Result<StoreTransaction> CoverageStore::beginSnapshot() {
  if (auto sized = execSQL(db_, kSnapshotCache, "size store cache"); !sized) {
    return fail(sized.error());
  }
  return StoreTransaction::beginRead(db_);
}

Result<StoreStatement*> CoverageStore::statement(Query query) {
  static_assert(std::size(kQueries) == static_cast<size_t>(Query::Count));
  std::optional<StoreStatement>& slot = statements_[static_cast<size_t>(query)];
  if (slot) {
    slot->reset();
    return &*slot;
  }
  auto prepared = StoreStatement::prepare(db_, kQueries[static_cast<size_t>(query)]);
  if (!prepared) return fail(prepared.error());
  slot.emplace(std::move(*prepared));
  return &*slot;
}

Result<std::optional<Value>> CoverageStore::latestCoverageDecision(const std::string& slug,
                                                                   const std::string& articleID) {
  auto stmt = statement(Query::ArticleDecisions);
  if (!stmt) return fail(stmt.error());
  StoreStatement& row = **stmt;
  std::optional<Value> latest;
  std::string latestAt;
  int64_t latestID = 0;
  for (auto found = lookUp(row, slug, articleID);; found = row.step()) {
    if (!found) return fail(found.error());
    if (!*found) break;
    if (latest && !newerDecision(row, latestAt, latestID)) continue;
    latest = decisionRecord(row);
    latestAt = row.columnText(1);
    latestID = row.columnInt(0);
  }
  row.reset();
  return latest;
}

Result<std::optional<Value>> CoverageStore::coverageAlertRecord(const std::string& slug,
                                                                const std::string& articleID) {
  auto stmt = statement(Query::AlertRecord);
  if (!stmt) return fail(stmt.error());
  StoreStatement& row = **stmt;
  auto found = lookUp(row, slug, articleID);
  if (!found) return fail(found.error());
  if (!*found) return std::optional<Value>();
  Value alert = Value(Object{});
  alert.object().reserve(4);
  alert["keyword"] = columnOrNull(row, 0);
  alert["first_alerted_at"] = row.columnText(1);
  alert["last_alerted_at"] = row.columnText(2);
  alert["alert_count"] = row.columnInt(3);
  row.reset();
  return std::optional<Value>(std::move(alert));
}

Status CoverageStore::upsertCoverageArticle(const CoverageArticle& article,
                                            const std::string& batchTime) {
  auto stmt = statement(Query::UpsertArticle);
  if (!stmt) return fail(stmt.error());
  StoreStatement& upsert = **stmt;
  upsert.bindText(1, article.id);
  upsert.bindText(2, article.canonicalURL);
  bindTextOrNull(upsert, 3, article.title);
  bindTextOrNull(upsert, 4, article.outlet);
  bindTextOrNull(upsert, 5, article.author);
  bindTextOrNull(upsert, 6, article.publishedAt);
  upsert.bindText(7, batchTime);
  upsert.bindText(8, batchTime);
  upsert.bindText(9, article.payload);
  return runToEnd(upsert);
}

Status CoverageStore::insertCoverageDecision(const CoverageDecision& decision,
                                             const std::string& batchTime) {
  auto stmt = statement(Query::InsertDecision);
  if (!stmt) return fail(stmt.error());
  StoreStatement& insert = **stmt;
  insert.bindText(1, decision.slug);
  insert.bindText(2, decision.articleID);
  insert.bindText(3, decision.keyword);
  insert.bindText(4, decision.verdict);
  insert.bindValue(5, decision.confidence);
  insert.bindInt(6, decision.alert ? 1 : 0);
  insert.bindValue(7, decision.rationale);
  insert.bindValue(8, decision.runDir);
  insert.bindText(9, batchTime);
  insert.bindText(10, decision.payload);
  return runToEnd(insert);
}

Result<bool> CoverageStore::insertCoverageAlert(const std::string& slug,
                                                const std::string& articleID,
                                                const std::string& keyword,
                                                const std::string& batchTime) {
  auto existing = statement(Query::AlertRecord);
  if (!existing) return fail(existing.error());
  auto found = lookUp(**existing, slug, articleID);
  if (!found) return fail(found.error());
  (*existing)->reset();
  bool created = !*found;
  auto stmt = statement(created ? Query::InsertAlert : Query::RaiseAlert);
  if (!stmt) return fail(stmt.error());
  StoreStatement& write = **stmt;
  if (created) {
    write.bindText(1, slug);
    write.bindText(2, articleID);
    write.bindText(3, keyword);
    write.bindText(4, batchTime);
    write.bindText(5, batchTime);
  } else {
    write.bindText(1, batchTime);
    write.bindText(2, slug);
    write.bindText(3, articleID);
  }
  if (auto written = runToEnd(write); !written) return fail(written.error());
  return created;
}

}  // namespace tidewire
