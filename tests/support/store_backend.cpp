/*
 * Hands each test a store of either backend: a TestStore is a SQLite file when server_ is null and
 * otherwise a database on a PostgreSQL server, and rows, exec and number dispatch on that.
 * testDatabaseName reads the running test's name, so it is only called inside a test.
 */
#include "support/store_backend.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <functional>

#include "support/store_rows.hpp"

namespace tidewire::testing {

std::string storeBackendName(const ::testing::TestParamInfo<StoreBackend>& info) {
  return info.param == StoreBackend::SQLite ? "SQLite" : "Postgres";
}

std::string testDatabaseName(const std::string& suffix) {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = "t_";
  // Upper-case letters are lowered, and any other byte outside a-z and 0-9 becomes '_': suite
  // Store/Backend and test Runs give t_store_backend_runs.
  for (char c : std::string(test->test_suite_name()) + "_" + test->name() + suffix) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    name += plain || (c >= 'a' && c <= 'z') ? c : '_';
  }
  // Names stay short (PostgreSQL keeps 63 bytes): a long one keeps its start
  // and a digest of the whole.
  constexpr size_t kLongest = 59;
  // A 70-byte name keeps its first 50 bytes, then '_' and eight hex digits of the low 32 bits of
  // its hash, 59 bytes in all.
  if (name.size() > kLongest) {
    name = fmt::format("{}_{:08x}", name.substr(0, kLongest - 9),
                       std::hash<std::string>{}(name)&0xffffffffu);
  }
  return name;
}

TestStore TestStore::file(const std::string& path) {
  TestStore store;
  store.option_ = path;
  return store;
}

TestStore TestStore::server(PostgresServer* server, const std::string& database) {
  TestStore store;
  store.server_ = server;
  store.database_ = database;
  // createDatabase drops a database of that name first, so a rerun of the same test starts empty.
  store.option_ = server->createDatabase(database);
  return store;
}

std::vector<std::string> TestStore::rows(const std::string& sql) const {
  if (server_ != nullptr) return server_->rows(database_, sql);
  return storeRows(option_, sql);
}

void TestStore::exec(const std::string& sql) const {
  if (server_ != nullptr) {
    server_->rows(database_, sql);
    return;
  }
  sqlite3* db = nullptr;
  // Opened read-write, unlike storeRows; the busy timeout waits up to 5 seconds for locks held by
  // other connections.
  ASSERT_EQ(sqlite3_open(option_.c_str(), &db), SQLITE_OK);
  sqlite3_busy_timeout(db, 5000);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
      << (error != nullptr ? error : "") << " in " << sql;
  sqlite3_free(error);
  sqlite3_close(db);
}

int64_t TestStore::number(const std::string& sql) const {
  std::vector<std::string> found = rows(sql);
  if (found.empty()) {
    ADD_FAILURE() << "no row from " << sql;
    return -1;
  }
  // Parses the text before the first '|'; std::stoll throws on a cell that is not a number, such
  // as NULL.
  return std::stoll(found.front().substr(0, found.front().find('|')));
}

}  // namespace tidewire::testing
