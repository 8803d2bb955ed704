#include "base/sys/paths.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "support/test_support.hpp"

namespace tidewire {
namespace {

TEST(Paths, LexicalHelpers) {
  struct Case {
    const char* path;
    const char* clean;
    const char* dir;
    const char* base;
  };
  const Case cases[] = {
      {"", ".", ".", "."},
      {"/", "/", "/", "/"},
      {"a", "a", ".", "a"},
      {"a/b/", "a/b", "a/b", "b"},
      {"//a//b/./c/..", "/a/b", "/a/b/c", ".."},
      {"/../x", "/x", "/", "x"},
      {"../../x", "../../x", "../..", "x"},
      {"a/../..", "..", ".", ".."},
      {"./a/./b", "a/b", "a", "b"},
      {"/a/b///", "/a/b", "/a/b", "b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cleanPath(c.path), c.clean) << c.path;
    EXPECT_EQ(dirName(c.path), c.dir) << c.path;
    EXPECT_EQ(baseName(c.path), c.base) << c.path;
  }
  EXPECT_EQ(joinPath("", ""), "");
  EXPECT_EQ(joinPath("", "a/"), "a");
  EXPECT_EQ(joinPath("/x/", ""), "/x");
  EXPECT_EQ(joinPath("/x/y", "../z"), "/x/z");
  EXPECT_EQ(joinPath(".", ".tidewire"), ".tidewire");
}

TEST(Paths, HomesAndCredentialFiles) {
  testing::ScopedSystem system;
  system.setEnv("HOME", "/home/ann");
  EXPECT_EQ(homeDir(), "/home/ann");
  EXPECT_EQ(tidewireHome(), "/home/ann/.tidewire");
  EXPECT_EQ(credentialsPath(), "/home/ann/.tidewire/credentials.json");
  EXPECT_EQ(tidewireEnvPath(), "/home/ann/.tidewire/.env");
  EXPECT_EQ(defaultInstallRoot(), "/home/ann/.tidewire/tidewire");

  system.setEnv("TIDEWIRE_HOME", "~/tw//state/");
  EXPECT_EQ(tidewireHome(), "/home/ann/tw/state");
  system.setEnv("TIDEWIRE_HOME", "rel");
  system.setEnv("TIDEWIRE_WORKDIR", "/work");
  EXPECT_EQ(tidewireHome(), "/work/rel");
  system.setEnv("TIDEWIRE_HOME", "");
  EXPECT_EQ(tidewireHome(), "/home/ann/.tidewire");

  system.unsetEnv("HOME");
  EXPECT_EQ(homeDir(), ".");
  EXPECT_EQ(tidewireHome(), ".tidewire");
  system.setEnv("HOME", "");
  EXPECT_EQ(credentialsPath(), ".tidewire/credentials.json");
}

TEST(Paths, ExpandPath) {
  testing::ScopedSystem system;
  system.setEnv("HOME", "/home/ann");
  struct Case {
    const char* workdir;  // TIDEWIRE_WORKDIR
    const char* path;
    const char* want;
  };
  const Case cases[] = {
      {"", "~", "/home/ann"},
      {"", "~/", "/home/ann"},
      {"", "~/a/../b.json", "/home/ann/b.json"},
      {"", "rel/p.json", "rel/p.json"},
      {"", "", ""},
      {"", "/abs/./p", "/abs/./p"},
      {"", "~bob/x", "~bob/x"},
      {"/agent/dir", "rel/p.json", "/agent/dir/rel/p.json"},
      {"/agent/dir", "./p.json", "/agent/dir/p.json"},
      {"/agent/dir", "~/p.json", "/home/ann/p.json"},
      {"/agent/dir", "/abs/p.json", "/abs/p.json"},
      {"/agent/dir", "", ""},
      {"/agent/dir", "~bob/x", "/agent/dir/~bob/x"},
  };
  for (const Case& c : cases) {
    system.setEnv("TIDEWIRE_WORKDIR", c.workdir);
    EXPECT_EQ(expandPath(c.path), c.want) << c.workdir << " " << c.path;
  }
}

TEST(Paths, ExistenceChecks) {
  testing::TempDir dir;
  std::string file = dir.write("f.txt", "x");
  EXPECT_TRUE(dirExists(dir.path()));
  EXPECT_FALSE(fileExists(dir.path()));
  EXPECT_TRUE(fileExists(file));
  EXPECT_FALSE(dirExists(file));
  EXPECT_FALSE(fileExists(dir.file("missing")));
  EXPECT_FALSE(dirExists(dir.file("missing")));
  EXPECT_FALSE(fileExists(""));
}

TEST(Paths, RegularAndExecutableFiles) {
  testing::TempDir dir;
  std::string plain = dir.write("plain.txt", "x");
  std::string program = dir.write("program", "#!/bin/sh\n");
  ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
  std::string link = dir.file("link");
  ASSERT_EQ(::symlink(program.c_str(), link.c_str()), 0);
  std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    bool regular;
    bool executable;
  };
  const Case cases[] = {
      {plain, true, false},          {program, true, true},
      {link, true, true},            {dir.path(), false, false},
      {fifo, false, false},          {dir.file("missing"), false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isRegularFile(c.path), c.regular) << c.path;
    EXPECT_EQ(isExecutableFile(c.path), c.executable) << c.path;
  }
}

TEST(Paths, TidewireRoot) {
  testing::ScopedSystem system;
  testing::TempDir checkout;
  checkout.write("skills/tidewire-detector/SKILL.md", "# skill\n");
  checkout.write("deep/er/keep", "");
  const std::string home = system.home();
  const std::string installRoot = home + "/.tidewire/tidewire";

  // Nothing installed and the working directory outside any checkout.
  system.setCwd(home);
  auto missing = tidewireRoot();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "tidewire is not installed at " + installRoot +
                "; run: curl -fsSL https://tidewire.dev/install.sh | bash or npm i -g tidewire");

  // A source checkout found upward from the working directory.
  system.setCwd(checkout.file("deep/er"));
  EXPECT_EQ(tidewireRoot().value_or("?"), checkout.path());
  EXPECT_EQ(findRepoRoot(checkout.file("deep/er")).value_or("?"), checkout.path());
  EXPECT_FALSE(findRepoRoot(home));

  // The default install root wins over the checkout.
  testing::TempDir other;
  other.write(".tidewire/tidewire/skills/readme", "");
  system.setEnv("HOME", other.path());
  EXPECT_EQ(tidewireRoot().value_or("?"), other.path() + "/.tidewire/tidewire");

  // TIDEWIRE_ROOT wins over everything, and must hold skills/.
  system.setEnv("TIDEWIRE_ROOT", checkout.path());
  EXPECT_EQ(tidewireRoot().value_or("?"), checkout.path());
  system.setEnv("TIDEWIRE_ROOT", "~/.tidewire");
  auto bad = tidewireRoot();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message,
            "TIDEWIRE_ROOT does not look like the tidewire repo: " + other.path() + "/.tidewire");

  // With the working directory unknown only the install root can answer.
  system.unsetEnv("TIDEWIRE_ROOT");
  system.setEnv("HOME", home);
  system.setCwd(std::nullopt);
  EXPECT_FALSE(tidewireRoot());
}

}  // namespace
}  // namespace tidewire
