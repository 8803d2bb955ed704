/*
 * Tests cmdInstall and the skills commands in-process. They cover copying bundle skills, markers
 * and doctrine files into runtime skills directories, keeping unmarked user entries unless --force
 * is given, rejecting bad sources and targets, keeping permission bits and recovering what a
 * killed install left. Another test stops an install at each write in turn. World joins a
 * ScopedSystem, a StandInBin and a fresh Bundle, and World::install prepends the bundle source and
 * --mcp=false, so each test passes only its runtime flags. Results are checked with treeOf,
 * entriesOf and wholeCopyOf from install_test_util.hpp.
 */
#include "install/install.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "base/sys/files.hpp"
#include "base/sys/paths.hpp"
#include "install/skills.hpp"
#include "install_test_util.hpp"
#include "support/stand_in.hpp"
#include "support/test_support.hpp"

namespace tidewire {
namespace {

namespace fs = std::filesystem;
using testing::entriesOf;
using testing::treeOf;
using testing::wholeCopyOf;

// The exit status of cmdInstall together with everything it wrote to its out and err streams.
struct Outcome {
  int status;
  std::string out;
  std::string err;
};

/// A small bundle: two skills (one with scripts at two depths and an
/// executable file), a directory without SKILL.md, a loose file, doctrine
/// files, and a skill directory and a file that are links out of the bundle.
struct Bundle {
  // outside is a separate directory that the bundle's links point into, so following a link would
  // pull in files from beyond the bundle.
  testing::TempDir root;
  testing::TempDir outside;

  Bundle() {
    root.write("skills/alpha/SKILL.md", "alpha skill\n");
    root.write("skills/alpha/scripts/run.sh", "echo no\n");
    root.write("skills/alpha/refs/guide.md", "guide\n");
    root.write("skills/alpha/refs/scripts/deep.sh", "echo no\n");
    ::chmod(root.write("skills/alpha/tool.sh", "#!/bin/sh\n").c_str(), 0755);
    ::chmod(root.write("skills/alpha/zero.txt", "z").c_str(), 0);
    root.write("skills/beta/SKILL.md", "beta skill\n");
    // notes has no SKILL.md and loose.md is a plain file, so neither counts as a skill and neither
    // should be installed.
    root.write("skills/notes/README.md", "not a skill\n");
    root.write("skills/loose.md", "loose\n");
    root.write("skills/ETHICS.md", "ethics\n");
    root.write("skills/WHY-NOT-SPAM.md", "no spam\n");
    root.write("skills-manifest.json", R"({"version":"v9.9.9"})");
    // stolen holds a SKILL.md, so the linked directory would pass for a skill if links were
    // followed. The Skills test expects only alpha and beta.
    outside.write("stolen/SKILL.md", "outside\n");
    fs::create_directory_symlink(outside.file("stolen"), root.file("skills/linked"));
    // This file link inside alpha is absent from the installed tree checked in the first Install
    // test.
    fs::create_symlink(outside.file("stolen/SKILL.md"), root.file("skills/alpha/link.md"));
  }
};

struct World {
  testing::ScopedSystem system;
  testing::StandInBin bin;
  Bundle bundle;

  World() { system.setEnv("PATH", bin.dir()); }
  std::string home(const std::string& rest) const { return system.home() + "/" + rest; }

  Outcome install(std::vector<std::string> args) {
    std::ostringstream out, err;
    // The source and --mcp=false go in front of the caller's arguments.
    args.insert(args.begin(), {"--source", bundle.root.path(), "--mcp=false"});
    int status = cmdInstall(args, out, err);
    return {status, out.str(), err.str()};
  }
};

// Masks with 0777, so the file type and any set-id or sticky bits are dropped from the result.
unsigned modeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

TEST(Install, CopiesSkillsMarkersAndDoctrineIntoEachRuntime) {
  World world;
  world.system.setEnv("TIDEWIRE_REF", "v1");
  // The selection names hermes first, but the output reports Codex first, so the report does not
  // follow the order given.
  Outcome run = world.install({"--runtimes", "hermes,codex"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "[success] installed skills for Codex into " + world.home(".agents/skills") +
                         "\n[success] installed skills for Hermes into " +
                         world.home(".hermes/skills") + "\n");
  EXPECT_EQ(run.err, "");

  std::string dir = world.home(".hermes/skills");
  // Both scripts directories (alpha/scripts and alpha/refs/scripts) and link.md are missing, and
  // so are notes, loose.md and linked. Each skill gains a .tidewire-installed marker, and each
  // doctrine file gains a dot-prefixed sibling marker.
  EXPECT_EQ(treeOf(dir), (std::vector<std::string>{
                             ".ETHICS.md.tidewire-installed", ".WHY-NOT-SPAM.md.tidewire-installed",
                             ".tidewire-install.lock", "ETHICS.md", "WHY-NOT-SPAM.md", "alpha",
                             "alpha/.tidewire-installed", "alpha/SKILL.md", "alpha/refs",
                             "alpha/refs/guide.md", "alpha/tool.sh", "alpha/zero.txt", "beta",
                             "beta/.tidewire-installed", "beta/SKILL.md"}));
  // The marker records the install repo, the ref taken from TIDEWIRE_REF and the bundle's source
  // path, one key=value per line.
  EXPECT_EQ(testing::slurp(dir + "/alpha/.tidewire-installed"),
            "repo=" + installRepo() + "\nref=v1\nsource=" + world.bundle.root.path() + "\n");
  EXPECT_EQ(modeOf(dir + "/alpha/tool.sh"), 0755u);
  // zero.txt was bundled with mode 0 and comes out 0644, while tool.sh keeps 0755.
  EXPECT_EQ(modeOf(dir + "/alpha/zero.txt"), 0644u);
  EXPECT_EQ(modeOf(dir + "/alpha"), 0755u);
  EXPECT_EQ(testing::slurp(dir + "/.ETHICS.md.tidewire-installed"), "");
  EXPECT_TRUE(fs::exists(world.home(".agents/skills/beta/SKILL.md")));
}

TEST(Install, UserOwnedSkillsAndDoctrineNeedForce) {
  World world;
  std::string dir = world.home(".claude/skills");
  fs::create_directories(dir + "/alpha");
  std::ofstream(dir + "/alpha/SKILL.md") << "mine\n";
  std::ofstream(dir + "/ETHICS.md") << "my ethics\n";
  // beta.tmp stands for a leftover staging directory from an earlier install.
  fs::create_directories(dir + "/beta.tmp/leftover");

  // The install succeeds but keeps the unmarked alpha and ETHICS.md. It removes beta.tmp and
  // installs beta normally.
  ASSERT_EQ(world.install({"--runtimes", "claude"}).status, 0);
  EXPECT_EQ(testing::slurp(dir + "/alpha/SKILL.md"), "mine\n");
  EXPECT_FALSE(fs::exists(dir + "/alpha/.tidewire-installed"));
  EXPECT_EQ(testing::slurp(dir + "/ETHICS.md"), "my ethics\n");
  EXPECT_FALSE(fs::exists(dir + "/beta.tmp"));
  EXPECT_EQ(testing::slurp(dir + "/beta/SKILL.md"), "beta skill\n");

  // A managed skill is replaced whole on the next install.
  std::ofstream(dir + "/beta/stale.md") << "old\n";
  ASSERT_EQ(world.install({"--runtimes", "claude"}).status, 0);
  EXPECT_FALSE(fs::exists(dir + "/beta/stale.md"));

  // With --force, the user's alpha and ETHICS.md are replaced by the bundle's, and alpha gains a
  // marker.
  ASSERT_EQ(world.install({"--runtimes", "claude", "--force"}).status, 0);
  EXPECT_EQ(testing::slurp(dir + "/alpha/SKILL.md"), "alpha skill\n");
  EXPECT_TRUE(fs::exists(dir + "/alpha/.tidewire-installed"));
  EXPECT_EQ(testing::slurp(dir + "/ETHICS.md"), "ethics\n");
}

TEST(Install, SelectionsWithoutARuntime) {
  struct Case {
    std::string selection;
    bool portable;
  };
  // "none" wins even beside codex and installs nothing silently. "cursor" and "auto" find no
  // supported runtime and fall back to the portable directory with a warning.
  const Case cases[] = {{"none", false}, {"codex none", false}, {"cursor", true}, {"auto", true}};
  for (const Case& c : cases) {
    World world;
    Outcome run = world.install({"--runtimes", c.selection});
    EXPECT_EQ(run.status, 0) << c.selection;
    std::string portable = world.home(".agents/skills");
    if (c.portable) {
      EXPECT_EQ(run.err, "[warn] no supported runtime detected; installing portable skills into " +
                             portable + "\n")
          << c.selection;
      EXPECT_EQ(run.out,
                "[success] installed skills for portable Agent Skills into " + portable + "\n");
      EXPECT_TRUE(fs::exists(portable + "/alpha/SKILL.md"));
    } else {
      EXPECT_EQ(run.out + run.err, "") << c.selection;
      EXPECT_FALSE(fs::exists(portable)) << c.selection;
    }
  }
}

TEST(Install, BadSourcesAndTargets) {
  World world;
  testing::TempDir empty;
  std::ostringstream out, err;
  // A source with no skills directory fails with status 1 before any target is touched.
  EXPECT_EQ(cmdInstall({"--source", empty.path(), "--runtimes", "codex"}, out, err), 1);
  EXPECT_EQ(err.str(), "[error] missing skills directory in " + empty.path() + "\n");

  // The skills directory of the runtime is a file: reported, nothing replaced.
  world.system.setEnv("TIDEWIRE_CODEX_SKILLS_DIR", world.home("skills-file"));
  std::ofstream(world.home("skills-file")) << "keep\n";
  Outcome run = world.install({"--runtimes", "codex,claude"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err.rfind("[error] ", 0), 0u) << run.err;
  EXPECT_EQ(testing::slurp(world.home("skills-file")), "keep\n");
  EXPECT_FALSE(fs::exists(world.home(".claude/skills")));  // the first error ends it

  // HOME now lies beneath a regular file, so .claude/skills cannot be created and the install
  // fails.
  world.system.setEnv("HOME", world.home("skills-file") + "/home");
  world.system.unsetEnv("TIDEWIRE_CODEX_SKILLS_DIR");
  EXPECT_EQ(world.install({"--runtimes", "claude"}).status, 1);
}

TEST(Install, FailedCopyLeavesPreviousSkillAndNoStaging) {
  World world;
  // A skills directory so deep that one bundle file's copy exceeds the path limit.
  std::string dir = world.home(std::string(250, 's'));
  world.system.setEnv("TIDEWIRE_CODEX_SKILLS_DIR", dir);
  // The first install succeeds, leaving a managed alpha that the failed install below must not
  // disturb.
  ASSERT_EQ(world.install({"--runtimes", "codex"}).status, 0);
  std::string deep = "skills/alpha";
  // 19 components of 201 characters add 3819 characters beneath skills/alpha. On top of the
  // 250-character skills directory, the destination path runs past the limit while the bundle file
  // can still be written.
  for (int i = 0; i < 19; ++i) deep += "/" + std::string(200, 'd');
  world.bundle.root.write(deep + "/f.md", "deep\n");
  ::mkfifo(world.bundle.root.file("skills/alpha/fifo").c_str(), 0644);  // skipped, not read

  Outcome run = world.install({"--runtimes", "codex"});
  EXPECT_EQ(run.status, 1);
  // The error carries the system's message for ENAMETOOLONG.
  EXPECT_NE(run.err.find("File name too long"), std::string::npos) << run.err;
  EXPECT_EQ(testing::slurp(dir + "/alpha/SKILL.md"), "alpha skill\n");
  EXPECT_TRUE(fs::exists(dir + "/alpha/.tidewire-installed"));
  // The failed copy leaves no alpha.tmp staging directory behind.
  EXPECT_FALSE(fs::exists(dir + "/alpha.tmp"));
}

TEST(Install, PermissionBitsAreKeptWithoutSetIdBits) {
  struct Case {
    std::string file;
    unsigned bundled;
    unsigned installed;
  };
  // Setuid, setgid and sticky bits are stripped while the rest of the mode is kept, so 04755
  // becomes 0755 and 02750 becomes 0750. Mode 0 becomes 0644.
  const Case cases[] = {
      {"plain.md", 0640, 0640},   {"tool.sh", 0755, 0755},    {"setuid.sh", 04755, 0755},
      {"setgid.sh", 02750, 0750}, {"sticky.md", 01666, 0666}, {"none.md", 0, 0644},
  };
  World world;
  for (const Case& c : cases) {
    std::string path = world.bundle.root.write("skills/beta/" + c.file, "x\n");
    ASSERT_EQ(::chmod(path.c_str(), c.bundled), 0) << c.file;
  }
  ASSERT_EQ(world.install({"--runtimes", "codex"}).status, 0);
  for (const Case& c : cases) {
    struct stat info {};
    ASSERT_EQ(::stat(world.home(".agents/skills/beta/" + c.file).c_str(), &info), 0) << c.file;
    // Masks with 07777, unlike modeOf, so a set-id or sticky bit that survived would fail the
    // comparison.
    EXPECT_EQ(info.st_mode & 07777, c.installed) << c.file;
  }
}

TEST(Install, WhatAKilledInstallLeftIsRecovered) {
  // 99999999 is above any process id the kernel hands out: a dead installer.
  struct Case {
    std::string name;
    std::function<void(const std::string& skills)> leave;
    std::string skillText;           // alpha/SKILL.md after the next install
    bool managed;                    // alpha has our marker after it
    std::vector<std::string> extra;  // entries kept beside the usual ones
  };
  // An empty alpha beside alpha.tmp, and an alpha holding only a dead process's marker temp file,
  // are both replaced by a fresh managed copy. A replaced-aside user skill is put back unmarked,
  // and its half-staged copy is removed. A staged directory with a dead process id is removed, but
  // one whose suffix is not a number is left alone.
  const Case cases[] = {
      {"an earlier version's emptied skill beside its staging copy",
       [](const std::string& skills) {
         fs::create_directories(skills + "/alpha");
         fs::create_directories(skills + "/alpha.tmp");
         std::ofstream(skills + "/alpha.tmp/SKILL.md") << "staged\n";
         std::ofstream(skills + "/alpha.tmp/.tidewire-installed") << "repo=x\n";
       },
       "alpha skill\n",
       true,
       {}},
      {"a skill holding only an unfinished marker write",
       [](const std::string& skills) {
         fs::create_directories(skills + "/alpha");
         std::ofstream(skills + "/alpha/..tidewire-installed.tmp-99999999-7") << "repo=";
       },
       "alpha skill\n",
       true,
       {}},
      {"a user's skill renamed aside by a forced install and never replaced",
       [](const std::string& skills) {
         fs::create_directories(skills + "/.alpha.tidewire-replaced-99999999");
         std::ofstream(skills + "/.alpha.tidewire-replaced-99999999/SKILL.md") << "mine\n";
         fs::create_directories(skills + "/.alpha.tidewire-staged-99999999");
         std::ofstream(skills + "/.alpha.tidewire-staged-99999999/SKILL.md") << "half\n";
       },
       "mine\n",
       false,
       {}},
      {"a dead install's staging copy beside a managed skill",
       [](const std::string& skills) {
         fs::create_directories(skills + "/alpha");
         std::ofstream(skills + "/alpha/SKILL.md") << "old\n";
         std::ofstream(skills + "/alpha/.tidewire-installed") << "repo=x\n";
         fs::create_directories(skills + "/.alpha.tidewire-staged-99999999/refs");
         fs::create_directories(skills + "/.alpha.tidewire-staged-notes");  // not ours
       },
       "alpha skill\n",
       true,
       {".alpha.tidewire-staged-notes"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    std::string skills = world.home(".agents/skills");
    fs::create_directories(skills);
    c.leave(skills);
    Outcome run = world.install({"--runtimes", "codex"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(testing::slurp(skills + "/alpha/SKILL.md"), c.skillText);
    EXPECT_EQ(fs::exists(skills + "/alpha/.tidewire-installed"), c.managed);
    std::vector<std::string> expected = {".ETHICS.md.tidewire-installed",
                                         ".WHY-NOT-SPAM.md.tidewire-installed",
                                         ".tidewire-install.lock",
                                         "ETHICS.md",
                                         "WHY-NOT-SPAM.md",
                                         "alpha",
                                         "beta"};
    // The extra entries are merged into the usual names and sorted, matching entriesOf's order.
    expected.insert(expected.end(), c.extra.begin(), c.extra.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entriesOf(skills), expected);
  }
}

/// Thrown from the write hook to stop an install at one of its writes, as a
/// kill would (nothing after it runs; nothing is cleaned up).
struct StoppedInstall {};

TEST(Install, AnInstallStoppedAtAnyWriteLeavesEveryTargetWhole) {
  for (bool replacing : {false, true}) {
    // The hook throws at the stopAt-th write, so each round stops one write later than the last.
    // The loop ends when an install runs through without reaching stopAt.
    for (int stopAt = 1;; ++stopAt) {
      SCOPED_TRACE((replacing ? "replacing, stopped at write " : "fresh, stopped at write ") +
                   std::to_string(stopAt));
      World world;
      std::string skills = world.home(".agents/skills");
      testing::TempDir earlier;  // the bundle installed before, when replacing
      earlier.write("skills/alpha/SKILL.md", "alpha v0\n");
      earlier.write("skills/alpha/old.md", "gone in the new version\n");
      earlier.write("skills/beta/SKILL.md", "beta v0\n");
      earlier.write("skills/ETHICS.md", "ethics v0\n");
      if (replacing) {
        std::ostringstream out, err;
        // When replacing, an earlier bundle is installed first with no hook. Its alpha has an
        // old.md that the new version drops, and it has no WHY-NOT-SPAM.md.
        ASSERT_EQ(cmdInstall({"--source", earlier.path(), "--mcp=false", "--runtimes", "codex"},
                             out, err),
                  0);
      }
      int writes = 0;
      // Counts every publishing write of this install only, so stopAt indexes those writes from 1.
      setBeforePublishHookForTesting([&] {
        if (++writes == stopAt) throw StoppedInstall{};
      });
      bool stopped = false;
      try {
        world.install({"--runtimes", "codex"});
      } catch (const StoppedInstall&) {
        stopped = true;
      }
      // The hook is cleared before the finishing install, which would otherwise be stopped again
      // at the same write.
      setBeforePublishHookForTesting({});

      for (const char* skill : {"alpha", "beta"}) {
        std::string dest = skills + "/" + skill;
        // A skill must be all new, all earlier when replacing, or absent when fresh. Any mix of
        // the two, or a partial tree, fails.
        bool whole = wholeCopyOf(dest, world.bundle.root.path(), skill) ||
                     (replacing && wholeCopyOf(dest, earlier.path(), skill)) ||
                     (!replacing && !fs::exists(dest));
        EXPECT_TRUE(whole) << skill;
      }
      for (const char* doctrine : {"ETHICS.md", "WHY-NOT-SPAM.md"}) {
        bool marked = fs::exists(skills + "/." + doctrine + ".tidewire-installed");
        // A doctrine file may be missing after a stop, but if it is present its marker must be
        // too.
        EXPECT_TRUE(marked || !fs::exists(skills + "/" + doctrine)) << doctrine;
      }

      // The next install finishes the job.
      ASSERT_EQ(world.install({"--runtimes", "codex"}).status, 0);
      EXPECT_TRUE(wholeCopyOf(skills + "/alpha", world.bundle.root.path(), "alpha"));
      EXPECT_TRUE(wholeCopyOf(skills + "/beta", world.bundle.root.path(), "beta"));
      EXPECT_EQ(testing::slurp(skills + "/ETHICS.md"), "ethics\n");
      // After the finishing install no staging or replaced-aside entries remain, whatever write
      // the stop hit.
      EXPECT_EQ(entriesOf(skills),
                (std::vector<std::string>{
                    ".ETHICS.md.tidewire-installed", ".WHY-NOT-SPAM.md.tidewire-installed",
                    ".tidewire-install.lock", "ETHICS.md", "WHY-NOT-SPAM.md", "alpha", "beta"}));
      if (!stopped) break;  // the install ran to its end: every write has been a stop
    }
  }
}

TEST(Skills, NamesSkipLinksPlainFilesAndDirectoriesWithoutSkill) {
  Bundle bundle;
  auto names = skillNames(bundle.root.path());
  ASSERT_TRUE(names);
  // The directory link linked, the plain file loose.md and notes without a SKILL.md are all
  // skipped.
  EXPECT_EQ(*names, (std::vector<std::string>{"alpha", "beta"}));
  testing::TempDir empty;
  // A directory with no skills directory gives an empty result rather than an empty list.
  EXPECT_FALSE(skillNames(empty.path()));
}

TEST(Skills, ListAndStatusReportTheBundleAndTargets) {
  World world;
  world.system.setEnv("TIDEWIRE_ROOT", world.bundle.root.path());
  std::ostringstream out, err;
  ASSERT_EQ(cmdSkillsList({}, out, err), 0);
  // With TIDEWIRE_ROOT at the bundle, the list prints one skill name per line.
  EXPECT_EQ(out.str(), "alpha\nbeta\n");

  ASSERT_EQ(world.install({"--runtimes", "codex"}).status, 0);
  testing::TempDir state;
  world.system.setEnv("TIDEWIRE_HOME", state.path());
  // The state lives in a separate TIDEWIRE_HOME naming codex and claude. Only codex was installed,
  // so Codex reports 2 installed and Claude Code reports 2 missing.
  state.write("install.json", R"({"version":"v2.0.0","skills_mode":"external",
      "runtimes":["codex","claude"]})");
  std::ostringstream json;
  ASSERT_EQ(cmdSkillsStatus({"--json"}, json, err), 0);
  EXPECT_EQ(testing::compact(testing::json(json.str())), testing::compact(testing::json(R"({
      "bundle_skill_count": 2, "bundle_skills": ["alpha", "beta"],
      "managed_targets": [
        {"installed": 2, "label": "Codex", "missing": 0, "runtime": "codex",
         "skills_dir": ")" + world.home(".agents/skills") + R"("},
        {"installed": 0, "label": "Claude Code", "missing": 2, "runtime": "claude",
         "skills_dir": ")" + world.home(".claude/skills") + R"("}],
      "root_ok": true, "runtimes": ["codex", "claude"], "runtimes_raw": "codex,claude",
      "skills_manifest_present": true, "skills_manifest_version": "v9.9.9",
      "skills_mode": "external", "tidewire_root": ")" + world.bundle.root.path() + R"(",
      "version": "v2.0.0"})")));

  std::ostringstream text;
  ASSERT_EQ(cmdSkillsStatus({}, text, err), 0);
  EXPECT_NE(text.str().find("  bundle skills          2\n"), std::string::npos) << text.str();
  // The skills_mode external recorded in install.json is what this text line is expected for.
  EXPECT_NE(text.str().find("- runtime skills are marketplace-owned"), std::string::npos);

  world.system.setEnv("TIDEWIRE_ROOT", world.home("nowhere"));
  std::ostringstream missing;
  // A TIDEWIRE_ROOT that does not exist still returns status 0, with the bundle reported as
  // missing in the text.
  ASSERT_EQ(cmdSkillsStatus({}, missing, err), 0);
  EXPECT_NE(missing.str().find("  bundle                 missing: TIDEWIRE_ROOT does not look"),
            std::string::npos)
      << missing.str();
}

}  // namespace
}  // namespace tidewire
