/*
 * Tests how install state is read from install.json under TIDEWIRE_HOME and which defaults fill in
 * when the file is missing, unparsable, not an object or partial. It also tests the order in which
 * installedVersion falls back through its sources: the built-in version, a checkout's manifest,
 * the VERSION file and install.json. Each table case writes into a fresh TempDir set as
 * TIDEWIRE_HOME, so no case sees another's file.
 */
#include "install/install_state.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/test_support.hpp"

namespace tidewire {
namespace {

TEST(InstallState, NormalisedDefaults) {
  testing::ScopedSystem system;
  struct Case {
    const char* file;  // nullptr: no file
    bool readable;
    std::string channel, mode, runtimesRaw;
    bool installMCP;
  };
  // A missing file, text that does not parse and a JSON array all count as unreadable, yet they
  // still get the same defaults. Note "marketplace" reads back as "managed". A runtimes array is
  // joined as "codex,hermes", but an explicit runtimes_raw ("all") wins over it. A file with only
  // a version expects InstallMCP false where "{}" expects true.
  const Case cases[] = {
      {nullptr, false, "stable", "managed", "", true},
      {"{not json", false, "stable", "managed", "", true},
      {"[1,2]", false, "stable", "managed", "", true},
      {"{}", true, "stable", "managed", "", true},
      {R"({"version":"v1.0.0"})", true, "stable", "managed", "", false},
      {R"({"skills_mode":"marketplace","channel":"beta","install_mcp":true,"commit":"abc"})", true,
       "beta", "managed", "", true},
      {R"({"skills_mode":"external","runtimes":["codex","hermes"],"installed_at":"x"})", true,
       "stable", "external", "codex,hermes", false},
      {R"({"runtimes":["codex"],"runtimes_raw":"all","unknown":1})", true, "stable", "managed",
       "all", true},
  };
  for (const Case& c : cases) {
    testing::TempDir home;
    system.setEnv("TIDEWIRE_HOME", home.path());
    // The nullptr row writes nothing, so it covers the case where install.json is absent.
    if (c.file) home.write("install.json", c.file);
    EXPECT_EQ(readInstallState().has_value(), c.readable) << (c.file ? c.file : "none");
    installState state = readInstallStateOrDefault();
    EXPECT_EQ(state.Channel, c.channel) << (c.file ? c.file : "none");
    EXPECT_EQ(state.SkillsMode, c.mode) << (c.file ? c.file : "none");
    EXPECT_EQ(state.RuntimesRaw, c.runtimesRaw) << (c.file ? c.file : "none");
    EXPECT_EQ(state.InstallMCP, c.installMCP) << (c.file ? c.file : "none");
    EXPECT_EQ(state.Repo, kDefaultRepo);
  }
}

TEST(InstallState, InstalledVersionFallsThroughItsSources) {
  testing::ScopedSystem system;
  testing::TempDir checkout;
  const std::string home = system.home() + "/.tidewire";
  // Before any other source exists, the version compiled in as TIDEWIRE_VERSION is expected.
  EXPECT_EQ(installedVersion(), TIDEWIRE_VERSION);

  checkout.write("skills/tidewire-detector/SKILL.md", "x");
  checkout.write("skills-manifest.json", R"({"version":" v0.3.0 "})");
  // From the checkout's skills directory, the manifest one level up is found, and its surrounding
  // spaces are trimmed (" v0.3.0 " gives "v0.3.0").
  system.setCwd(checkout.path() + "/skills");
  EXPECT_EQ(installedVersion(), "v0.3.0");

  system.setEnv("TIDEWIRE_HOME", home);
  std::filesystem::create_directories(home + "/tidewire");
  std::ofstream(home + "/tidewire/VERSION") << "v0.2.0\n";
  // A VERSION file under TIDEWIRE_HOME/tidewire outranks the manifest, and its trailing newline is
  // dropped.
  EXPECT_EQ(installedVersion(), "v0.2.0");

  // A blank version in install.json is passed over, so VERSION still answers. A non-blank one
  // outranks VERSION.
  std::ofstream(home + "/install.json") << R"({"version":"  "})";
  EXPECT_EQ(installedVersion(), "v0.2.0");
  std::ofstream(home + "/install.json") << R"({"version":"v0.9.0"})";
  EXPECT_EQ(installedVersion(), "v0.9.0");
}

}  // namespace
}  // namespace tidewire
