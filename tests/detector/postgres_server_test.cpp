// The test program's own PostgreSQL server, which the shared store's tests
// run against: it starts and answers, demands the password over TCP, keeps
// its data across a stop and start, and leaves nothing behind when the test
// program is killed.
#include "support/postgres_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tidewire {
namespace {

using ::testing::HasSubstr;
using testing::PostgresServer;
using testing::PsqlResult;
using Rows = std::vector<std::string>;

bool accepting(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

TEST(PostgresServerTest, CreatedDatabaseAnswersRowsOnAPrivateLoopbackServer) {
  TIDEWIRE_SHARED_POSTGRES_OR_SKIP(server);
  const std::string db = "fixture_rows";
  EXPECT_EQ(server->createDatabase(db),
            "postgresql://" + server->user() + ":" + server->password() +
                "@127.0.0.1:" + std::to_string(server->port()) + "/" + db);
  EXPECT_EQ(server->rows(db, "CREATE TABLE t (id int PRIMARY KEY, name text, note text)"), Rows{});
  server->rows(db, "INSERT INTO t VALUES (2, 'b', 'x y'), (1, 'a', NULL)");
  EXPECT_EQ(server->rows(db, "SELECT id, name, note FROM t ORDER BY id"),
            (Rows{"1|a|NULL", "2|b|x y"}));
  EXPECT_EQ(server->rows(db, "SELECT count(*) FROM t WHERE id > 5"), Rows{"0"});

  // Created again, the database is fresh and empty.
  server->createDatabase(db);
  EXPECT_EQ(server->rows(db, "SELECT count(*) FROM pg_tables WHERE schemaname = 'public'"),
            Rows{"0"});

  // A failing query fails the test that made it.
  static PostgresServer* failing;
  failing = server;
  EXPECT_NONFATAL_FAILURE(failing->rows("fixture_rows", "SELECT * FROM missing_table"),
                          "missing_table");

  // Loopback only, socket and data in a private directory of the server's user.
  EXPECT_EQ(server->rows(db, "SHOW listen_addresses"), Rows{"127.0.0.1"});
  EXPECT_EQ(server->rows(db, "SHOW unix_socket_directories"), Rows{server->directory()});
  EXPECT_TRUE(
      std::filesystem::exists(server->directory() + "/.s.PGSQL." + std::to_string(server->port())));
  struct stat info {};
  ASSERT_EQ(stat(server->directory().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  const passwd* postgres = getpwnam("postgres");
  uid_t expectedOwner = geteuid() == 0 && postgres != nullptr ? postgres->pw_uid : geteuid();
  EXPECT_EQ(info.st_uid, expectedOwner);
}

TEST(PostgresServerTest, TcpConnectionsNeedThePassword) {
  TIDEWIRE_SHARED_POSTGRES_OR_SKIP(server);
  struct Case {
    const char* name;
    std::string password;
    bool connects;
  };
  const Case cases[] = {
      {"its password", server->password(), true},
      {"a wrong password", "wrong", false},
      {"no password", "", false},
      {"its password and one more letter", server->password() + "x", false},
      {"its password less the last letter",
       server->password().substr(0, server->password().size() - 1), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PsqlResult result = server->psql("postgres", c.password, "SELECT 'in'");
    if (c.connects) {
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(result.out, "in\n");
    } else {
      EXPECT_NE(result.status, 0);
      EXPECT_EQ(result.out, "");
      EXPECT_THAT(result.err, ::testing::AnyOf(HasSubstr("password authentication failed"),
                                               HasSubstr("no password supplied")));
    }
  }
}

TEST(PostgresServerTest, StopThenStartKeepsPortAndData) {
  TIDEWIRE_SHARED_POSTGRES_OR_SKIP(server);
  const std::string db = "fixture_restart";
  server->createDatabase(db);
  server->rows(db, "CREATE TABLE kept (word text); INSERT INTO kept VALUES ('still here')");
  const int port = server->port();

  server->stop();
  EXPECT_FALSE(server->running());
  EXPECT_FALSE(accepting(port));
  PsqlResult down = server->psql(db, server->password(), "SELECT 1");
  EXPECT_NE(down.status, 0);
  EXPECT_THAT(down.err, HasSubstr("refused"));

  server->start();
  EXPECT_TRUE(server->running());
  EXPECT_EQ(server->port(), port);
  EXPECT_EQ(server->rows(db, "SELECT word FROM kept"), Rows{"still here"});
}

// What the killed child reports once its server is up: its port, directory,
// and the pid of a program it started as a test would start the program
// under test.
struct ChildReport {
  int port = 0;
  std::string directory;
  pid_t program = -1;
};

// Runs in the forked child: starts a server of its own and a long-lived
// program, reports them on fd, then waits to be killed.
[[noreturn]] void serveUntilKilled(int fd) {
  std::string whyNot;
  std::unique_ptr<PostgresServer> server = PostgresServer::startNew(&whyNot);
  pid_t program = -1;
  char sleepPath[] = "/bin/sleep";
  char seconds[] = "30";
  char* argv[] = {sleepPath, seconds, nullptr};
  if (server != nullptr) posix_spawn(&program, argv[0], nullptr, nullptr, argv, environ);
  std::string line = server == nullptr ? "failed " + whyNot
                                       : std::to_string(server->port()) + " " +
                                             std::to_string(program) + " " + server->directory();
  line += "\n";
  if (write(fd, line.data(), line.size()) < 0) _exit(1);
  for (;;) pause();
}

ChildReport readReport(int fd) {
  std::string text;
  char buffer[512];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) {
    text.append(buffer, static_cast<size_t>(n));
    if (text.find('\n') != std::string::npos) break;
  }
  ChildReport report;
  std::istringstream in(text);
  if (!(in >> report.port >> report.program >> report.directory)) {
    ADD_FAILURE() << "the child did not start its server: " << text;
  }
  return report;
}

TEST(PostgresServerTest, KilledTestProgramLeavesNoServerBehind) {
  TIDEWIRE_SKIP_WITHOUT_POSTGRES();
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  const pid_t parent = getpid();
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Not left serving if this test program is killed first.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(1);
    close(ends[0]);
    serveUntilKilled(ends[1]);
  }
  close(ends[1]);
  ChildReport report = readReport(ends[0]);
  close(ends[0]);
  bool served = report.port > 0 && accepting(report.port);

  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  ASSERT_TRUE(served) << "the child's server did not answer on port " << report.port;
  // The program the child started is still alive: the guardian must not wait
  // for it, so it holds no end of the guardian's pipe.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  bool gone = false;
  while (!gone && std::chrono::steady_clock::now() < deadline) {
    gone = !accepting(report.port) && !std::filesystem::exists(report.directory);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (report.program > 0) {
    EXPECT_EQ(kill(report.program, 0), 0) << "the started program ended early";
    kill(report.program, SIGKILL);
  }
  EXPECT_TRUE(gone) << "still there after the test program was killed: port " << report.port
                    << (accepting(report.port) ? " accepting" : " closed") << ", "
                    << report.directory;
}

}  // namespace
}  // namespace tidewire
