/*
 * Keeps detector history in one SQLite file: URLs already seen with their sighting counts, each
 * run with its profile and queries, and a snapshot of each emitted signal, alongside coverage
 * tables whose schema is created here. Every public operation opens its own connection through
 * openDB, which makes the directory, applies the WAL settings and builds any missing schema; the
 * connection closes when its handle goes out of scope. StoreHandle, StoreStatement and
 * StoreTransaction wrap SQLite objects so they are released on every return path. Statements keep
 * the first bind error and report it from step, and an uncommitted transaction rolls back when
 * destroyed. recordRun writes the run, its snapshots and its sightings in one write transaction,
 * so a failure keeps none of them.
 */
#include "detector/detector_store.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <utility>

#include "base/core/system.hpp"
#include "base/sys/files.hpp"
#include "base/sys/paths.hpp"
#include "base/text/strings.hpp"
#include "base/time/time.hpp"
#include "detector/detector_plan.hpp"

namespace tidewire {
namespace {

// A connection blocked by another's lock retries for up to five seconds before the call fails as
// busy.
constexpr int kBusyTimeoutMs = 5000;

// Settings every connection gets. journal_mode persists in the file (so a
// store already in WAL mode needs no lock to keep it); synchronous and
// foreign_keys (which makes snapshots follow their run) are per connection.
constexpr const char* kConnectionSettings =
    "PRAGMA journal_mode=WAL;"
    "PRAGMA synchronous=NORMAL;"
    "PRAGMA foreign_keys=ON;";

// Every table and index of the schema below; when all exist, opening the
// store takes no write lock, so readers never queue behind a writer.
constexpr const char* kSchemaObjects[] = {
    "seen_urls",
    "monitor_runs",
    "signal_snapshots",
    "idx_signal_snapshots_run",
    "idx_signal_snapshots_rank",
    "coverage_articles",
    "coverage_decisions",
    "coverage_alerts",
    "idx_coverage_decisions_tracker",
    "idx_coverage_decisions_article",
    "idx_coverage_alerts_tracker",
};

// Run inside one write transaction, so two processes creating the schema at
// once take turns (the busy timeout covers the wait) and the second finds
// everything there.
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

// id is left out so SQLite assigns the row id, which insertRun reads back.
constexpr const char* kInsertRun =
    "INSERT INTO monitor_runs (monitor_name, profile_json, query_json, generated_at, signal_count) "
    "VALUES (?, ?, ?, ?, ?)";
constexpr const char* kInsertSnapshot =
    "INSERT INTO signal_snapshots (run_id, signal_id, title, rank_score, payload_json) "
    "VALUES (?, ?, ?, ?, ?)";
// A first sighting sets both timestamps to the run time with count 1. Each later sighting keeps
// first_seen, moves last_seen and adds one, so a URL seen in three runs has count 3.
constexpr const char* kUpsertSeen =
    "INSERT INTO seen_urls (url, first_seen, last_seen, sighting_count) VALUES (?, ?, ?, 1) "
    "ON CONFLICT(url) DO UPDATE SET last_seen = excluded.last_seen, "
    "sighting_count = sighting_count + 1";
// Highest id first. A negative limit means no limit in SQLite.
constexpr const char* kRecentRuns =
    "SELECT id, monitor_name, query_json, generated_at, signal_count FROM monitor_runs "
    "ORDER BY id DESC LIMIT ?";

// Compact JSON as stored in the database: no trailing newline.
std::string compactJSON(const Value& value) {
  // Only newlines are stripped; the text itself is stored as produced.
  std::string text = toJSONCompact(value);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Opens (creating if needed) the database file with one connection.
Result<StoreHandle> openConnection(const std::string& path) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  StoreHandle db(raw);  // owns the handle even when opening failed
  // The message comes from the handle when SQLite returned one, otherwise from the code alone.
  if (rc != SQLITE_OK) return fail(sqliteError(raw, rc, "open store " + path));
  // Extended codes let errors report the specific kind of failure rather than its broad class.
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  return db;
}

// "... WHERE name IN (?, ?, ...)" with count placeholders.
std::string placeholders(size_t count) {
  std::string list;
  // Example: 3 gives "?, ?, ?".
  for (size_t i = 0; i < count; ++i) list += i == 0 ? "?" : ", ?";
  return list;
}

// Whether every table and index of the schema exists (a read: no lock
// beyond a WAL snapshot).
Result<bool> schemaComplete(const StoreHandle& db) {
  constexpr size_t kCount = std::size(kSchemaObjects);
  auto stmt = StoreStatement::prepare(
      db, "SELECT count(*) FROM sqlite_master WHERE name IN (" + placeholders(kCount) + ")");
  if (!stmt) return fail(stmt.error());
  for (size_t i = 0; i < kCount; ++i) stmt->bindText(static_cast<int>(i + 1), kSchemaObjects[i]);
  auto row = stmt->step();
  if (!row) return fail(row.error());
  // All 11 names present gives a count of 11. A store missing one index counts 10, which reads as
  // incomplete and triggers createSchema. No row at all also reads as incomplete.
  return *row && stmt->columnInt(0) == static_cast<int64_t>(kCount);
}

// Creates whatever part of the schema is missing, under the write lock.
Status createSchema(const StoreHandle& db, const std::string& path) {
  const std::string context = "create store schema in " + path;
  // BEGIN IMMEDIATE takes the write lock here, so a second creator waits instead of failing
  // partway.
  auto tx = StoreTransaction::begin(db);
  if (!tx) return fail(Error{context + ": " + tx.error().message});
  // Returning early drops tx, whose destructor rolls back the partial schema.
  if (auto created = execSQL(db, kSchema, context); !created) return created;
  return tx->commit();
}

// One URL's row; a primary-key lookup per URL costs less than an IN list,
// which the engine first sorts into a temporary index.
constexpr const char* kSeenLookup =
    "SELECT url, first_seen, last_seen, sighting_count FROM seen_urls WHERE url = ?";

/// Adds the URL's seen_urls row, if it has one, to `seen`.
Status lookupURL(StoreStatement& stmt, const std::string& url, std::vector<Object::Member>& seen) {
  // The one statement is reused for every URL. reset after each row clears the old binding and
  // step state.
  stmt.bindText(1, url);
  auto row = stmt.step();
  if (!row) return fail(row.error());
  if (*row) {
    Value entry = Value(Object{});
    // Column numbers follow the select list in kSeenLookup; column 0, the URL, becomes the member
    // key.
    entry["first_seen"] = stmt.columnText(1);
    entry["last_seen"] = stmt.columnText(2);
    entry["sighting_count"] = stmt.columnInt(3);
    seen.emplace_back(stmt.columnText(0), std::move(entry));
  }
  stmt.reset();
  return {};
}

// Runs a prepared insert to completion.
Status runInsert(StoreStatement& stmt) {
  // A single step: SQLITE_DONE comes back as false and counts as success, like a row would.
  auto done = stmt.step();
  if (!done) return fail(done.error());
  stmt.reset();
  return {};
}

Result<int64_t> insertRun(const StoreHandle& db, const std::string& monitorName,
                          const Value& profilePublic, const std::vector<std::string>& queries,
                          size_t signalCount, const std::string& recordedAt) {
  auto stmt = StoreStatement::prepare(db, kInsertRun);
  if (!stmt) return fail(stmt.error());
  // An empty name is stored as NULL, which recentRuns returns as JSON null.
  if (monitorName.empty()) {
    stmt->bindNull(1);
  } else {
    stmt->bindText(1, monitorName);
  }
  if (profilePublic.isNull()) {
    stmt->bindNull(2);
  } else {
    stmt->bindText(2, compactJSON(profilePublic));
  }
  // query_json is NOT NULL, so an empty query list is stored as the text "null". decodeQueries
  // turns that back into null.
  stmt->bindText(3, queries.empty() ? std::string("null") : compactJSON(Value(queries)));
  stmt->bindText(4, recordedAt);
  stmt->bindInt(5, static_cast<int64_t>(signalCount));
  if (auto done = runInsert(*stmt); !done) return fail(done.error());
  // The row id of the insert just made on this connection, used as run_id for the snapshots.
  return static_cast<int64_t>(sqlite3_last_insert_rowid(db.get()));
}

Status insertSnapshots(const StoreHandle& db, int64_t runID, const Array& signals) {
  auto stmt = StoreStatement::prepare(db, kInsertSnapshot);
  if (!stmt) return fail(stmt.error());
  for (const Value& signal : signals) {
    stmt->bindInt(1, runID);
    // A null id or title binds NULL, which the NOT NULL columns reject, failing the run.
    stmt->bindValue(2, signal.get("id"));
    stmt->bindValue(3, signal.get("title"));
    // rank_score is the same queue priority selection ranks by, 0 when missing.
    stmt->bindDouble(4, numberValue(signal.get("routing").get("queue_priority")).value);
    stmt->bindText(5, compactJSON(signal));
    if (auto done = runInsert(*stmt); !done) return done;
  }
  return {};
}

Status recordSightings(const StoreHandle& db, const std::vector<std::string>& urls,
                       const std::string& recordedAt) {
  auto stmt = StoreStatement::prepare(db, kUpsertSeen);
  if (!stmt) return fail(stmt.error());
  // Duplicates are removed first, so a URL listed twice in one run counts as one sighting.
  for (const std::string& url : dedupeStrings(urls)) {
    stmt->bindText(1, url);
    stmt->bindText(2, recordedAt);
    stmt->bindText(3, recordedAt);
    if (auto done = runInsert(*stmt); !done) return done;
  }
  return {};
}

// The stored query list, or null when it is not a JSON list of texts.
Value decodeQueries(const std::string& json) {
  // Malformed JSON, a non-list, or a list with any non-text item all give null rather than an
  // error.
  auto decoded = parseJSON(json);
  if (!decoded || !decoded->isArray()) return Value();
  for (const Value& query : decoded->array()) {
    if (!query.isString()) return Value();
  }
  return std::move(*decoded);
}

}  // namespace

// ---- Handles -------------------------------------------------------------

void StoreHandle::Closer::operator()(sqlite3* db) const {
  // close_v2 defers the actual close until every statement of the connection is finalized.
  sqlite3_close_v2(db);
}

void StoreStatement::Finalizer::operator()(sqlite3_stmt* stmt) const {
  sqlite3_finalize(stmt);
}

Error sqliteError(sqlite3* db, int rc, std::string_view context) {
  // Bind failures pass no connection, so their message comes from the result code alone.
  const char* message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return Error{fmt::format("{}: {}", context, message != nullptr ? message : "unknown error")};
}

Result<StoreStatement> StoreStatement::prepare(const StoreHandle& db, std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db.get(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  // The wrapper is built before the check so a failed prepare still finalizes whatever SQLite
  // returned.
  StoreStatement stmt(db.get(), raw);
  if (rc != SQLITE_OK) return fail(sqliteError(db.get(), rc, "prepare store query"));
  return stmt;
}

void StoreStatement::bindText(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so temporaries such as compactJSON results may
  // die after the call.
  int rc = sqlite3_bind_text64(stmt_.get(), index, text.data(), text.size(), SQLITE_TRANSIENT,
                               SQLITE_UTF8);
  // Only the first bind failure is kept; later binds are still attempted.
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

// Booleans become 0 or 1. Arrays and objects are stored as compact JSON text.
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
      return bindText(index, compactJSON(value));
  }
}

Result<bool> StoreStatement::step() {
  // A bind failure surfaces here, before execution, so the statement never runs with a parameter
  // missing.
  if (bindError_ != 0) return fail(sqliteError(nullptr, bindError_, "bind store parameter"));
  int rc = sqlite3_step(stmt_.get());
  // true means a row can be read with the column getters; false means the statement finished.
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(sqliteError(db_, rc, "store query"));
}

void StoreStatement::reset() {
  // Bindings are cleared along with the step state, so a reused statement starts with every
  // parameter NULL and no stale bind error.
  sqlite3_reset(stmt_.get());
  sqlite3_clear_bindings(stmt_.get());
  bindError_ = 0;
}

bool StoreStatement::columnIsNull(int index) const {
  return sqlite3_column_type(stmt_.get(), index) == SQLITE_NULL;
}

std::string StoreStatement::columnText(int index) const {
  const unsigned char* text = sqlite3_column_text(stmt_.get(), index);
  // A NULL column reads as empty text; callers use columnIsNull where the difference matters.
  if (text == nullptr) return "";
  // The length comes from column_bytes, which is read after column_text as SQLite requires, so
  // embedded NUL bytes are kept.
  return std::string(reinterpret_cast<const char*>(text),
                     static_cast<size_t>(sqlite3_column_bytes(stmt_.get(), index)));
}

int64_t StoreStatement::columnInt(int index) const {
  return sqlite3_column_int64(stmt_.get(), index);
}

Status execSQL(const StoreHandle& db, const char* sql, std::string_view context) {
  // sqlite3_exec runs every statement in the text in turn, which the settings and schema strings
  // rely on.
  int rc = sqlite3_exec(db.get(), sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return fail(sqliteError(db.get(), rc, context));
  return {};
}

Result<StoreTransaction> StoreTransaction::begin(const StoreHandle& db) {
  // The write lock is taken at BEGIN, so a writer waits under the busy timeout at the start rather
  // than failing when a deferred read lock needs upgrading.
  if (auto begun = execSQL(db, "BEGIN IMMEDIATE", "begin store transaction"); !begun) {
    return fail(begun.error());
  }
  return StoreTransaction(db.get());
}

Result<StoreTransaction> StoreTransaction::beginRead(const StoreHandle& db) {
  // A deferred BEGIN takes no lock until the first read; from then on, every read in the
  // transaction sees one snapshot.
  if (auto begun = execSQL(db, "BEGIN", "begin store transaction"); !begun) {
    return fail(begun.error());
  }
  return StoreTransaction(db.get());
}

StoreTransaction::StoreTransaction(StoreTransaction&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)) {}

StoreTransaction::~StoreTransaction() {
  // The rollback result is ignored; a destructor has no way to report it.
  if (db_ != nullptr) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

Status StoreTransaction::commit() {
  // db_ is cleared first so the destructor never rolls back a committed transaction. A failed
  // commit is rolled back here instead.
  sqlite3* db = std::exchange(db_, nullptr);
  int rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    Error error = sqliteError(db, rc, "commit store transaction");
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return fail(std::move(error));
  }
  return {};
}

// ---- Store operations ----------------------------------------------------

Status initDB(const std::string& storePath) {
  // The handle is dropped right away, leaving the file with WAL mode and a complete schema.
  auto db = openDB(storePath);
  if (!db) return fail(db.error());
  return {};
}

Result<StoreHandle> openDB(const std::string& storePath) {
  // The path may be replaced by dbPathFromEnv before use.
  std::string path = dbPathFromEnv(storePath);
  std::string dir = dirName(path);
  // An empty directory part means the current directory, which is not created.
  if (!dir.empty() && !dirExists(dir)) {
    if (auto made = makeDirs(dir, 0755); !made) return fail(made.error());
  }
  auto db = openConnection(path);
  if (!db) return db;
  if (auto set = execSQL(*db, kConnectionSettings, "open store " + path); !set) {
    return fail(set.error());
  }
  // Checked first, so opening a store whose schema already exists takes no write lock.
  auto complete = schemaComplete(*db);
  if (!complete) return fail(Error{"open store " + path + ": " + complete.error().message});
  if (!*complete) {
    if (auto created = createSchema(*db, path); !created) return fail(created.error());
  }
  return db;
}

Result<Value> seenStatus(const std::vector<std::string>& urls, const std::string& storePath) {
  // With no URLs, the store is not even opened, so no file or directory is created.
  if (urls.empty()) return Value(Object{});
  auto db = openDB(storePath);
  if (!db) return fail(db.error());
  // Each distinct URL is looked up once; the result has one member per URL already stored.
  std::vector<std::string> unique = dedupeStrings(urls);
  // Rows are gathered first and sorted once: inserting each into the
  // key-ordered object would be quadratic for large runs.
  std::vector<Object::Member> seen;
  // Never committed: dropping it at return just ends the read snapshot.
  auto reading = StoreTransaction::beginRead(*db);
  if (!reading) return fail(reading.error());
  auto stmt = StoreStatement::prepare(*db, kSeenLookup);
  if (!stmt) return fail(stmt.error());
  for (const std::string& url : unique) {
    if (auto looked = lookupURL(*stmt, url, seen); !looked) return fail(looked.error());
  }
  return Value(Object::fromUnsorted(std::move(seen)));
}

Result<int64_t> recordRun(const std::string& monitorName, const Value& profilePublic,
                          const std::vector<std::string>& queries, const Array& signals,
                          const std::vector<std::string>& urls, const std::string& storePath) {
  auto db = openDB(storePath);
  if (!db) return fail(db.error());
  auto tx = StoreTransaction::begin(*db);
  if (!tx) return fail(tx.error());
  // One timestamp serves the run row and every sighting, so they match exactly.
  std::string recordedAt = rfc3339Nano(now());
  auto runID = insertRun(*db, monitorName, profilePublic, queries, signals.size(), recordedAt);
  // Any early return drops tx and rolls back, so a partial run is never stored.
  if (!runID) return runID;
  if (auto saved = insertSnapshots(*db, *runID, signals); !saved) return fail(saved.error());
  if (auto saved = recordSightings(*db, urls, recordedAt); !saved) return fail(saved.error());
  if (auto committed = tx->commit(); !committed) return fail(committed.error());
  return runID;
}

Result<Value> recentRuns(int64_t limit, const std::string& storePath) {
  auto db = openDB(storePath);
  if (!db) return fail(db.error());
  auto stmt = StoreStatement::prepare(*db, kRecentRuns);
  if (!stmt) return fail(stmt.error());
  stmt->bindInt(1, limit);
  Value runs;
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    Value run = Value::record();
    run["id"] = stmt->columnInt(0);
    // A NULL name becomes JSON null rather than empty text.
    run["monitor_name"] = stmt->columnIsNull(1) ? Value() : Value(stmt->columnText(1));
    // A stored list that fails validation reads back as null instead of failing the listing.
    run["queries"] = decodeQueries(stmt->columnText(2));
    run["generated_at"] = stmt->columnText(3);
    run["signal_count"] = stmt->columnInt(4);
    runs.push_back(std::move(run));
  }
  return runs;
}

}  // namespace tidewire
