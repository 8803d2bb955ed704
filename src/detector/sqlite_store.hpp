// The store in a SQLite file, the embedded default: one database per user
// (see store.hpp for what it holds). Several processes may share the file
// (write-ahead log, 5000 ms busy timeout); a write transaction takes the
// file's write lock at its start. Also the thin handles over the SQLite API
// that the backend is built from.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/result.hpp"
#include "base/json/json.hpp"
#include "detector/store.hpp"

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
  /// Binds text the engine reads in place rather than copying: it must stay
  /// as it is until the statement is reset (a large payload is then held
  /// once more, not twice).
  void bindBorrowedText(int index, std::string_view text);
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
  double columnDouble(int index) const;
  /// The column as stored: a text, an integer, a real number, or null.
  Value columnValue(int index) const;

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

/// Creates the store file's parent directory (0755) when missing, opens it
/// (5000 ms busy timeout), applies the connection settings and brings the
/// schema to this version's: a new file gets every table and index, a file an
/// older version created is migrated in one write transaction. Existing rows
/// are never changed. The write lock is taken only when the schema is behind,
/// so opening a current store never waits for another process's writer.
Result<StoreHandle> openDB(const std::string& path);

/// What openDB does, keeping nothing open.
Status initDB(const std::string& path);

/// The SQLite file at path as a Store.
Result<std::unique_ptr<Store>> openSQLiteStore(const std::string& path);

/// The error for a failed SQLite call: "<context>: <library message>" (the
/// connection's message when db is set, else the text of the result code).
Error sqliteError(sqlite3* db, int rc, std::string_view context);

}  // namespace tidewire
