// The real program installing skills into one home: installs that overlap
// (setup, install and an update's installer can) and installs killed at
// random moments leave every skill a whole copy with its marker.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "install_test_util.hpp"
#include "support/child_process.hpp"
#include "support/test_support.hpp"
#include "support/build_paths.hpp"

namespace tidewire {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::TempDir;

constexpr const char* kSkills[] = {"alpha", "beta", "gamma", "delta"};
constexpr const char* kDoctrine[] = {"ETHICS.md", "WHY-NOT-SPAM.md"};

/// A bundle whose skills hold enough files for an install to take a while,
/// every file naming the bundle's version.
void fillBundle(const TempDir& bundle, const std::string& version) {
  for (const char* skill : kSkills) {
    std::string dir = "skills/" + std::string(skill);
    bundle.write(dir + "/SKILL.md", std::string(skill) + " " + version + "\n");
    for (int i = 0; i < 40; ++i) {
      bundle.write(dir + "/refs/" + std::to_string(i) + ".md",
                   version + std::string(static_cast<size_t>(64 * i), '.') + "\n");
    }
  }
  for (const char* name : kDoctrine) bundle.write("skills/" + std::string(name), version + "\n");
}

/// How many kill rounds to run: TIDEWIRE_INSTALL_KILL_ROUNDS when set (for
/// longer runs by hand), else a handful.
int killRounds() {
  const char* set = std::getenv("TIDEWIRE_INSTALL_KILL_ROUNDS");
  int rounds = set == nullptr ? 0 : std::atoi(set);
  return rounds > 0 ? rounds : 12;
}

class InstallProcessTest : public ::testing::Test {
 protected:
  InstallProcessTest() {
    fillBundle(a_, "a");
    fillBundle(b_, "b");
  }

  std::vector<std::string> environment() const {
    return {"HOME=" + home_.path(), "PATH=/usr/bin:/bin",
            "TIDEWIRE_HOME=" + home_.file(".tidewire"), "TIDEWIRE_IGNORE_DOTENV=1",
            "TIDEWIRE_AUTO_UPDATE=0"};
  }
  /// Starts "install" of a bundle into the Codex skills directory.
  std::unique_ptr<ChildProcess> start(const TempDir& bundle, const std::string& name) const {
    return std::make_unique<ChildProcess>(
        testing::programPath(),
        std::vector<std::string>{"install", "--source", bundle.path(), "--runtimes", "codex",
                                 "--mcp=false"},
        environment(), logs_, name);
  }
  void installToEnd(const TempDir& bundle) const {
    auto child = start(bundle, "install");
    ASSERT_EQ(child->wait(), 0) << child->err();
  }
  std::string skills() const { return home_.file(".agents/skills"); }

  /// What is not whole in the skills directory ("" when everything is): a
  /// skill that is not a complete copy of either bundle, or a doctrine file
  /// without its marker.
  std::string damage() const {
    std::string found;
    for (const char* skill : kSkills) {
      std::string dest = skills() + "/" + skill;
      if (!testing::wholeCopyOf(dest, a_.path(), skill) &&
          !testing::wholeCopyOf(dest, b_.path(), skill)) {
        found += std::string(skill) + " is not whole; ";
      }
    }
    for (const char* name : kDoctrine) {
      std::string file = skills() + "/" + name;
      if (!fs::exists(file) || !fs::exists(skills() + "/." + name + ".tidewire-installed")) {
        found += std::string(name) + " is missing or unmarked; ";
      }
    }
    return found;
  }
  /// Everything in the skills directory is ours and complete: no leftovers.
  void expectOnlyInstalledEntries() const {
    EXPECT_EQ(testing::entriesOf(skills()),
              (std::vector<std::string>{".ETHICS.md.tidewire-installed",
                                        ".WHY-NOT-SPAM.md.tidewire-installed",
                                        ".tidewire-install.lock", "ETHICS.md", "WHY-NOT-SPAM.md",
                                        "alpha", "beta", "delta", "gamma"}));
  }

  TempDir home_;
  TempDir logs_;
  TempDir a_;
  TempDir b_;
};

TEST_F(InstallProcessTest, OverlappingInstallsTakeTurns) {
  // Eight at once into a fresh home, then eight at once over that install.
  for (int wave = 0; wave < 2; ++wave) {
    SCOPED_TRACE("wave " + std::to_string(wave));
    std::deque<std::unique_ptr<ChildProcess>> children;
    for (int i = 0; i < 8; ++i) {
      children.push_back(start(i % 2 ? a_ : b_, "install" + std::to_string(i)));
    }
    for (auto& child : children) {
      EXPECT_EQ(child->wait(), 0) << child->err();
      EXPECT_EQ(child->err(), "");
      EXPECT_EQ(child->out(), "[success] installed skills for Codex into " + skills() + "\n");
    }
    EXPECT_EQ(damage(), "");
    expectOnlyInstalledEntries();
  }
}

TEST_F(InstallProcessTest, KilledAtRandomMomentsEverySkillStaysWhole) {
  installToEnd(a_);
  using Clock = std::chrono::steady_clock;
  auto began = Clock::now();
  installToEnd(b_);
  auto installTime = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - began);

  std::random_device seeds;
  unsigned seed = seeds();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int64_t> moment(0, installTime.count());
  int rounds = killRounds();
  int killed = 0;
  for (int round = 0; round < rounds; ++round) {
    auto child = start(round % 2 ? b_ : a_, "killed");
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    child->kill();
    if (child->wait() == -1) ++killed;
    ASSERT_EQ(damage(), "") << "after kill " << round;
  }
  std::cout << "[ info     ] " << killed << " of " << rounds
            << " installs killed before they finished (one install takes " << installTime.count()
            << " us)\n";

  installToEnd(b_);
  for (const char* skill : kSkills) {
    EXPECT_TRUE(testing::wholeCopyOf(skills() + "/" + skill, b_.path(), skill)) << skill;
  }
  expectOnlyInstalledEntries();
}

}  // namespace
}  // namespace tidewire
