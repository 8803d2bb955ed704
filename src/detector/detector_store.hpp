// The local store: one SQLite database per user that remembers which article
// URLs earlier saved runs collected, keeps a snapshot of every saved run and
// its emitted signals, and holds the coverage trackers' tables. Every
// operation opens the store, does its work and closes it again; several
// processes may share the file (write-ahead log, 5000 ms busy timeout).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/result.hpp"
#include "base/json/json.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace tidewire {

/// Owns one open SQLite connection; closes it on destruction. Movable only.
class StoreHandle {
 public:
  StoreHandle() = default;
  explicit StoreHandle(sqlite3* db) : db_(db) {}
  sqlite3* get() const { return db_.get(); }
  explicit operator bool() const { return db_ != nullptr; }

 private:
  struct Closer {
    void operator()(sqlite3* db) const;
  };
  std::unique_ptr<sqlite3, Closer> db_;
};

/// One prepared statement with positional parameters (1-based), finalized on
/// destruction. Values are always bound, never spliced into SQL text.
class StoreStatement {
 public:
  static Result<StoreStatement> prepare(const StoreHandle& db, std::string_view sql);

  void bindText(int index, std::string_view text);
  void bindInt(int index, int64_t value);
  void bindDouble(int index, double value);
  void bindNull(int index);
  /// Binds a loose value as it is: texts, numbers and booleans natively,
  /// null as NULL, lists and objects as compact JSON text.
  void bindValue(int index, const Value& value);

  /// Runs one step: true when a row is available, false when done. Binding
  /// errors surface here.
  Result<bool> step();
  /// Resets the statement for another run, keeping nothing bound.
  void reset();

  bool columnIsNull(int index) const;
  std::string columnText(int index) const;
  int64_t columnInt(int index) const;

 private:
  struct Finalizer {
    void operator()(sqlite3_stmt* stmt) const;
  };
  StoreStatement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  sqlite3* db_ = nullptr;
  std::unique_ptr<sqlite3_stmt, Finalizer> stmt_;
  int bindError_ = 0;
};

/// A store transaction; rolled back on destruction unless committed. A write
/// transaction begins with BEGIN IMMEDIATE, so the busy timeout covers the
/// wait for the write lock.
class StoreTransaction {
 public:
  /// A write transaction: takes the write lock at once.
  static Result<StoreTransaction> begin(const StoreHandle& db);
  /// A read transaction: many reads on one snapshot and one lock, instead of
  /// a lock taken and released around each. Ends when dropped.
  static Result<StoreTransaction> beginRead(const StoreHandle& db);
  StoreTransaction(StoreTransaction&& other) noexcept;
  StoreTransaction& operator=(StoreTransaction&&) = delete;
  ~StoreTransaction();
  Status commit();

 private:
  explicit StoreTransaction(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

/// Runs a script of one or more SQL statements without parameters.
Status execSQL(const StoreHandle& db, const char* sql, std::string_view context);

/// Resolves the store path (dbPathFromEnv), creates its parent directory
/// (0755), applies the connection settings and creates every missing table
/// and index. Existing data is never changed.
Status initDB(const std::string& storePath);

/// What initDB does, returning the connection (5000 ms busy timeout). The
/// write lock is taken only when part of the schema is missing, so opening a
/// complete store never waits for another process's write transaction.
Result<StoreHandle> openDB(const std::string& storePath);

/// The stored sightings of the given URLs (deduplicated case-insensitively):
/// an object from stored URL to {"first_seen", "last_seen",
/// "sighting_count"} holding only URLs already in the store. An empty list
/// returns {} without touching the store.
Result<Value> seenStatus(const std::vector<std::string>& urls, const std::string& storePath);

/// Records one run in a single transaction (all or nothing): the run row,
/// one snapshot per emitted signal, and a sighting of every collected URL
/// (deduplicated case-insensitively). An empty query list is stored as the
/// JSON text null. Returns the new run identifier.
Result<int64_t> recordRun(const std::string& monitorName, const Value& profilePublic,
                          const std::vector<std::string>& queries, const Array& signals,
                          const std::vector<std::string>& urls, const std::string& storePath);

/// The newest saved runs, newest first, at most limit of them (a negative
/// limit means all). Each is {"id", "monitor_name", "queries",
/// "generated_at", "signal_count"}; with no runs the result is null.
Result<Value> recentRuns(int64_t limit, const std::string& storePath);

/// The error for a failed SQLite call: "<context>: <library message>" (the
/// connection's message when db is set, else the text of the result code).
Error sqliteError(sqlite3* db, int rc, std::string_view context);

}  // namespace tidewire
