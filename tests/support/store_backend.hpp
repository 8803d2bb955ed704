// The two store backends as a test parameter: a fresh store of either kind
// for one test (a SQLite file in the test's directory, or a new database on
// the test program's PostgreSQL server), its store option, and a look at its
// rows with SQL both backends read alike.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/postgres_server.hpp"
#include "support/test_support.hpp"

namespace tidewire::testing {

enum class StoreBackend { SQLite, Postgres };

/// Both backends, for INSTANTIATE_TEST_SUITE_P.
inline const auto kStoreBackends = ::testing::Values(StoreBackend::SQLite, StoreBackend::Postgres);

/// "SQLite" or "Postgres", for test names.
std::string storeBackendName(const ::testing::TestParamInfo<StoreBackend>& info);

/// A database name of the running test's own ("t_" and its name, plain).
std::string testDatabaseName(const std::string& suffix = "");

/// One fresh store. For the server backend, create it inside SetUp through
/// TIDEWIRE_TEST_STORE, which skips (or fails) the test without a server.
class TestStore {
 public:
  TestStore() = default;
  /// A file store at path.
  static TestStore file(const std::string& path);
  /// A new database on the server.
  static TestStore server(PostgresServer* server, const std::string& database);

  /// The store option (--store, TIDEWIRE_STORE) naming it.
  const std::string& option() const { return option_; }
  bool isServer() const { return server_ != nullptr; }
  PostgresServer* postgres() const { return server_; }

  /// The rows of a query as "a|b|c" texts (NULL for null cells).
  std::vector<std::string> rows(const std::string& sql) const;
  /// Runs a statement that returns no rows; a failure fails the test.
  void exec(const std::string& sql) const;
  /// One number: the first cell of the first row.
  int64_t number(const std::string& sql) const;

 private:
  std::string option_;
  PostgresServer* server_ = nullptr;
  std::string database_;
};

}  // namespace tidewire::testing

/// In SetUp: `var` = a fresh store of `backend` (a file at `path`, or a new
/// database named after the test), or ends the test as
/// TIDEWIRE_SHARED_POSTGRES_OR_SKIP does.
#define TIDEWIRE_TEST_STORE(var, backend, path)                                            \
  do {                                                                                     \
    if ((backend) == ::tidewire::testing::StoreBackend::SQLite) {                          \
      var = ::tidewire::testing::TestStore::file(path);                                    \
      break;                                                                               \
    }                                                                                      \
    TIDEWIRE_SHARED_POSTGRES_OR_SKIP(tidewireServer);                                      \
    var = ::tidewire::testing::TestStore::server(tidewireServer,                           \
                                                 ::tidewire::testing::testDatabaseName()); \
  } while (0)
