/*
 * Checks that slugify reduces any name to lower-case ASCII letters, digits and single hyphens,
 * falling back to "monitor" when nothing is left. It also checks that the monitor and coverage
 * path helpers build each path from that slug under TIDEWIRE_HOME, and that subdirectories lists
 * only directories, sorted, as full paths.
 */
#include "install/workspace.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace tidewire {
namespace {

TEST(Workspace, SlugifyKeepsOnlyLowerCaseLettersDigitsAndSingleHyphens) {
  struct Case {
    const char* name;
    const char* slug;
  };
  const Case cases[] = {
      {"Acme Robotics, Inc.", "acme-robotics-inc"},
      {"  My_Brand  ", "my-brand"},
      {"Acme_Q3!", "acme-q3"},
      {"--a--b--", "a-b"},
      {"Café Zoë 2", "caf-zo-2"},
      {"!!!", "monitor"},
      {"日本語", "monitor"},
      {"", "monitor"},
      {"../../etc", "etc"},
      {"/tmp/x", "tmp-x"},
      {"\xff\xfe bad", "bad"},
  };
  for (const Case& c : cases) EXPECT_EQ(slugify(c.name), c.slug) << c.name;
}

TEST(Workspace, PathsStayUnderTheHomeWhateverTheName) {
  testing::ScopedSystem system;
  system.setEnv("TIDEWIRE_HOME", "/srv/tw");
  EXPECT_EQ(monitorsDir(), "/srv/tw/monitors");
  EXPECT_EQ(monitorDir("../../etc"), "/srv/tw/monitors/etc");
  EXPECT_EQ(monitorProfilePath("Acme Robotics"), "/srv/tw/monitors/acme-robotics/profile.json");
  EXPECT_EQ(monitorBriefPath("x"), "/srv/tw/monitors/x/brief.md");
  EXPECT_EQ(monitorSchedulePath("x"), "/srv/tw/monitors/x/schedule.md");
  EXPECT_EQ(monitorScheduleJSONPath("x"), "/srv/tw/monitors/x/schedule.json");
  // ".." slugifies to nothing, so the "monitor" fallback keeps the path under the home.
  EXPECT_EQ(coverageConfigPath(".."), "/srv/tw/coverage/monitor/tracker.json");
  EXPECT_EQ(coverageRunsDir("Launch"), "/srv/tw/coverage/launch/runs");
}

TEST(Workspace, SubdirectoriesAreSortedFullPathsWithoutFiles) {
  testing::TempDir dir;
  dir.write("runs/20250314T093005Z/x", "");
  dir.write("runs/20250314T093005.5Z/x", "");
  dir.write("runs/20250101T000000Z/x", "");
  dir.write("runs/notes.txt", "");
  std::string runs = dir.file("runs");
  // Plain string order: "." sorts before "Z", so the .5Z run comes before the whole-second one.
  EXPECT_EQ(subdirectories(runs),
            (std::vector<std::string>{runs + "/20250101T000000Z", runs + "/20250314T093005.5Z",
                                      runs + "/20250314T093005Z"}));
  // A missing directory yields an empty list rather than an error.
  EXPECT_TRUE(subdirectories(dir.file("missing")).empty());
}

}  // namespace
}  // namespace tidewire
