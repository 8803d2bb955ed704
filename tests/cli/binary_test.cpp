// A few runs of the real program: entry point, streams and exit statuses.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cli_test_support.hpp"

namespace tidewire {
namespace {

struct ProcessResult {
  int status = -1;
  std::string out;
  std::string err;
};

/// Runs the built binary with args, a clean environment and stdout/stderr
/// captured in files.
ProcessResult runBinary(const std::vector<std::string>& args) {
  testing::TempDir dir;
  const std::string outPath = dir.file("out");
  const std::string errPath = dir.file("err");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  std::vector<std::string> argv = {TIDEWIRE_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  std::string home = "HOME=" + dir.path();
  std::string path = "PATH=/usr/bin:/bin";
  std::vector<char*> envp = {home.data(), path.data(), nullptr};

  ProcessResult result;
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(spawned, 0) << "cannot start " << TIDEWIRE_BINARY;
  if (spawned != 0) return result;
  int wait = 0;
  EXPECT_EQ(waitpid(pid, &wait, 0), pid);
  result.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
  result.out = testing::slurp(outPath);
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
  EXPECT_TRUE(badFlag.err.starts_with("flag provided but not defined: -nope\n")) << badFlag.err;
}

}  // namespace
}  // namespace tidewire
