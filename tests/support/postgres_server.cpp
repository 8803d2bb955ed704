#include "support/postgres_server.hpp"

#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace tidewire::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kStartAttempts = 5;
// Long enough for a loaded two-core machine, short enough to fail a stuck run.
constexpr const char* kPgCtlSeconds = "30";
// A socket path ("<dir>/.s.PGSQL.<port>") must fit in sockaddr_un.
constexpr size_t kMaxDirectoryLength = 80;

// Settings of a throwaway server: loopback only, durability off, small memory.
constexpr const char* kServerSettings =
    "listen_addresses = '127.0.0.1'\n"
    "max_connections = 60\n"
    "shared_buffers = 16MB\n"
    "fsync = off\n"
    "synchronous_commit = off\n"
    "full_page_writes = off\n";

// psql reads no psqlrc, never prompts, prints bare rows as "a|b|c" and stops
// at the first error.
constexpr const char* kPsqlFlags[] = {
    "-X", "-w", "-q", "-At", "-F|", "-Pnull=NULL", "-vON_ERROR_STOP=1"};

// Waits on standard input (the pipe) until the test program's end closes it,
// then stops the server at once and removes its directory, and nothing else.
// Terminal signals are ignored: only the pipe ends its wait. A pg_ctl start
// cut short by the end of the test program may still bring a server up, so
// a missing pid file gets a moment to appear. A normal end removes the
// directory first, and the guardian has nothing left to do.
constexpr const char* kGuardianScript =
    "trap '' INT TERM HUP QUIT\n"
    "cat >/dev/null\n"
    "[ -d \"$1\" ] || exit 0\n"
    "for wait in 1 2 3 4 5 6 7 8 9 10; do\n"
    "  [ -f \"$1/data/postmaster.pid\" ] && break\n"
    "  sleep 0.1\n"
    "done\n"
    "if [ -f \"$1/data/postmaster.pid\" ]; then\n"
    "  \"$2\" stop -D \"$1/data\" -m immediate -w -t 10 >/dev/null 2>&1\n"
    "fi\n"
    "rm -rf -- \"$1\"\n";

// Whom a child process runs as.
struct Identity {
  bool switchUser = false;
  uid_t uid = 0;
  gid_t gid = 0;
};

// A child process to start: its program and arguments, exact environment,
// standard streams (-1 for /dev/null) and working directory.
struct Launch {
  std::vector<std::string> argv;
  std::vector<std::string> env;
  int in = -1;
  int out = -1;
  int err = -1;
  std::string cwd = "/";
  Identity as;
  bool newSession = false;
  bool dieWithParent = true;
};

std::vector<char*> pointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

void closeInheritedDescriptors() {
  if (close_range(3, ~0U, 0) == 0) return;
  for (int fd = 3; fd < 4096; ++fd) close(fd);
}

// Makes fd the standard stream target; fd was moved above the standard ones.
void becomeStream(int fd, int target) {
  if (dup2(fd, target) < 0) _exit(126);
}

// Runs in the forked child: only system calls until exec.
[[noreturn]] void execChild(const Launch& launch, int devNull, pid_t parent, char* const* argv,
                            char* const* envp) {
  if (launch.newSession) setsid();
  int streams[3] = {launch.in, launch.out, launch.err};
  int moved[3];
  for (int i = 0; i < 3; ++i) {
    moved[i] = fcntl(streams[i] < 0 ? devNull : streams[i], F_DUPFD, 10);
    if (moved[i] < 0) _exit(126);
  }
  for (int i = 0; i < 3; ++i) becomeStream(moved[i], i);
  closeInheritedDescriptors();
  if (launch.as.switchUser) {
    if (setgroups(1, &launch.as.gid) != 0 || setgid(launch.as.gid) != 0 ||
        setuid(launch.as.uid) != 0) {
      _exit(126);
    }
  }
  // Set after the user change, which clears it.
  if (launch.dieWithParent) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(125);
  }
  if (chdir(launch.cwd.c_str()) != 0) _exit(126);
  execve(argv[0], argv, envp);
  _exit(127);
}

// Starts the child; its pid, or -1.
pid_t spawn(const Launch& launch) {
  std::vector<std::string> argv = launch.argv;
  std::vector<std::string> env = launch.env;
  std::vector<char*> cargv = pointersTo(argv);
  std::vector<char*> cenv = pointersTo(env);
  int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devNull < 0) return -1;
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) execChild(launch, devNull, parent, cargv.data(), cenv.data());
  close(devNull);
  return pid;
}

// The exit status of a child, or -1 when a signal ended it.
int waitFor(pid_t pid) {
  if (pid < 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// An anonymous in-memory file that a child writes its output to.
struct Capture {
  int fd = memfd_create("tidewire-pg-output", MFD_CLOEXEC);
  Capture() = default;
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  ~Capture() {
    if (fd >= 0) close(fd);
  }
  std::string text() const {
    std::string all;
    char buffer[4096];
    ssize_t n;
    off_t offset = 0;
    while ((n = pread(fd, buffer, sizeof buffer, offset)) > 0) {
      all.append(buffer, static_cast<size_t>(n));
      offset += n;
    }
    return all;
  }
};

// The environment of every server program: nothing of the test's own, so
// neither its PG* variables nor its home reach them.
std::vector<std::string> serverEnvironment(const std::string& home) {
  return {"PATH=/usr/bin:/bin", "LC_ALL=C", "TZ=UTC", "HOME=" + home};
}

int versionOf(const fs::path& versionDir) {
  const std::string name = versionDir.filename().string();
  auto digit = [](unsigned char c) { return std::isdigit(c) != 0; };
  if (name.empty() || !std::all_of(name.begin(), name.end(), digit)) return -1;
  return std::atoi(name.c_str());
}

bool executable(const std::string& path) {
  return access(path.c_str(), X_OK) == 0;
}

bool hasServerPrograms(const PostgresPrograms& programs) {
  return executable(programs.initdb()) && executable(programs.pgCtl()) &&
         executable(programs.psql()) && executable(programs.bin + "/postgres");
}

int freeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

std::string randomPassword() {
  std::ifstream random("/dev/urandom", std::ios::binary);
  unsigned char bytes[16] = {};
  random.read(reinterpret_cast<char*>(bytes), sizeof bytes);
  static const char kHex[] = "0123456789abcdef";
  std::string password;
  for (unsigned char byte : bytes) {
    password += kHex[byte >> 4];
    password += kHex[byte & 15];
  }
  return password;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// The last lines of a log, for failure messages.
std::string tail(const std::string& text, size_t lines = 30) {
  size_t start = text.size();
  for (size_t seen = 0; start > 0 && seen <= lines; --start) {
    if (text[start - 1] == '\n') ++seen;
  }
  return text.substr(start);
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool plainName(const std::string& name) {
  return !name.empty() && name.size() < 60 && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// Where the temporary directory goes: /tmp for root, whose TMPDIR may lie
// where the postgres user cannot reach, and also when TMPDIR is too long
// for a socket path.
std::string temporaryBase(bool switchUser) {
  if (switchUser) return "/tmp";
  std::error_code error;
  std::string base = fs::temp_directory_path(error).string();
  if (error || base.size() + 24 > kMaxDirectoryLength) return "/tmp";
  return base;
}

}  // namespace

bool findPostgresPrograms(PostgresPrograms* programs, std::string* whyNot) {
  int best = -1;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", error)) {
    PostgresPrograms candidate{(entry.path() / "bin").string()};
    int version = versionOf(entry.path());
    if (version > best && hasServerPrograms(candidate)) {
      best = version;
      *programs = candidate;
    }
  }
  if (best >= 0) return true;
  *whyNot =
      "PostgreSQL's server programs are not installed (no initdb, pg_ctl, postgres and psql "
      "under /usr/lib/postgresql/<version>/bin): scripts/deps installs them";
  return false;
}

bool postgresInstalled(std::string* whyNot) {
  PostgresPrograms programs;
  return findPostgresPrograms(&programs, whyNot);
}

bool postgresRequired() {
  const char* value = std::getenv("TIDEWIRE_REQUIRE_POSTGRES");
  return value != nullptr && std::string(value) == "1";
}

PostgresServer* PostgresServer::shared(std::string* whyNot) {
  struct Started {
    std::unique_ptr<PostgresServer> server;
    std::string whyNot;
  };
  static Started started = [] {
    Started result;
    result.server = startNew(&result.whyNot);
    return result;
  }();
  if (started.server == nullptr) {
    *whyNot = started.whyNot;
    return nullptr;
  }
  // A test that stopped the server and failed before starting it again
  // leaves it stopped; the next test gets it running.
  if (!started.server->running() && !started.server->startServer(whyNot)) return nullptr;
  return started.server.get();
}

std::unique_ptr<PostgresServer> PostgresServer::startNew(std::string* whyNot) {
  std::unique_ptr<PostgresServer> server(new PostgresServer());
  if (!server->create(whyNot)) return nullptr;
  return server;
}

bool PostgresServer::create(std::string* whyNot) {
  owner_ = getpid();
  if (!findPostgresPrograms(&programs_, whyNot)) return false;
  if (geteuid() == 0) {
    const passwd* postgres = getpwnam("postgres");
    if (postgres == nullptr) {
      *whyNot =
          "running as root, but there is no postgres user to run the server as "
          "(Debian's postgresql package makes it: scripts/deps installs it)";
      return false;
    }
    switchUser_ = true;
    runUid_ = postgres->pw_uid;
    runGid_ = postgres->pw_gid;
  } else {
    runUid_ = geteuid();
    runGid_ = getegid();
  }
  if (!makeDirectory(whyNot)) return false;
  return startGuardian(whyNot) && initialize(whyNot) && startOnFreePort(whyNot);
}

bool PostgresServer::makeDirectory(std::string* whyNot) {
  std::string pattern = temporaryBase(switchUser_) + "/tidewire-pg-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    *whyNot = "cannot make a temporary directory for PostgreSQL: " + pattern;
    return false;
  }
  dir_ = pattern;
  if (chmod(dir_.c_str(), 0700) != 0 ||
      (switchUser_ && chown(dir_.c_str(), runUid_, runGid_) != 0)) {
    *whyNot = "cannot hand " + dir_ + " to the postgres user";
    return false;
  }
  return true;
}

bool PostgresServer::startGuardian(std::string* whyNot) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    *whyNot = "cannot make the guardian's pipe";
    return false;
  }
  Launch launch;
  launch.argv = {"/bin/sh", "-c", kGuardianScript, "tidewire-pg-guardian", dir_, programs_.pgCtl()};
  launch.env = serverEnvironment(dir_);
  launch.in = ends[0];
  launch.cwd = dir_;
  launch.as = Identity{switchUser_, runUid_, runGid_};
  launch.newSession = true;
  launch.dieWithParent = false;
  guardian_ = spawn(launch);
  close(ends[0]);
  if (guardian_ < 0) {
    close(ends[1]);
    *whyNot = "cannot start the guardian of the PostgreSQL server";
    return false;
  }
  guardianPipe_ = ends[1];
  return true;
}

int PostgresServer::runLogged(const std::vector<std::string>& argv) const {
  int log = open(setupLog().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  Launch launch;
  launch.argv = argv;
  launch.env = serverEnvironment(dir_);
  launch.out = log;
  launch.err = log;
  launch.cwd = dir_;
  launch.as = Identity{switchUser_, runUid_, runGid_};
  int status = waitFor(spawn(launch));
  if (log >= 0) close(log);
  return status;
}

bool PostgresServer::initialize(std::string* whyNot) {
  password_ = randomPassword();
  const std::string pwfile = dir_ + "/password";
  {
    std::ofstream out(pwfile, std::ios::binary);
    out << password_ << "\n";
  }
  if (switchUser_ && chown(pwfile.c_str(), runUid_, runGid_) != 0) {
    *whyNot = "cannot hand the password file to the postgres user";
    return false;
  }
  int status = runLogged({programs_.initdb(), "-D", dataDir(), "-U", user_, "--pwfile=" + pwfile,
                          "--auth-host=scram-sha-256", "--auth-local=trust", "-E", "UTF8",
                          "--locale=C", "--no-sync", "--no-instructions"});
  fs::remove(pwfile);
  if (status != 0) {
    *whyNot = "initdb failed; its output:\n" + tail(readFile(setupLog()));
    return false;
  }
  std::ofstream conf(dataDir() + "/postgresql.conf", std::ios::app);
  conf << "\n# tidewire tests: a throwaway server\n"
       << kServerSettings << "unix_socket_directories = '" << dir_ << "'\n";
  conf.flush();
  if (!conf.good()) *whyNot = "cannot write " + dataDir() + "/postgresql.conf";
  return conf.good();
}

bool PostgresServer::startOnFreePort(std::string* whyNot) {
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    port_ = freeLoopbackPort();
    if (startServer(whyNot)) return true;
    // Another process may have taken the port between our look and the start.
    if (whyNot->find("Address already in use") == std::string::npos) return false;
  }
  return false;
}

bool PostgresServer::startServer(std::string* whyNot) {
  const std::string serverLog = dir_ + "/server.log";
  size_t setupBefore = readFile(setupLog()).size();
  size_t serverBefore = readFile(serverLog).size();
  int status = runLogged({programs_.pgCtl(), "start", "-D", dataDir(), "-l", serverLog, "-w", "-t",
                          kPgCtlSeconds, "-s", "-o", "-p " + std::to_string(port_)});
  running_ = status == 0;
  if (!running_) {
    *whyNot = "pg_ctl start failed on port " + std::to_string(port_) + "; its output:\n" +
              tail(readFile(setupLog()).substr(setupBefore)) + "the server's log:\n" +
              tail(readFile(serverLog).substr(serverBefore));
  }
  return running_;
}

PostgresServer::~PostgresServer() {
  // A forked copy of the test program (one that exits without exec) leaves
  // its parent's server alone.
  if (getpid() != owner_) return;
  if (running_) stopServer();
  if (!dir_.empty()) {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  if (guardianPipe_ >= 0) {
    close(guardianPipe_);
    waitFor(guardian_);
  }
}

std::string PostgresServer::uri(const std::string& database) const {
  return "postgresql://" + user_ + ":" + password_ + "@127.0.0.1:" + std::to_string(port_) + "/" +
         database;
}

std::string PostgresServer::createDatabase(const std::string& name) {
  if (!plainName(name)) {
    ADD_FAILURE() << "not a plain database name: " << name;
    return "";
  }
  for (const std::string& sql : {"DROP DATABASE IF EXISTS " + name + " WITH (FORCE)",
                                 "CREATE DATABASE " + name + " TEMPLATE template0"}) {
    PsqlResult result = psql("postgres", password_, sql);
    if (result.status != 0) {
      ADD_FAILURE() << sql << " failed: " << result.err;
      return "";
    }
  }
  return uri(name);
}

std::vector<std::string> PostgresServer::rows(const std::string& database, const std::string& sql) {
  PsqlResult result = psql(database, password_, sql);
  if (result.status != 0) {
    ADD_FAILURE() << "psql failed (status " << result.status << ") on " << sql << ": "
                  << result.err;
    return {};
  }
  return splitLines(result.out);
}

PsqlResult PostgresServer::psql(const std::string& database, const std::string& password,
                                const std::string& sql) const {
  Capture out;
  Capture err;
  Launch launch;
  launch.argv = {programs_.psql()};
  launch.argv.insert(launch.argv.end(), std::begin(kPsqlFlags), std::end(kPsqlFlags));
  launch.argv.insert(launch.argv.end(), {"-h", "127.0.0.1", "-p", std::to_string(port_), "-U",
                                         user_, "-d", database, "-c", sql});
  launch.env = serverEnvironment(dir_);
  launch.env.push_back("PGPASSWORD=" + password);
  launch.env.push_back("PGCONNECT_TIMEOUT=10");
  launch.out = out.fd;
  launch.err = err.fd;
  launch.cwd = dir_;
  launch.as = Identity{switchUser_, runUid_, runGid_};
  PsqlResult result;
  if (out.fd < 0 || err.fd < 0) return result;
  result.status = waitFor(spawn(launch));
  result.out = out.text();
  result.err = err.text();
  return result;
}

int PostgresServer::stopServer() {
  running_ = false;
  return runLogged(
      {programs_.pgCtl(), "stop", "-D", dataDir(), "-m", "fast", "-w", "-t", kPgCtlSeconds, "-s"});
}

void PostgresServer::stop() {
  int status = stopServer();
  EXPECT_EQ(status, 0) << "pg_ctl stop failed; its output:\n" << tail(readFile(setupLog()));
}

void PostgresServer::start() {
  std::string whyNot;
  EXPECT_TRUE(startServer(&whyNot)) << whyNot;
}

}  // namespace tidewire::testing
