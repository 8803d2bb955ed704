// A PostgreSQL server of the test program's own, for tests of the shared
// store against the real thing: initdb into a temporary directory with
// password authentication (scram-sha-256) over TCP, started by pg_ctl on a
// free loopback port with its socket in that directory, and stopped and
// removed in every outcome. A guardian process, forked at start, waits on a
// pipe that only the test program holds open and stops the server and removes
// the directory once that pipe closes, so a crashed or killed test program
// leaves no server behind either.
//
// The programs come from the highest /usr/lib/postgresql/<version>/bin
// (Debian's `postgresql`, installed by scripts/deps); the system's own
// cluster is never used. Running as root, the programs run as Debian's
// unprivileged `postgres` user, since initdb refuses root.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace tidewire::testing {

/// Where the PostgreSQL server programs live, as found on this machine.
struct PostgresPrograms {
  std::string bin;  // e.g. "/usr/lib/postgresql/15/bin"
  std::string initdb() const { return bin + "/initdb"; }
  std::string pgCtl() const { return bin + "/pg_ctl"; }
  std::string psql() const { return bin + "/psql"; }
};

/// The programs of the highest installed version, or false with the reason
/// (naming scripts/deps) in *whyNot.
bool findPostgresPrograms(PostgresPrograms* programs, std::string* whyNot);
/// Whether the server programs are installed, with the reason when not.
bool postgresInstalled(std::string* whyNot);

/// True when the environment sets TIDEWIRE_REQUIRE_POSTGRES=1: a missing
/// server is then a failure, never a skip (scripts/test and CI set it).
bool postgresRequired();

/// What one run of psql left behind.
struct PsqlResult {
  int status = -1;  // exit status, -1 when it did not run or a signal ended it
  std::string out;
  std::string err;
};

/// One throwaway server: its own temporary directory, port, superuser and
/// password. The guardian's pipe is close-on-exec, so programs the tests
/// start never hold it; a copy forked without exec holds it until it ends.
class PostgresServer {
 public:
  /// The test program's server, started on first use and shared by its
  /// tests (started again if a test left it stopped); nullptr when it cannot
  /// run here, with the reason in *whyNot (with the logs when an installed
  /// PostgreSQL fails to start).
  static PostgresServer* shared(std::string* whyNot);
  /// A server of the caller's own, stopped and removed when destroyed;
  /// nullptr with the reason in *whyNot when it cannot start.
  static std::unique_ptr<PostgresServer> startNew(std::string* whyNot);

  ~PostgresServer();
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  /// Creates a fresh empty database (dropping one of that name first) and
  /// returns its URI, "postgresql://<user>:<password>@127.0.0.1:<port>/<name>".
  /// REQUIRES: name of lower-case ASCII letters, digits and '_' (else the test fails).
  std::string createDatabase(const std::string& name);
  /// The URI of a database on this server.
  std::string uri(const std::string& database) const;
  /// The rows of a query on that database as "a|b|c" texts (NULL for null
  /// cells), read with the server's own psql over TCP; a failing query fails
  /// the test and returns no rows. A cell holding a newline spans two texts.
  std::vector<std::string> rows(const std::string& database, const std::string& sql);
  /// Runs sql with psql over TCP as our superuser with the given password.
  PsqlResult psql(const std::string& database, const std::string& password,
                  const std::string& sql) const;

  int port() const { return port_; }
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  /// The temporary directory holding the data, the socket and the logs.
  const std::string& directory() const { return dir_; }

  /// Stops the server (fast shutdown) and starts it again on the same port
  /// and data, for tests of a server that goes away mid-run; a start that
  /// fails fails the test with the server's log.
  void stop();
  void start();
  bool running() const { return running_; }

 private:
  PostgresServer() = default;
  bool create(std::string* whyNot);
  bool makeDirectory(std::string* whyNot);
  bool startGuardian(std::string* whyNot);
  bool initialize(std::string* whyNot);
  bool startOnFreePort(std::string* whyNot);
  bool startServer(std::string* whyNot);
  /// pg_ctl stop with a fast shutdown; its exit status.
  int stopServer();
  /// Runs a server program (as the server's user) with output to the setup log.
  int runLogged(const std::vector<std::string>& argv) const;
  std::string setupLog() const { return dir_ + "/setup.log"; }
  std::string dataDir() const { return dir_ + "/data"; }

  PostgresPrograms programs_;
  std::string dir_;
  std::string user_ = "tidewire";
  std::string password_;
  int port_ = 0;
  bool running_ = false;
  uid_t runUid_ = 0;  // whom the server programs run as
  gid_t runGid_ = 0;
  bool switchUser_ = false;
  pid_t owner_ = -1;  // only the process that started the server stops it
  pid_t guardian_ = -1;
  int guardianPipe_ = -1;  // write end; the guardian acts when it closes
};

}  // namespace tidewire::testing

/// In a test body or SetUp: ends the test when PostgreSQL's programs are
/// missing: skipped with the reason (naming scripts/deps), or failed when
/// TIDEWIRE_REQUIRE_POSTGRES=1.
#define TIDEWIRE_SKIP_WITHOUT_POSTGRES()                                     \
  do {                                                                       \
    std::string tidewireWhyNot;                                              \
    if (!::tidewire::testing::postgresInstalled(&tidewireWhyNot)) {          \
      if (::tidewire::testing::postgresRequired()) FAIL() << tidewireWhyNot; \
      GTEST_SKIP() << tidewireWhyNot;                                        \
    }                                                                        \
  } while (0)

/// In a test body or SetUp: declares `var`, the shared server, or ends the
/// test as TIDEWIRE_SKIP_WITHOUT_POSTGRES does; an installed server that
/// cannot start fails the test with its log.
#define TIDEWIRE_SHARED_POSTGRES_OR_SKIP(var)                           \
  TIDEWIRE_SKIP_WITHOUT_POSTGRES();                                     \
  ::tidewire::testing::PostgresServer* var = nullptr;                   \
  do {                                                                  \
    std::string tidewireWhyNot;                                         \
    var = ::tidewire::testing::PostgresServer::shared(&tidewireWhyNot); \
    if (var == nullptr) FAIL() << tidewireWhyNot;                       \
  } while (0)
