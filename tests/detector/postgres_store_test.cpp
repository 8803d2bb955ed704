// What only the server store does: how it is named to people, and its schema
// created once when many processes open a new database at once.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "detector/postgres_store.hpp"
#include "detector/store.hpp"
#include "support/store_backend.hpp"
#include "support/test_support.hpp"

namespace tidewire {
namespace {

using testing::ScopedSystem;

TEST(PostgresStoreName, ShowsHostPortAndDatabaseNeverTheUserOrPassword) {
  // Names are read by libpq itself.
  if (dlopen("libpq.so.5", RTLD_NOW | RTLD_NOLOAD) == nullptr &&
      dlopen("libpq.so.5", RTLD_NOW) == nullptr) {
    GTEST_SKIP() << "libpq is not installed (scripts/deps installs it)";
  }
  ScopedSystem sys;
  for (const char* name : {"PGHOST", "PGPORT", "PGDATABASE", "PGUSER"}) sys.setEnv(name, "");
  sys.setEnv("USER", "ana");
  struct Case {
    const char* uri;
    const char* shown;
  };
  const Case cases[] = {
      {"postgresql://tw:s3cret@db.internal:6543/newsroom",
       "postgresql://db.internal:6543/newsroom"},
      {"postgres://tw:s3cret@db.internal/newsroom?sslmode=require",
       "postgresql://db.internal:5432/newsroom"},
      {"postgresql://tw@[::1]:5433/x", "postgresql://[::1]:5433/x"},
      {"postgresql:///newsroom?host=/run/pg&port=7000&password=s3cret",
       "postgresql:///run/pg:7000/newsroom"},
      {"postgresql://", "postgresql://localhost:5432/ana"},
  };
  for (const Case& c : cases) EXPECT_EQ(postgresDisplayName(c.uri), c.shown) << c.uri;

  sys.setEnv("PGHOST", "pg.env");
  sys.setEnv("PGDATABASE", "envdb");
  EXPECT_EQ(postgresDisplayName("postgresql://tw:s3cret@/"), "postgresql://pg.env:5432/envdb");
  sys.setEnv("TIDEWIRE_STORE", "postgresql://tw:s3cret@db.internal:6543/newsroom");
  EXPECT_EQ(storeDisplayName(""), "postgresql://db.internal:6543/newsroom");
  EXPECT_EQ(storeDisplayName("/data/monitor.db"), "/data/monitor.db") << "the option wins";
}

TEST(PostgresStoreSchema, ManyProcessesOpeningANewDatabaseCreateItOnce) {
  TIDEWIRE_SHARED_POSTGRES_OR_SKIP(server);
  const std::string database = testing::testDatabaseName();
  const std::string uri = server->createDatabase(database);
  std::vector<pid_t> openers;
  for (int p = 0; p < 8; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) _exit(Store::open(uri).has_value() ? 0 : 1);
    openers.push_back(pid);
  }
  for (pid_t pid : openers) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "an opener failed";
  }
  EXPECT_EQ(server->rows(database, "SELECT version FROM tidewire_schema"),
            std::vector<std::string>{"1"});
  EXPECT_EQ(server->rows(database, "SELECT count(*) FROM pg_tables WHERE schemaname = 'public'"),
            std::vector<std::string>{"7"});
}

}  // namespace
}  // namespace tidewire
