// A few runs of the real program: entry point, streams and exit statuses.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cli_test_support.hpp"
#include "support/build_paths.hpp"

namespace tidewire {
namespace {

// Holds the outcome of one spawned run. status stays -1 when the spawn fails or the child ends
// without a normal exit, for example when it is killed by a signal. out stays empty unless
// runBinary captured standard output itself.
struct ProcessResult {
  int status = -1;
  std::string out;
  std::string err;
};

/// Where the binary's standard output goes.
struct StandardOutput {
  std::string path;  // a file opened for writing; "" to capture it
  // When set, this takes precedence over path, and the result's out is left empty. The caller
  // keeps ownership of the descriptor and must close it.
  int pipeFd = -1;   // when not -1, this descriptor is standard output
};

/// Runs the built binary with args, a clean environment (plus env) and
/// stdout/stderr captured in files unless stdout says otherwise.
ProcessResult runBinary(const std::vector<std::string>& args,
                        const std::vector<std::string>& env = {}, StandardOutput output = {}) {
  // The temporary directory supplies HOME, the store file and the capture files. It is removed
  // when this call returns, which is why both capture files are read before the return.
  testing::TempDir dir;
  const std::string outPath = output.path.empty() ? dir.file("out") : output.path;
  const std::string errPath = dir.file("err");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input comes from /dev/null, so any read by the program sees end of file instead of
  // the test runner's input.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (output.pipeFd >= 0) {
    // This dup2 happens only in the child. The parent's copy of pipeFd stays open until the caller
    // closes it.
    posix_spawn_file_actions_adddup2(&actions, output.pipeFd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
  }
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  // posix_spawn does not search PATH, so programPath must name the binary directly. It is also the
  // program's argv[0].
  std::vector<std::string> argv = {testing::programPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  // These pointers point into the argv strings, so argv must outlive the posix_spawn call below.
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  // The environment is built from nothing. Only HOME, a fixed PATH, a store inside the temporary
  // directory and the caller's extra entries reach the program, so the user's own settings and
  // store stay out.
  std::string home = "HOME=" + dir.path();
  std::string path = "PATH=/usr/bin:/bin";
  std::vector<std::string> store = {"TIDEWIRE_STORE=" + dir.file("store.db")};
  std::vector<char*> envp = {home.data(), path.data(), store[0].data()};
  // The extra entries are copied because posix_spawn needs non-const char pointers, and the
  // strings of a const vector only give const ones.
  std::vector<std::string> extra = env;
  for (auto& e : extra) envp.push_back(e.data());
  envp.push_back(nullptr);

  ProcessResult result;
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(spawned, 0) << "cannot start " << testing::programPath();
  // If the spawn fails, the result has status -1 and both streams empty.
  if (spawned != 0) return result;
  int wait = 0;
  EXPECT_EQ(waitpid(pid, &wait, 0), pid);
  // A child that calls exit(2) gives 2. A child that ends by a signal gives -1.
  result.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
  // Standard output is read back only when it went to this call's own capture file.
  if (output.path.empty() && output.pipeFd < 0) result.out = testing::slurp(outPath);
  result.err = testing::slurp(errPath);
  return result;
}

TEST(Binary, EntryPointStreamsAndStatuses) {
  auto version = runBinary({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "v0.1.5\n");
  EXPECT_EQ(version.err, "");

  auto help = runBinary({"help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, testing::golden("usage.txt"));
  EXPECT_EQ(help.err, "");

  auto unknown = runBinary({"frobnicate"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.err, testing::golden("usage.txt") + "[error] unknown command: frobnicate\n");

  auto badFlag = runBinary({"detector", "recent", "--nope"});
  EXPECT_EQ(badFlag.status, 2);
  // Only the prefix is checked, because the flag listing follows the error line.
  EXPECT_TRUE(badFlag.err.starts_with("flag provided but not defined: -nope\n")) << badFlag.err;
}

TEST(Binary, OutputThatCannotBeWrittenIsAnError) {
  // Writes to /dev/full fail with "No space left on device". The braced {"/dev/full"} sets only
  // path.
  auto full = runBinary({"detector", "run", "--mock", "acme"}, {}, {"/dev/full"});
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err, "[error] cannot write standard output: No space left on device\n");

  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  // With no open read end, writing to the pipe fails with "Broken pipe".
  close(ends[0]);  // nobody reads: a closed pipe
  auto closed = runBinary({"--version"}, {}, {"", ends[1]});
  // The parent closes its write end only after the child has exited, because runBinary waits for
  // the child.
  close(ends[1]);
  EXPECT_EQ(closed.status, 1);
  EXPECT_EQ(closed.err, "[error] cannot write standard output: Broken pipe\n");
}

TEST(Binary, MissingLibcurlIsSaidOnceWithThePackage) {
  const std::vector<std::string> env = {"TIDEWIRE_LIBCURL=/nonexistent/libcurl.so.4",
                                        "TIDEWIRE_IGNORE_DOTENV=1"};
  const std::string warning =
      "[warn] live HTTP is not usable here (cannot load /nonexistent/libcurl.so.4: "
      "/nonexistent/libcurl.so.4: cannot open shared object file: No such file or directory); "
      "install the Debian package libcurl4\n";

  // Even with the library missing and a store that does not exist, diagnose exits 0 and writes
  // only the warning to standard error.
  auto diagnose = runBinary({"detector", "diagnose", "--store", "/nonexistent/s.db"}, env);
  EXPECT_EQ(diagnose.status, 0);
  EXPECT_EQ(diagnose.err, warning);
  // The same command without the library override must print the same output, so the missing
  // library changes nothing but standard error.
  EXPECT_EQ(diagnose.out, runBinary({"detector", "diagnose", "--store", "/nonexistent/s.db"}).out)
      << "same document";

  // The live fetch fails against port 9 on the local host, yet the run still exits 0 and reports
  // the per-feed failure on standard error.
  auto live = runBinary({"detector", "run", "--feed-url", "http://127.0.0.1:9/feed.xml"}, env);
  EXPECT_EQ(live.status, 0);
  EXPECT_TRUE(live.err.starts_with(warning)) << live.err;
  // Searching from position 1 finds any second copy after the one at the start, so success means
  // the warning appears once.
  EXPECT_EQ(live.err.find(warning, 1), std::string::npos) << "said once";
  EXPECT_NE(live.err.find("failed for \"major_news_feed\": "), std::string::npos) << live.err;

  // A mock run makes no HTTP requests, so it writes no warning at all.
  auto mock = runBinary({"detector", "run", "--mock", "acme"}, env);
  EXPECT_EQ(mock.err, "");
}

}  // namespace
}  // namespace tidewire
