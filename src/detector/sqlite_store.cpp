#include "detector/sqlite_store.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <thread>
#include <tuple>
#include <utility>

#include "base/core/system.hpp"
#include "base/sys/files.hpp"
#include "base/sys/paths.hpp"
#include "base/text/strings.hpp"
#include "base/time/time.hpp"
#include "detector/detector_plan.hpp"

namespace tidewire {
namespace {

constexpr int kBusyTimeoutMs = 5000;

// Settings every connection gets. journal_mode persists in the file (so a
// store already in WAL mode needs no lock to keep it); synchronous and
// foreign_keys (which makes snapshots follow their run) are per connection.
//
// page_size takes effect only in a new, empty file, so it comes before the
// switch to WAL that writes the file's first page; an existing store keeps
// the size it was made with. A coverage batch writes every page it touches
// twice (to the log, then back into the file when the log is folded in),
// one system call per page or more: 32 KiB pages instead of the default 4 KiB
// cut a batch of 100,000 items' system time by more than half, and neither
// the rows nor what a commit promises change with it.
constexpr const char* kConnectionSettings =
    "PRAGMA page_size=32768;"
    "PRAGMA journal_mode=WAL;"
    "PRAGMA synchronous=NORMAL;"
    "PRAGMA foreign_keys=ON;";

// The schema version this program writes (PRAGMA user_version). Version 0
// is a store from before versions were kept: the same tables and indexes,
// perhaps not all of them yet; migrating it creates the missing ones.
constexpr int64_t kSchemaVersion = 1;

// Run inside one write transaction, so two processes creating the schema at
// once take turns (the busy timeout covers the wait) and the second finds
// the work done.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS seen_urls (
  url TEXT PRIMARY KEY,
  first_seen TEXT NOT NULL,
  last_seen TEXT NOT NULL,
  sighting_count INTEGER NOT NULL DEFAULT 1
);
CREATE TABLE IF NOT EXISTS monitor_runs (
  id INTEGER PRIMARY KEY,
  monitor_name TEXT,
  profile_json TEXT,
  query_json TEXT NOT NULL,
  generated_at TEXT NOT NULL,
  signal_count INTEGER NOT NULL DEFAULT 0,
  created_at TEXT DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE IF NOT EXISTS signal_snapshots (
  id INTEGER PRIMARY KEY,
  run_id INTEGER REFERENCES monitor_runs(id) ON DELETE CASCADE,
  signal_id TEXT NOT NULL,
  title TEXT NOT NULL,
  rank_score REAL NOT NULL,
  payload_json TEXT NOT NULL,
  created_at TEXT DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IF NOT EXISTS idx_signal_snapshots_run ON signal_snapshots(run_id);
CREATE INDEX IF NOT EXISTS idx_signal_snapshots_rank ON signal_snapshots(rank_score DESC);
CREATE TABLE IF NOT EXISTS coverage_articles (
  id TEXT PRIMARY KEY,
  canonical_url TEXT NOT NULL,
  title TEXT,
  outlet TEXT,
  author TEXT,
  published_at TEXT,
  first_seen TEXT NOT NULL,
  last_seen TEXT NOT NULL,
  sighting_count INTEGER NOT NULL DEFAULT 1,
  payload_json TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS coverage_decisions (
  id INTEGER PRIMARY KEY,
  tracker_slug TEXT NOT NULL,
  article_id TEXT NOT NULL,
  keyword TEXT NOT NULL,
  verdict TEXT NOT NULL,
  confidence TEXT,
  alert INTEGER NOT NULL DEFAULT 0,
  rationale TEXT,
  run_dir TEXT,
  decided_at TEXT NOT NULL,
  payload_json TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS coverage_alerts (
  tracker_slug TEXT NOT NULL,
  article_id TEXT NOT NULL,
  keyword TEXT,
  first_alerted_at TEXT NOT NULL,
  last_alerted_at TEXT NOT NULL,
  alert_count INTEGER NOT NULL DEFAULT 1,
  PRIMARY KEY (tracker_slug, article_id)
);
CREATE INDEX IF NOT EXISTS idx_coverage_decisions_tracker
  ON coverage_decisions(tracker_slug, decided_at DESC);
CREATE INDEX IF NOT EXISTS idx_coverage_decisions_article ON coverage_decisions(article_id);
CREATE INDEX IF NOT EXISTS idx_coverage_alerts_tracker
  ON coverage_alerts(tracker_slug, first_alerted_at DESC);
)sql";

// The engine counts every allocation under a process-wide lock, for limits
// and statistics the program never asks for. Set before the engine starts
// (later the call changes nothing).
void skipMemoryStatistics() {
  static const int configured = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  (void)configured;
}

// Opens (creating if needed) the database file with one connection. A
// connection belongs to one store, used by one thread at a time, so it takes
// no lock of its own around every call (a batch makes millions of them).
Result<StoreHandle> openConnection(const std::string& path) {
  skipMemoryStatistics();
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  StoreHandle db(raw);  // owns the handle even when opening failed
  if (rc != SQLITE_OK) return fail(sqliteError(raw, rc, "open store " + path));
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  return db;
}

// Applies kConnectionSettings. Switching a new file to write-ahead logging
// needs the file's exclusive lock, and SQLite answers "database is locked" at
// once instead of waiting through the busy timeout: of two processes opening
// a new store together, one would fail. So a busy answer is retried, for as
// long as the busy timeout would have waited.
Status applyConnectionSettings(const StoreHandle& db, const std::string& path) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  for (;;) {
    int rc = sqlite3_exec(db.get(), kConnectionSettings, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) return {};
    if ((rc & 0xff) != SQLITE_BUSY || Clock::now() >= deadline) {
      return fail(sqliteError(db.get(), rc, "open store " + path));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The store's schema version (PRAGMA user_version): a read, no lock beyond
// a WAL snapshot.
Result<int64_t> schemaVersion(const StoreHandle& db) {
  auto stmt = StoreStatement::prepare(db, "PRAGMA user_version");
  if (!stmt) return fail(stmt.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  return *row ? stmt->columnInt(0) : 0;
}

Error newerSchemaError(const std::string& path, int64_t version) {
  return Error{fmt::format(
      "open store {}: its schema version {} is newer than this program's ({}); update tidewire",
      path, version, kSchemaVersion)};
}

// Brings the schema up to this version under the write lock, reading the
// version again there: of two processes opening a new store at once, the
// second finds the work done.
Status migrateSchema(const StoreHandle& db, const std::string& path) {
  const std::string context = "create store schema in " + path;
  auto tx = StoreTransaction::begin(db);
  if (!tx) return fail(Error{context + ": " + tx.error().message});
  auto version = schemaVersion(db);
  if (!version) return fail(Error{context + ": " + version.error().message});
  if (*version > kSchemaVersion) return fail(newerSchemaError(path, *version));
  if (*version == kSchemaVersion) return tx->commit();
  if (auto created = execSQL(db, kSchema, context); !created) return created;
  const std::string stamp = fmt::format("PRAGMA user_version = {}", kSchemaVersion);
  if (auto stamped = execSQL(db, stamp.c_str(), context); !stamped) return stamped;
  return tx->commit();
}

// "?, ?, ?" for count parameters.
std::string placeholders(size_t count) {
  std::string list;
  for (size_t i = 0; i < count; ++i) list += i == 0 ? "?" : ", ?";
  return list;
}

// The statements of the backend, each prepared on first use and reused.
enum class Query {
  SeenLookup,
  UpsertSeen,
  InsertRun,
  InsertSnapshot,
  RecentRuns,
  CountArticles,
  CountAlerts,
  ArticleDecisions,
  PriorRecords,
  UpsertArticle,
  InsertDecision,
  InsertAlert,
  RaiseAlert,
  Count
};

// In the order of Query.
constexpr const char* kQueries[] = {
    // One URL's row; a primary-key lookup per URL costs less than an IN
    // list, which the engine first sorts into a temporary index.
    "SELECT url, first_seen, last_seen, sighting_count FROM seen_urls WHERE url = ?",
    "INSERT INTO seen_urls (url, first_seen, last_seen, sighting_count) VALUES (?, ?, ?, 1) "
    "ON CONFLICT(url) DO UPDATE SET last_seen = excluded.last_seen, "
    "sighting_count = sighting_count + 1",
    "INSERT INTO monitor_runs (monitor_name, profile_json, query_json, generated_at, "
    "signal_count) VALUES (?, ?, ?, ?, ?)",
    "INSERT INTO signal_snapshots (run_id, signal_id, title, rank_score, payload_json) "
    "VALUES (?, ?, ?, ?, ?)",
    "SELECT id, monitor_name, query_json, generated_at, signal_count FROM monitor_runs "
    "ORDER BY id DESC LIMIT ?",
    "SELECT COUNT(DISTINCT article_id) FROM coverage_decisions WHERE tracker_slug = ?",
    "SELECT COUNT(*) FROM coverage_alerts WHERE tracker_slug = ?",
    // Every decision of the tracker about the article; the caller keeps the
    // newest. The unary "+" keeps the planner off the tracker index, which
    // walks every decision of the tracker for each lookup, while an article
    // has only a handful of decisions; and picking the newest of those in the
    // program spares the engine a temporary sorter per lookup.
    "SELECT id, decided_at FROM coverage_decisions WHERE +tracker_slug = ? AND article_id = ?",
    // The newest decision once chosen, read by its id, with the tracker's
    // alert record of its article (NULLs when there is none: its
    // first_alerted_at is never NULL otherwise). One statement where the two
    // lookups would cost two runs of the engine.
    "SELECT d.id, d.decided_at, d.verdict, d.confidence, d.alert, d.rationale, d.run_dir, "
    "a.keyword, a.first_alerted_at, a.last_alerted_at, a.alert_count "
    "FROM coverage_decisions d LEFT JOIN coverage_alerts a "
    "ON a.tracker_slug = ? AND a.article_id = d.article_id WHERE d.id = ?",
    "INSERT INTO coverage_articles (id, canonical_url, title, outlet, author, published_at, "
    "first_seen, last_seen, sighting_count, payload_json) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 1, ?) "
    "ON CONFLICT(id) DO UPDATE SET last_seen = excluded.last_seen, "
    "sighting_count = sighting_count + 1, title = excluded.title, outlet = excluded.outlet, "
    "author = excluded.author, published_at = excluded.published_at, "
    "payload_json = excluded.payload_json",
    "INSERT INTO coverage_decisions (tracker_slug, article_id, keyword, verdict, confidence, "
    "alert, rationale, run_dir, decided_at, payload_json) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
    // Writes nothing when the tracker already has an alert record of the
    // article: the count of changed rows then tells whether it was created.
    "INSERT INTO coverage_alerts (tracker_slug, article_id, keyword, first_alerted_at, "
    "last_alerted_at, alert_count) VALUES (?, ?, ?, ?, ?, 1) "
    "ON CONFLICT(tracker_slug, article_id) DO NOTHING",
    "UPDATE coverage_alerts SET last_alerted_at = ?, alert_count = alert_count + 1 "
    "WHERE tracker_slug = ? AND article_id = ?",
};

// Page caches of a connection (in KiB). A batch writes every page it touches
// to the log; with the default 2 MiB cache a large batch spills dirty pages,
// writes many of them more than once and reads them back, a system call
// each. A check probes the article index in hash order, and keeps its pages
// at hand with a few MiB more. 12 MiB holds what a batch of 100,000 items
// keeps coming back to (the article indexes, written in hash order): 32 MiB
// measured no faster, only larger, and 8 MiB spills again.
//
// A batch's cache grows with its items up to that size: a few items (one
// of them perhaps a whole article's text, written once in overflow pages)
// gain nothing from holding their pages, which would only add to the
// program's memory.
constexpr int64_t kBatchCacheKiB = 12288;
constexpr int64_t kBatchCacheKiBPerItem = 4;
constexpr int64_t kDefaultCacheKiB = 2048;
constexpr const char* kSnapshotCache = "PRAGMA cache_size = -8192";

void bindTextOrNull(StoreStatement& stmt, int index, const std::string& text) {
  if (text.empty()) {
    stmt.bindNull(index);
  } else {
    stmt.bindText(index, text);
  }
}

/// bindTextOrNull for text that outlives the statement's run (see
/// runBorrowingToEnd): bound without a copy.
void bindBorrowedTextOrNull(StoreStatement& stmt, int index, const std::string& text) {
  if (text.empty()) {
    stmt.bindNull(index);
  } else {
    stmt.bindBorrowedText(index, text);
  }
}

/// A text column as a loose value: NULL gives null.
Value columnOrNull(const StoreStatement& stmt, int column) {
  return stmt.columnIsNull(column) ? Value() : Value(stmt.columnText(column));
}

// Runs a statement to its end (an insert or update).
Status runToEnd(StoreStatement& stmt) {
  auto done = stmt.step();
  if (!done) return fail(done.error());
  return {};
}

// runToEnd for a statement with borrowed text bound: reset at once, so it
// keeps no pointer to text that is about to go.
Status runBorrowingToEnd(StoreStatement& stmt) {
  auto done = runToEnd(stmt);
  stmt.reset();
  return done;
}

// The decision in the first columns of the current row of the PriorRecords query.
StoredDecision storedDecision(const StoreStatement& row) {
  return {row.columnInt(0),      row.columnText(1),    row.columnText(2),   columnOrNull(row, 3),
          row.columnInt(4) != 0, columnOrNull(row, 5), columnOrNull(row, 6)};
}

// Binds a copied row from the index `first` on.
void bindRow(StoreStatement& stmt, int first, const StoreRow& row) {
  for (size_t i = 0; i < row.size(); ++i) stmt.bindValue(first + static_cast<int>(i), row[i]);
}

// The current row's columns from `first` on.
StoreRow readRow(const StoreStatement& stmt, int first, size_t count) {
  StoreRow row;
  row.reserve(count);
  for (size_t i = 0; i < count; ++i) row.push_back(stmt.columnValue(first + static_cast<int>(i)));
  return row;
}

/// The store in one SQLite file.
class SQLiteStore final : public Store {
 public:
  SQLiteStore(StoreHandle db, std::string path) : db_(std::move(db)), path_(std::move(path)) {}

  Result<Value> seenStatus(const std::vector<std::string>& urls) override;
  Result<int64_t> recordRun(const RunRecord& run) override;
  Result<Value> recentRuns(int64_t limit) override;
  Result<CoverageCounts> coverageCounts(const std::string& slug) override;
  Result<std::unique_ptr<CoveragePriors>> coveragePriors(
      const std::string& slug, const std::vector<std::string>& articleIDs) override;
  Result<std::vector<bool>> recordCoverage(const std::string& slug,
                                           const std::vector<std::string>& articleIDs,
                                           const CoverageItemAt& itemAt,
                                           const std::string& batchTime) override;
  Result<StoreContents> contents() override;
  Status addContents(const StoreContents& rows) override;

 private:
  /// The query's statement, prepared on first use, reset for reuse. A caller
  /// that stops on a row resets it: a statement left on a row holds its read
  /// snapshot, and a later write transaction of the connection would fail.
  Result<StoreStatement*> statement(Query query);
  Result<int64_t> count(Query query, const std::string& slug);
  Status lookUpURL(const std::string& url, std::vector<Object::Member>& seen);
  Result<int64_t> insertRun(const RunRecord& run, const std::string& recordedAt);
  Status insertSnapshots(int64_t runID, const Array& signals);
  Status recordSightings(const std::vector<std::string>& urls, const std::string& recordedAt);
  /// The id of the tracker's newest decision about the article; 0 when none.
  Result<int64_t> newestDecisionID(const std::string& slug, const std::string& id);
  /// The decision of the given id and the tracker's alert record of its article.
  Result<CoveragePrior> priorRecords(const std::string& slug, int64_t decisionID);
  Status upsertArticle(const CoverageArticle& article, const std::string& batchTime);
  Status insertDecision(const std::string& slug, const CoverageDecision& decision,
                        std::string_view payload, const std::string& batchTime);
  Result<bool> raiseAlert(const std::string& slug, const CoverageDecision& decision,
                          const std::string& batchTime);
  Result<std::vector<StoreRow>> tableRows(StoreTable table);
  Status insertRows(StoreTable table, const std::vector<StoreRow>& rows, bool keyed);

  friend class SnapshotPriors;

  StoreHandle db_;
  std::string path_;
  std::array<std::optional<StoreStatement>, static_cast<size_t>(Query::Count)> statements_;
};
}  // namespace

// ---- Handles -------------------------------------------------------------

void StoreHandle::Closer::operator()(sqlite3* db) const {
  sqlite3_close_v2(db);
}

void StoreStatement::Finalizer::operator()(sqlite3_stmt* stmt) const {
  sqlite3_finalize(stmt);
}

Error sqliteError(sqlite3* db, int rc, std::string_view context) {
  const char* message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return Error{fmt::format("{}: {}", context, message != nullptr ? message : "unknown error")};
}

Result<StoreStatement> StoreStatement::prepare(const StoreHandle& db, std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db.get(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  StoreStatement stmt(db.get(), raw);
  if (rc != SQLITE_OK) return fail(sqliteError(db.get(), rc, "prepare store query"));
  return stmt;
}

void StoreStatement::bindText(int index, std::string_view text) {
  int rc = sqlite3_bind_text64(stmt_.get(), index, text.data(), text.size(), SQLITE_TRANSIENT,
                               SQLITE_UTF8);
  if (rc != SQLITE_OK && bindError_ == 0) bindError_ = rc;
}

void StoreStatement::bindBorrowedText(int index, std::string_view text) {
  int rc =
      sqlite3_bind_text64(stmt_.get(), index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
  if (rc != SQLITE_OK && bindError_ == 0) bindError_ = rc;
}

void StoreStatement::bindInt(int index, int64_t value) {
  int rc = sqlite3_bind_int64(stmt_.get(), index, value);
  if (rc != SQLITE_OK && bindError_ == 0) bindError_ = rc;
}

void StoreStatement::bindDouble(int index, double value) {
  int rc = sqlite3_bind_double(stmt_.get(), index, value);
  if (rc != SQLITE_OK && bindError_ == 0) bindError_ = rc;
}

void StoreStatement::bindNull(int index) {
  int rc = sqlite3_bind_null(stmt_.get(), index);
  if (rc != SQLITE_OK && bindError_ == 0) bindError_ = rc;
}

void StoreStatement::bindValue(int index, const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Null:
      return bindNull(index);
    case Value::Kind::Bool:
      return bindInt(index, value.boolean() ? 1 : 0);
    case Value::Kind::Int:
      return bindInt(index, value.integer());
    case Value::Kind::Double:
      return bindDouble(index, value.number());
    case Value::Kind::String:
      return bindText(index, value.str());
    default:
      return bindText(index, storedJSON(value));
  }
}

Result<bool> StoreStatement::step() {
  if (bindError_ != 0) return fail(sqliteError(nullptr, bindError_, "bind store parameter"));
  int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(sqliteError(db_, rc, "store query"));
}

void StoreStatement::reset() {
  sqlite3_reset(stmt_.get());
  sqlite3_clear_bindings(stmt_.get());
  bindError_ = 0;
}

bool StoreStatement::columnIsNull(int index) const {
  return sqlite3_column_type(stmt_.get(), index) == SQLITE_NULL;
}

std::string StoreStatement::columnText(int index) const {
  const unsigned char* text = sqlite3_column_text(stmt_.get(), index);
  if (text == nullptr) return "";
  return std::string(reinterpret_cast<const char*>(text),
                     static_cast<size_t>(sqlite3_column_bytes(stmt_.get(), index)));
}

int64_t StoreStatement::columnInt(int index) const {
  return sqlite3_column_int64(stmt_.get(), index);
}

double StoreStatement::columnDouble(int index) const {
  return sqlite3_column_double(stmt_.get(), index);
}

Value StoreStatement::columnValue(int index) const {
  switch (sqlite3_column_type(stmt_.get(), index)) {
    case SQLITE_NULL:
      return Value();
    case SQLITE_INTEGER:
      return Value(columnInt(index));
    case SQLITE_FLOAT:
      return Value(columnDouble(index));
    default:
      return Value(columnText(index));
  }
}

Status execSQL(const StoreHandle& db, const char* sql, std::string_view context) {
  int rc = sqlite3_exec(db.get(), sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return fail(sqliteError(db.get(), rc, context));
  return {};
}

Result<StoreTransaction> StoreTransaction::begin(const StoreHandle& db) {
  if (auto begun = execSQL(db, "BEGIN IMMEDIATE", "begin store transaction"); !begun) {
    return fail(begun.error());
  }
  return StoreTransaction(db.get());
}

Result<StoreTransaction> StoreTransaction::beginRead(const StoreHandle& db) {
  if (auto begun = execSQL(db, "BEGIN", "begin store transaction"); !begun) {
    return fail(begun.error());
  }
  return StoreTransaction(db.get());
}

StoreTransaction::StoreTransaction(StoreTransaction&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)) {}

StoreTransaction::~StoreTransaction() {
  if (db_ != nullptr) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

Status StoreTransaction::commit() {
  sqlite3* db = std::exchange(db_, nullptr);
  int rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    Error error = sqliteError(db, rc, "commit store transaction");
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return fail(std::move(error));
  }
  return {};
}

// ---- The SQLite backend ------------------------------------------------------

Result<StoreHandle> openDB(const std::string& path) {
  std::string dir = dirName(path);
  if (!dir.empty() && !dirExists(dir)) {
    if (auto made = makeDirs(dir, 0755); !made) return fail(made.error());
  }
  auto db = openConnection(path);
  if (!db) return db;
  if (auto set = applyConnectionSettings(*db, path); !set) return fail(set.error());
  auto version = schemaVersion(*db);
  if (!version) return fail(Error{"open store " + path + ": " + version.error().message});
  if (*version > kSchemaVersion) return fail(newerSchemaError(path, *version));
  if (*version < kSchemaVersion) {
    if (auto migrated = migrateSchema(*db, path); !migrated) return fail(migrated.error());
  }
  return db;
}

Status initDB(const std::string& path) {
  auto db = openDB(path);
  if (!db) return fail(db.error());
  return {};
}

Result<std::unique_ptr<Store>> openSQLiteStore(const std::string& path) {
  auto db = openDB(path);
  if (!db) return fail(db.error());
  return std::unique_ptr<Store>(std::make_unique<SQLiteStore>(std::move(*db), path));
}

namespace {

Result<StoreStatement*> SQLiteStore::statement(Query query) {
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

// ---- Seen URLs and saved runs

Status SQLiteStore::lookUpURL(const std::string& url, std::vector<Object::Member>& seen) {
  auto stmt = statement(Query::SeenLookup);
  if (!stmt) return fail(stmt.error());
  StoreStatement& row = **stmt;
  row.bindText(1, url);
  auto found = row.step();
  if (!found) return fail(found.error());
  if (*found) {
    Value entry = Value(Object{});
    entry["first_seen"] = row.columnText(1);
    entry["last_seen"] = row.columnText(2);
    entry["sighting_count"] = row.columnInt(3);
    seen.emplace_back(row.columnText(0), std::move(entry));
  }
  row.reset();  // a statement left on a row would hold its snapshot
  return {};
}

Result<Value> SQLiteStore::seenStatus(const std::vector<std::string>& urls) {
  // Rows are gathered first and sorted once: inserting each into the
  // key-ordered object would be quadratic for large runs.
  std::vector<Object::Member> seen;
  auto reading = StoreTransaction::beginRead(db_);
  if (!reading) return fail(reading.error());
  for (const std::string& url : dedupeStrings(urls)) {
    if (auto looked = lookUpURL(url, seen); !looked) return fail(looked.error());
  }
  return Value(Object::fromUnsorted(std::move(seen)));
}

Result<int64_t> SQLiteStore::insertRun(const RunRecord& run, const std::string& recordedAt) {
  auto stmt = statement(Query::InsertRun);
  if (!stmt) return fail(stmt.error());
  StoreStatement& insert = **stmt;
  bindTextOrNull(insert, 1, run.monitorName);
  if (run.profilePublic.isNull()) {
    insert.bindNull(2);
  } else {
    insert.bindText(2, storedJSON(run.profilePublic));
  }
  insert.bindText(3, run.queries.empty() ? std::string("null") : storedJSON(Value(run.queries)));
  insert.bindText(4, recordedAt);
  insert.bindInt(5, static_cast<int64_t>(run.signals.size()));
  if (auto done = runToEnd(insert); !done) return fail(done.error());
  return static_cast<int64_t>(sqlite3_last_insert_rowid(db_.get()));
}

Status SQLiteStore::insertSnapshots(int64_t runID, const Array& signals) {
  for (const Value& signal : signals) {
    auto stmt = statement(Query::InsertSnapshot);
    if (!stmt) return fail(stmt.error());
    StoreStatement& insert = **stmt;
    insert.bindInt(1, runID);
    insert.bindValue(2, signal.get("id"));
    insert.bindValue(3, signal.get("title"));
    insert.bindDouble(4, numberValue(signal.get("routing").get("queue_priority")).value);
    insert.bindText(5, storedJSON(signal));
    if (auto done = runToEnd(insert); !done) return done;
  }
  return {};
}

Status SQLiteStore::recordSightings(const std::vector<std::string>& urls,
                                    const std::string& recordedAt) {
  for (const std::string& url : dedupeStrings(urls)) {
    auto stmt = statement(Query::UpsertSeen);
    if (!stmt) return fail(stmt.error());
    StoreStatement& upsert = **stmt;
    upsert.bindText(1, url);
    upsert.bindText(2, recordedAt);
    upsert.bindText(3, recordedAt);
    if (auto done = runToEnd(upsert); !done) return done;
  }
  return {};
}

Result<int64_t> SQLiteStore::recordRun(const RunRecord& run) {
  auto tx = StoreTransaction::begin(db_);
  if (!tx) return fail(tx.error());
  std::string recordedAt = rfc3339Nano(now());
  auto runID = insertRun(run, recordedAt);
  if (!runID) return runID;
  if (auto saved = insertSnapshots(*runID, run.signals); !saved) return fail(saved.error());
  if (auto saved = recordSightings(run.urls, recordedAt); !saved) return fail(saved.error());
  if (auto committed = tx->commit(); !committed) return fail(committed.error());
  return runID;
}

Result<Value> SQLiteStore::recentRuns(int64_t limit) {
  auto stmt = statement(Query::RecentRuns);
  if (!stmt) return fail(stmt.error());
  StoreStatement& row = **stmt;
  row.bindInt(1, limit);
  Value runs;
  for (;;) {
    auto found = row.step();
    if (!found) return fail(found.error());
    if (!*found) break;
    Value run = Value::record();
    run["id"] = row.columnInt(0);
    run["monitor_name"] = columnOrNull(row, 1);
    run["queries"] = decodeStoredQueries(row.columnText(2));
    run["generated_at"] = row.columnText(3);
    run["signal_count"] = row.columnInt(4);
    runs.push_back(std::move(run));
  }
  return runs;
}

// ---- Coverage

Result<int64_t> SQLiteStore::count(Query query, const std::string& slug) {
  auto stmt = statement(query);
  if (!stmt) return fail(stmt.error());
  (*stmt)->bindText(1, slug);
  auto row = (*stmt)->step();
  if (!row) return fail(row.error());
  int64_t counted = *row ? (*stmt)->columnInt(0) : 0;
  (*stmt)->reset();
  return counted;
}

Result<CoverageCounts> SQLiteStore::coverageCounts(const std::string& slug) {
  auto articles = count(Query::CountArticles, slug);
  if (!articles) return fail(articles.error());
  auto alerts = count(Query::CountAlerts, slug);
  if (!alerts) return fail(alerts.error());
  return CoverageCounts{*articles, *alerts};
}

Result<int64_t> SQLiteStore::newestDecisionID(const std::string& slug, const std::string& id) {
  auto stmt = statement(Query::ArticleDecisions);
  if (!stmt) return fail(stmt.error());
  StoreStatement& row = **stmt;
  row.bindBorrowedText(1, slug);
  row.bindBorrowedText(2, id);
  std::optional<StoredDecision> newest;
  for (;;) {
    auto found = row.step();
    if (!found) return fail(found.error());
    if (!*found) break;
    StoredDecision decision;
    decision.id = row.columnInt(0);
    decision.decidedAt = row.columnText(1);
    if (!newest || isNewerDecision(decision, *newest)) newest = std::move(decision);
  }
  row.reset();  // lets go of the borrowed texts
  return newest ? newest->id : 0;
}

Result<CoveragePrior> SQLiteStore::priorRecords(const std::string& slug, int64_t decisionID) {
  auto stmt = statement(Query::PriorRecords);
  if (!stmt) return fail(stmt.error());
  StoreStatement& row = **stmt;
  row.bindBorrowedText(1, slug);
  row.bindInt(2, decisionID);
  auto found = row.step();
  if (!found) return fail(found.error());
  if (!*found) {
    row.reset();  // lets go of the borrowed text
    return fail("store changed while read: decision {} is gone", decisionID);
  }
  CoveragePrior prior{decisionRecord(storedDecision(row)), std::nullopt};
  if (!row.columnIsNull(8)) {
    prior.alert =
        alertRecord(columnOrNull(row, 7), row.columnText(8), row.columnText(9), row.columnInt(10));
  }
  row.reset();
  return prior;
}

/// The priors of a batch in one read snapshot, held while they are taken:
/// which articles the tracker decided (its newest decision's id each) is read
/// at once, the records themselves as each is taken.
class SnapshotPriors final : public CoveragePriors {
 public:
  SnapshotPriors(SQLiteStore& store, StoreTransaction snapshot, const std::string& slug,
                 const std::vector<std::string>& articleIDs)
      : store_(store), snapshot_(std::move(snapshot)), slug_(slug), articleIDs_(articleIDs) {}

  Status readKnown() {
    newest_.reserve(articleIDs_.size());
    for (const std::string& id : articleIDs_) {
      auto newest = store_.newestDecisionID(slug_, id);
      if (!newest) return fail(newest.error());
      newest_.push_back(*newest);
    }
    return {};
  }

  bool known(size_t i) const override { return newest_[i] != 0; }

  Result<CoveragePrior> take(size_t i) override {
    if (!known(i)) return CoveragePrior{};
    return store_.priorRecords(slug_, newest_[i]);
  }

 private:
  SQLiteStore& store_;
  StoreTransaction snapshot_;
  std::string slug_;
  const std::vector<std::string>& articleIDs_;
  std::vector<int64_t> newest_;
};

Result<std::unique_ptr<CoveragePriors>> SQLiteStore::coveragePriors(
    const std::string& slug, const std::vector<std::string>& articleIDs) {
  if (auto sized = execSQL(db_, kSnapshotCache, "size store cache"); !sized) {
    return fail(sized.error());
  }
  auto snapshot = StoreTransaction::beginRead(db_);
  if (!snapshot) return fail(snapshot.error());
  auto priors = std::make_unique<SnapshotPriors>(*this, std::move(*snapshot), slug, articleIDs);
  if (auto read = priors->readKnown(); !read) return fail(read.error());
  return std::unique_ptr<CoveragePriors>(std::move(priors));
}

Status SQLiteStore::upsertArticle(const CoverageArticle& article, const std::string& batchTime) {
  auto stmt = statement(Query::UpsertArticle);
  if (!stmt) return fail(stmt.error());
  StoreStatement& upsert = **stmt;
  upsert.bindBorrowedText(1, article.id);
  upsert.bindBorrowedText(2, article.canonicalURL);
  bindBorrowedTextOrNull(upsert, 3, article.title);
  bindBorrowedTextOrNull(upsert, 4, article.outlet);
  bindBorrowedTextOrNull(upsert, 5, article.author);
  bindBorrowedTextOrNull(upsert, 6, article.publishedAt);
  upsert.bindBorrowedText(7, batchTime);
  upsert.bindBorrowedText(8, batchTime);
  upsert.bindBorrowedText(9, *article.payload);
  return runBorrowingToEnd(upsert);
}

Status SQLiteStore::insertDecision(const std::string& slug, const CoverageDecision& decision,
                                   std::string_view payload, const std::string& batchTime) {
  auto stmt = statement(Query::InsertDecision);
  if (!stmt) return fail(stmt.error());
  StoreStatement& insert = **stmt;
  insert.bindBorrowedText(1, slug);
  insert.bindBorrowedText(2, decision.articleID);
  insert.bindBorrowedText(3, decision.keyword);
  insert.bindBorrowedText(4, decision.verdict);
  insert.bindValue(5, decision.confidence);
  insert.bindInt(6, decision.alert ? 1 : 0);
  insert.bindValue(7, decision.rationale);
  insert.bindValue(8, decision.runDir);
  insert.bindBorrowedText(9, batchTime);
  insert.bindBorrowedText(10, payload);
  return runBorrowingToEnd(insert);
}

// Creates the tracker's alert record of the article (true) or raises its
// count and last alerted time (false). The batch holds the write lock, so
// nothing comes between the attempt to create and the raise. Most alerts of
// a batch are new: trying the insert first spares them a lookup.
Result<bool> SQLiteStore::raiseAlert(const std::string& slug, const CoverageDecision& decision,
                                     const std::string& batchTime) {
  auto insert = statement(Query::InsertAlert);
  if (!insert) return fail(insert.error());
  (*insert)->bindBorrowedText(1, slug);
  (*insert)->bindBorrowedText(2, decision.articleID);
  (*insert)->bindBorrowedText(3, decision.keyword);
  (*insert)->bindBorrowedText(4, batchTime);
  (*insert)->bindBorrowedText(5, batchTime);
  if (auto written = runBorrowingToEnd(**insert); !written) return fail(written.error());
  if (sqlite3_changes64(db_.get()) == 1) return true;
  auto raise = statement(Query::RaiseAlert);
  if (!raise) return fail(raise.error());
  (*raise)->bindBorrowedText(1, batchTime);
  (*raise)->bindBorrowedText(2, slug);
  (*raise)->bindBorrowedText(3, decision.articleID);
  if (auto written = runBorrowingToEnd(**raise); !written) return fail(written.error());
  return false;
}

Result<std::vector<bool>> SQLiteStore::recordCoverage(const std::string& slug,
                                                      const std::vector<std::string>& articleIDs,
                                                      const CoverageItemAt& itemAt,
                                                      const std::string& batchTime) {
  const int64_t cacheKiB =
      std::clamp(static_cast<int64_t>(articleIDs.size()) * kBatchCacheKiBPerItem, kDefaultCacheKiB,
                 kBatchCacheKiB);
  const std::string batchCache = fmt::format("PRAGMA cache_size = -{}", cacheKiB);
  if (auto sized = execSQL(db_, batchCache.c_str(), "size store cache"); !sized) {
    return fail(sized.error());
  }
  auto batch = StoreTransaction::begin(db_);
  if (!batch) return fail(batch.error());
  std::vector<bool> created(articleIDs.size(), false);
  for (size_t i = 0; i < articleIDs.size(); ++i) {
    CoverageWrite item = itemAt(i);
    if (auto saved = upsertArticle(item.article, batchTime); !saved) return fail(saved.error());
    if (auto saved = insertDecision(slug, item.decision, *item.article.payload, batchTime);
        !saved) {
      return fail(saved.error());
    }
    if (!item.decision.alert) continue;
    auto raised = raiseAlert(slug, item.decision, batchTime);
    if (!raised) return fail(raised.error());
    created[i] = *raised;
  }
  if (auto committed = batch->commit(); !committed) return fail(committed.error());
  return created;
}

// ---- Copies

/// A table's rows, led by its link column, in insertion order (the row id,
/// which a table's integer primary key stands for).
Result<std::vector<StoreRow>> SQLiteStore::tableRows(StoreTable table) {
  const std::string_view extra = storeLinkColumn(table);
  const size_t width = storeTableColumns(table).size() + (extra.empty() ? 0 : 1);
  auto stmt = StoreStatement::prepare(
      db_, fmt::format("SELECT {} FROM {} ORDER BY {}", storeColumnList(table, extra),
                       storeTableName(table), "rowid"));
  if (!stmt) return fail(stmt.error());
  std::vector<StoreRow> rows;
  for (;;) {
    auto found = stmt->step();
    if (!found) return fail(found.error());
    if (!*found) return rows;
    rows.push_back(readRow(*stmt, 0, width));
  }
}

Result<StoreContents> SQLiteStore::contents() {
  auto reading = StoreTransaction::beginRead(db_);
  if (!reading) return fail(reading.error());
  std::vector<std::vector<StoreRow>> tables;
  for (StoreTable table : kStoreTables) {
    auto rows = tableRows(table);
    if (!rows) return fail(rows.error());
    tables.push_back(std::move(*rows));
  }
  return storeContents(std::move(tables));
}

Status SQLiteStore::insertRows(StoreTable table, const std::vector<StoreRow>& rows, bool keyed) {
  const size_t width = storeTableColumns(table).size();
  auto stmt = StoreStatement::prepare(
      db_, fmt::format("INSERT INTO {} ({}) VALUES ({}){}", storeTableName(table),
                       storeColumnList(table), placeholders(width),
                       keyed ? " ON CONFLICT DO NOTHING" : ""));
  if (!stmt) return fail(stmt.error());
  for (const StoreRow& row : rows) {
    bindRow(*stmt, 1, row);
    if (auto done = runToEnd(*stmt); !done) return done;
    stmt->reset();
  }
  return {};
}

Status SQLiteStore::addContents(const StoreContents& rows) {
  auto tx = StoreTransaction::begin(db_);
  if (!tx) return fail(tx.error());
  if (auto added = insertRows(StoreTable::SeenURLs, rows.seenURLs, true); !added) return added;
  auto runStmt = StoreStatement::prepare(
      db_,
      fmt::format("INSERT INTO monitor_runs ({}) VALUES ({})", storeColumnList(StoreTable::Runs),
                  placeholders(storeTableColumns(StoreTable::Runs).size())));
  auto signalStmt = StoreStatement::prepare(
      db_, fmt::format("INSERT INTO signal_snapshots ({}) VALUES ({})",
                       storeColumnList(StoreTable::Signals, "run_id"),
                       placeholders(storeTableColumns(StoreTable::Signals).size() + 1)));
  if (!runStmt) return fail(runStmt.error());
  if (!signalStmt) return fail(signalStmt.error());
  for (const StoredRun& run : rows.runs) {
    bindRow(*runStmt, 1, run.run);
    if (auto done = runToEnd(*runStmt); !done) return done;
    runStmt->reset();
    const int64_t runID = sqlite3_last_insert_rowid(db_.get());
    for (const StoreRow& signal : run.signals) {
      signalStmt->bindInt(1, runID);
      bindRow(*signalStmt, 2, signal);
      if (auto done = runToEnd(*signalStmt); !done) return done;
      signalStmt->reset();
    }
  }
  for (auto [table, list, keyed] :
       {std::tuple{StoreTable::CoverageArticles, &rows.coverageArticles, true},
        std::tuple{StoreTable::CoverageDecisions, &rows.coverageDecisions, false},
        std::tuple{StoreTable::CoverageAlerts, &rows.coverageAlerts, true}}) {
    if (auto added = insertRows(table, *list, keyed); !added) return added;
  }
  return tx->commit();
}

}  // namespace
}  // namespace tidewire
