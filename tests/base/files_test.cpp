/*
 * Tests the bounded file reader and the atomic writer. readFile must refuse anything past
 * TIDEWIRE_MAX_BODY_BYTES, including endless devices and pipes, and writeFileAtomic must leave the
 * old content intact when a writer is killed, clean up dead writers' temporaries, survive
 * concurrent writers and apply the requested mode. Named and unnamed temporaries are both
 * exercised through forceNamedTemporaryFilesForTesting, which is reset before each check.
 */
#include "base/sys/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.hpp"

namespace tidewire {
namespace {

using testing::ScopedSystem;
using testing::TempDir;

// Sorted entries without "." and "..", or empty when the directory cannot be opened.
std::vector<std::string> listDir(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// Masks with 07777, so setuid, setgid and sticky bits would also break an exact 0644 or 0600
// match.
unsigned modeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Exactly 1000 bytes pass and 1001 fail; /dev/zero and a fifo fed without end must fail the same
// way, so the limit has to hold for input of any length.
TEST(ReadFile, EveryKindOfInputIsBounded) {
  ScopedSystem sys;
  TempDir dir;
  sys.setEnv(kMaxBodyBytesVariable, "1000");
  const std::string fifo = dir.file("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The child writes until its write fails; with SIGPIPE at its default it dies once the reader
  // closes the pipe.
  pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    // Endless data into the pipe until the reader goes away.
    ::signal(SIGPIPE, SIG_DFL);
    int fd = ::open(fifo.c_str(), O_WRONLY);
    std::string chunk(4096, 'p');
    while (fd >= 0 && ::write(fd, chunk.data(), chunk.size()) > 0) {
    }
    _exit(0);
  }
  struct Case {
    std::string path;
    bool ok;
  };
  const Case cases[] = {
      {dir.write("at-limit.xml", std::string(1000, 'x')), true},
      {dir.write("past-limit.xml", std::string(1001, 'x')), false},
      {"/dev/zero", false},
      {fifo, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto got = readFile(c.path);
    ASSERT_EQ(got.has_value(), c.ok) << (got ? "" : got.error().message);
    if (!c.ok) {
      EXPECT_EQ(got.error().message, "read " + c.path +
                                         ": file exceeds 1000 bytes (raise "
                                         "TIDEWIRE_MAX_BODY_BYTES to allow more)");
    }
  }
  // The writer may still be blocked or writing, so it is killed and reaped here.
  int status = 0;
  ::kill(writer, SIGKILL);
  ::waitpid(writer, &status, 0);

  sys.setEnv(kMaxBodyBytesVariable, "not a number");
  EXPECT_EQ(maxInputBytes(), kDefaultMaxBodyBytes);
  sys.unsetEnv(kMaxBodyBytesVariable);
  // With the variable unset, the limit is 64 MiB.
  EXPECT_EQ(maxInputBytes(), size_t{64} << 20);
}

// Forks a writer of path that is killed after writing its data and before
// putting it in place.
void killedWriter(const std::string& path, bool named) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Chooses the named-temporary path in the child alone; the parent's setting is untouched.
    forceNamedTemporaryFilesForTesting(named);
    setBeforePublishHookForTesting([] { ::raise(SIGKILL); });
    (void)writeFileAtomic(path, "half-done", 0644);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

// An unnamed temporary leaves nothing behind; a named one may remain until the next write of the
// same path removes it.
TEST(WriteFileAtomic, AKilledWriterLeavesNoTemporaryFile) {
  for (bool named : {false, true}) {
    SCOPED_TRACE(named ? "named temporary" : "unnamed temporary");
    TempDir dir;
    const std::string path = dir.file("out.json");
    ASSERT_TRUE(writeFileAtomic(path, "old", 0644));
    killedWriter(path, named);
    EXPECT_EQ(testing::slurp(path), "old");
    if (!named) {
      EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"out.json"});
    }

    // The next write of the same path clears what a dead writer left.
    ASSERT_TRUE(writeFileAtomic(path, "new", 0644));
    EXPECT_EQ(testing::slurp(path), "new");
    EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"out.json"});
  }
}

// Only ".<name>.tmp-<pid>-<n>" with both numbers present counts; a missing dot, a missing number
// or another base name does not.
TEST(WriteFileAtomic, TemporaryNamesAndWhichOnesAreAbandoned) {
  struct Case {
    std::string name;
    bool temporary;  // of "out.json"
  };
  const Case cases[] = {
      {".out.json.tmp-123-456", true},   {".out.json.tmp-99999999-1", true},
      {"out.json.tmp-123-456", false},   {".out.json.tmp-123", false},
      {".out.json.tmp--456", false},     {".other.json.tmp-123-456", false},
      {".out.jsonx.tmp-123-456", false}, {".out.json.bak", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(isTemporaryFileOf(c.name, "out.json"), c.temporary) << c.name;

  // 99999999 is above any process id the kernel hands out: a dead writer.
  TempDir dir;
  // Carries this test's own process id, so it counts as a live writer and must be kept.
  std::string live = ".out.json.tmp-" + std::to_string(::getpid()) + "-1";
  for (const std::string& name :
       {std::string(".out.json.tmp-99999999-1"), live, std::string(".other.json.tmp-99999999-1"),
        std::string("out.json")}) {
    dir.write(name, "x");
  }
  removeAbandonedTemporaries(dir.file("out.json"));
  std::vector<std::string> kept = {live, ".other.json.tmp-99999999-1", "out.json"};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(listDir(dir.path()), kept);
}

// Eight threads write their own file and one shared file fifty times each; afterwards only the
// final files may remain, and each holds a complete last write.
TEST(WriteFileAtomic, WritersOnSeveralThreads) {
  for (bool named : {false, true}) {
    SCOPED_TRACE(named ? "named temporaries" : "unnamed temporaries");
    forceNamedTemporaryFilesForTesting(named);
    TempDir dir;
    std::vector<std::thread> writers;
    for (int t = 0; t < 8; ++t) {
      writers.emplace_back([&dir, t] {
        for (int i = 0; i < 50; ++i) {
          std::string text = std::to_string(t) + ":" + std::to_string(i);
          EXPECT_TRUE(writeFileAtomic(dir.file("own-" + std::to_string(t)), text, 0644));
          EXPECT_TRUE(writeFileAtomic(dir.file("shared"), text, 0644));
        }
      });
    }
    for (std::thread& writer : writers) writer.join();
    forceNamedTemporaryFilesForTesting(false);
    std::vector<std::string> expected = {"shared"};
    for (int t = 0; t < 8; ++t) {
      EXPECT_EQ(testing::slurp(dir.file("own-" + std::to_string(t))), std::to_string(t) + ":49");
      expected.push_back("own-" + std::to_string(t));
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listDir(dir.path()), expected);
    std::string shared = testing::slurp(dir.file("shared"));
    // Thread numbers have one digit, so a complete last write to the shared file is four bytes
    // ending ":49".
    EXPECT_TRUE(shared.size() == 4 && shared.substr(1) == ":49") << shared;
  }
}

TEST(WriteFileAtomic, ErrorsNameThePathGiven) {
  TempDir dir;
  for (bool named : {false, true}) {
    forceNamedTemporaryFilesForTesting(named);
    const std::string path = dir.file("missing/out.json");
    auto written = writeFileAtomic(path, "x", 0644);
    forceNamedTemporaryFilesForTesting(false);
    ASSERT_FALSE(written);
    // The message names the requested path, not the temporary one, in both modes.
    EXPECT_EQ(written.error().message, "open " + path + ": No such file or directory");
  }
}

// A umask of 077 would strip group and other bits, yet the files must still come out exactly 0644
// and 0600.
TEST(WriteFileAtomic, FilesGetTheirModeWhateverTheUmask) {
  TempDir dir;
  mode_t saved = ::umask(077);
  for (bool named : {false, true}) {
    forceNamedTemporaryFilesForTesting(named);
    ASSERT_TRUE(writeFileAtomic(dir.file("out.json"), "{}", 0644));
    ASSERT_TRUE(writeFileAtomic(dir.file("credentials.json"), "{}", 0600));
    EXPECT_EQ(modeOf(dir.file("out.json")), 0644u);
    EXPECT_EQ(modeOf(dir.file("credentials.json")), 0600u);
  }
  forceNamedTemporaryFilesForTesting(false);
  ::umask(saved);
}

}  // namespace
}  // namespace tidewire
