/*
 * Checks the self-update path: when shouldAutoUpdate allows an update, how installerEnv,
 * releaseBaseForUpdate and installerURL draw on install.json and environment variables, and how
 * maybeAutoUpdate and cmdUpdate behave. UpdateFixture links the test program as the managed
 * installation at v1.0.0. It serves a manifest and install.sh from a loopback server and points
 * TIDEWIRE_RELEASE_BASE and TIDEWIRE_INSTALL_URL at it. Tests then change the manifest, PATH or
 * environment between calls and count the requests the server recorded.
 */
#include "install/update.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "base/sys/process.hpp"
#include "install/release_settings.hpp"
#include "support/http_server.hpp"
#include "support/stand_in.hpp"
#include "support/test_support.hpp"

namespace tidewire {
namespace {

using Strings = std::vector<std::string>;

/// Makes the home's bin/tidewire a link to the running test program, so the
/// program counts as the managed installation.
std::string linkInstalledProgram(const std::string& home) {
  std::filesystem::create_directories(home + "/bin");
  // /proc/self/exe resolves to the running binary, so the link makes the test program itself count
  // as the installed tidewire; this relies on Linux's /proc.
  std::filesystem::create_symlink(std::filesystem::read_symlink("/proc/self/exe"),
                                  home + "/bin/tidewire");
  return home + "/bin/tidewire";
}

TEST(Update, ShouldAutoUpdateOnlyForTheManagedProgramAndOrdinaryCommands) {
  testing::ScopedSystem system;
  const std::string home = system.home() + "/.tidewire";
  EXPECT_FALSE(shouldAutoUpdate({"detector"}));  // not the installed program
  // Once the program is linked under system.home()/.tidewire, an ordinary command such as run
  // qualifies for an update.
  linkInstalledProgram(home);
  EXPECT_TRUE(shouldAutoUpdate({"detector", "run"}));

  // A bare invocation, help, version, update, install, auth and mcp-bridge each skip updating;
  // only args[0] is printed on failure, because it identifies the case.
  for (const Strings& args :
       {Strings{}, Strings{"help"}, Strings{"-h"}, Strings{"--help"}, Strings{"version"},
        Strings{"--version"}, Strings{"update"}, Strings{"install"}, Strings{"auth", "status"},
        Strings{"mcp-bridge"}}) {
    EXPECT_FALSE(shouldAutoUpdate(args)) << (args.empty() ? "(none)" : args[0]);
  }
  // Each entry alone turns updates off. " Off " shows the value is trimmed and compared without
  // regard to case. The RUNNING flag, which installerEnv sets to 1, also disables.
  const std::pair<const char*, const char*> disabling[] = {
      {"TIDEWIRE_AUTO_UPDATE", " Off "},     {"TIDEWIRE_AUTO_UPDATE", "0"},
      {"TIDEWIRE_AUTO_UPDATE", "FALSE"},     {"TIDEWIRE_NO_AUTO_UPDATE", "1"},
      {"TIDEWIRE_AUTO_UPDATE_RUNNING", "1"}, {"TIDEWIRE_DISTRIBUTION", "npm"},
  };
  for (const auto& [name, value] : disabling) {
    // Each variable is unset after its check, so every case tests its own variable alone.
    system.setEnv(name, value);
    EXPECT_FALSE(shouldAutoUpdate({"detector"})) << name << "=" << value;
    system.unsetEnv(name);
  }
  // "on" is not a disabling value, so the linked program updates again.
  system.setEnv("TIDEWIRE_AUTO_UPDATE", "on");
  EXPECT_TRUE(shouldAutoUpdate({"detector"}));
}

TEST(Update, InstallerEnvCarriesThePreviousChoices) {
  testing::ScopedSystem system;
  const std::string home = system.home() + "/.tidewire";
  testing::TempDir state;
  // Pointing TIDEWIRE_HOME at the temp dir makes installerEnv read this test's install.json.
  system.setEnv("TIDEWIRE_HOME", state.path());
  // Values already in the environment that installerEnv must replace rather than duplicate; the
  // counts below check this.
  system.setEnv("TIDEWIRE_INSTALL_SKILLS", "1");
  system.setEnv("TIDEWIRE_AUTO_UPDATE_RUNNING", "0");
  state.write("install.json", R"({"version":"v1","repo":"me/fork","skills_mode":"external",
    "runtimes":["codex","hermes"],"install_mcp":false})");
  // skills_mode external maps to TIDEWIRE_INSTALL_SKILLS=0, runtimes are joined with commas,
  // install_mcp false becomes =0, and RUNNING is forced to 1.
  Strings env = installerEnv();
  auto count = [&](const std::string& prefix) {
    return std::count_if(env.begin(), env.end(),
                         [&](const std::string& e) { return e.starts_with(prefix); });
  };
  for (const char* entry :
       {"TIDEWIRE_AUTO_UPDATE_RUNNING=1", "TIDEWIRE_REPO=me/fork", "TIDEWIRE_RUNTIMES=codex,hermes",
        "TIDEWIRE_INSTALL_SKILLS=0", "TIDEWIRE_INSTALL_MCP=0"}) {
    EXPECT_NE(std::find(env.begin(), env.end(), entry), env.end()) << entry;
  }
  // Exactly one entry per name: the inherited 1 and 0 are replaced, not appended beside the new
  // values.
  EXPECT_EQ(count("TIDEWIRE_INSTALL_SKILLS="), 1);
  EXPECT_EQ(count("TIDEWIRE_AUTO_UPDATE_RUNNING="), 1);

  // A fresh installation's defaults: skills managed, MCP on (so not passed), no runtimes.
  state.write("install.json", "{}");
  env = installerEnv();
  EXPECT_NE(std::find(env.begin(), env.end(), "TIDEWIRE_INSTALL_SKILLS=1"), env.end());
  EXPECT_EQ(count("TIDEWIRE_INSTALL_MCP="), 0);
  EXPECT_EQ(count("TIDEWIRE_RUNTIMES="), 0);
}

TEST(Update, ReleaseBaseAndInstallerURL) {
  testing::ScopedSystem system;
  // With nothing configured, the base is the default repository's latest-release download path on
  // codeHostAddress().
  EXPECT_EQ(releaseBaseForUpdate(),
            std::string(codeHostAddress()) + "/corvantis/tidewire/releases/latest/download");
  testing::TempDir state;
  system.setEnv("TIDEWIRE_HOME", state.path());
  // repo is trimmed of surrounding spaces; install_url from install.json is used as given.
  state.write("install.json", R"({"repo":" me/fork ","install_url":"https://example.test/i.sh"})");
  EXPECT_EQ(releaseBaseForUpdate(),
            std::string(codeHostAddress()) + "/me/fork/releases/latest/download");
  EXPECT_EQ(installerURL(), "https://example.test/i.sh");
  // TIDEWIRE_REPO outranks the repo recorded in install.json.
  system.setEnv("TIDEWIRE_REPO", "env/repo");
  EXPECT_EQ(releaseBaseForUpdate(),
            std::string(codeHostAddress()) + "/env/repo/releases/latest/download");
  system.setEnv("TIDEWIRE_RELEASE_BASE", " http://127.0.0.1:9/rel// ");
  EXPECT_EQ(releaseBaseForUpdate(), "http://127.0.0.1:9/rel");
  // TIDEWIRE_INSTALL_URL likewise outranks install_url from install.json.
  system.setEnv("TIDEWIRE_INSTALL_URL", "http://127.0.0.1:9/install.sh");
  EXPECT_EQ(installerURL(), "http://127.0.0.1:9/install.sh");
}

/// A managed installation of the test program at version v1.0.0, a release
/// host, and stand-in downloaders.
struct UpdateFixture {
  testing::ScopedSystem system;
  testing::LoopbackServer server;
  testing::TempDir state;
  // The /manifest.json handler reads this body and the status below through this on every request,
  // so tests may change them between update calls.
  std::string manifest = R"({"version":"v1.0.0"})";
  int manifestStatus = 200;

  UpdateFixture() {
    system.setEnv("TIDEWIRE_HOME", state.path());
    // The recorded version v1.0.0 is what each manifest version is compared against.
    state.write("install.json", R"({"version":"v1.0.0"})");
    linkInstalledProgram(state.path());
    server.on("GET", "/manifest.json", [this](const testing::RecordedRequest&) {
      return testing::TestResponse{manifestStatus, manifest, "application/json", {}};
    });
    server.reply("GET", "/install.sh", {200, "exit 0\n", "text/plain", {}});
    server.start();
    system.setEnv("TIDEWIRE_RELEASE_BASE", server.url());
    system.setEnv("TIDEWIRE_INSTALL_URL", server.url("/install.sh"));
    // PATH is narrowed to the system directories for the downloader; tests replace it to take curl
    // and wget away or to substitute their own.
    system.setEnv("PATH", "/usr/bin:/bin");
  }
  // Runs maybeAutoUpdate, reports through handled whether it took over the command, and returns
  // everything written to err.
  std::string update(const Strings& args, bool* handled) {
    std::ostringstream err;
    autoUpdateOutcome outcome = maybeAutoUpdate(args, err);
    *handled = outcome.handled;
    return err.str();
  }
  // Counts requests for one path over the fixture's whole life, so tests compare running totals.
  size_t requestsFor(const std::string& path) const {
    auto all = server.requests();
    return std::count_if(all.begin(), all.end(),
                         [&](const testing::RecordedRequest& r) { return r.path == path; });
  }
};

TEST(Update, SameVersionOrUnusableManifestRunsTheCommandQuietly) {
  UpdateFixture fixture;
  bool handled = true;
  EXPECT_EQ(fixture.update({"detector"}, &handled), "");
  EXPECT_FALSE(handled);
  // Equal versions: one manifest fetch, no output, and handled is false.
  EXPECT_EQ(fixture.requestsFor("/manifest.json"), 1u);

  // A failing status, a non-JSON body and a blank version are each ignored without any message.
  for (auto [status, body] :
       {std::pair{500, std::string(R"({"version":"v2"})")}, std::pair{200, std::string("not json")},
        std::pair{200, std::string(R"({"version":"  "})")}}) {
    fixture.manifestStatus = status;
    fixture.manifest = body;
    EXPECT_EQ(fixture.update({"detector"}, &handled), "") << body;
    EXPECT_FALSE(handled) << body;
  }
  // None of the four checks reached the installer.
  EXPECT_EQ(fixture.requestsFor("/install.sh"), 0u);

  // Four fetches so far, the first check plus three bad manifests; with updates off the next call
  // must not add a fifth.
  fixture.system.setEnv("TIDEWIRE_AUTO_UPDATE", "off");
  fixture.update({"detector"}, &handled);
  EXPECT_EQ(fixture.requestsFor("/manifest.json"), 4u);  // no new fetch
}

TEST(Update, AFailedInstallLeavesTheCurrentProgramInCharge) {
  UpdateFixture fixture;
  fixture.manifest = R"({"version":"v0.9.0"})";  // older still counts as an update
  bool handled = true;

  // The installer has no signature beside it: it never runs.
  std::string err = fixture.update({"detector"}, &handled);
  // The update is reported as failed and handled stays false, so the current program keeps the
  // command.
  EXPECT_FALSE(handled);
  // The first stderr line announces both versions before any download is attempted.
  EXPECT_EQ(err.substr(0, err.find('\n')), "[info] auto-updating from v1.0.0 to v0.9.0");
  EXPECT_NE(err.find("[warn] auto-update failed: installer signature: download "),
            std::string::npos)
      << err;
  // install.sh itself was fetched once; the failure came when fetching its signature.
  EXPECT_EQ(fixture.requestsFor("/install.sh"), 1u);

  // Without curl or wget nothing is downloaded.
  testing::TempDir emptyBin;
  // An empty directory as PATH leaves no downloader, so the check fails before any request and
  // install.sh's count stays at 1.
  fixture.system.setEnv("PATH", emptyBin.path());
  err = fixture.update({"detector"}, &handled);
  EXPECT_FALSE(handled);
  EXPECT_NE(err.find("[warn] auto-update failed: curl or wget is required\n"), std::string::npos)
      << err;
  EXPECT_EQ(fixture.requestsFor("/install.sh"), 1u);
}

TEST(Update, AHostileManifestVersionStaysOnItsOwnLine) {
  UpdateFixture fixture;
  fixture.manifest = R"({"version":"v2\u001b]0;owned\u0007\u001b[2J\n[success] updated"})";
  bool handled = true;
  std::string err = fixture.update({"detector"}, &handled);
  // Each control byte is printed as a \xNN escape. The version therefore stays on the announcing
  // line, no line begins with [success], and no raw escape byte reaches err.
  EXPECT_EQ(err.substr(0, err.find('\n')),
            "[info] auto-updating from v1.0.0 to "
            "v2\\x1b]0;owned\\x07\\x1b[2J\\x0a[success] updated");
  EXPECT_EQ(err.find("\n[success]"), std::string::npos) << err;
  EXPECT_EQ(err.find('\x1b'), std::string::npos) << err;
}

TEST(Update, ReleasesAreFetchedOnlyOverHttpsOrFromThisMachine) {
  // A manifest announced over plain http by another host is never asked for:
  // the proxy (a loopback server standing in for the path to that host) sees
  // no request, and nothing updates.
  UpdateFixture fixture;
  fixture.manifest = R"({"version":"v0.9.0"})";
  // HTTP_PROXY points at the loopback server, so any plain-http request to the other host would be
  // recorded there.
  fixture.system.setEnv("HTTP_PROXY", fixture.server.url());
  fixture.system.setEnv("TIDEWIRE_RELEASE_BASE", "http://releases.example");
  bool handled = true;
  // No output and handled false: a base that is neither https nor loopback is refused silently.
  EXPECT_EQ(fixture.update({"detector"}, &handled), "");
  EXPECT_FALSE(handled);
  EXPECT_TRUE(fixture.server.requests().empty());

  // The installer likewise; over https the downloader may not be redirected
  // to anything but https.
  testing::StandInBin bin;
  // bin.add puts a curl that exits with 22 on a PATH that holds nothing else.
  bin.add("curl", 22);
  fixture.system.setEnv("PATH", bin.dir());
  for (const char* url : {"http://releases.example/install.sh", "ftp://127.0.0.1/install.sh",
                          "http://127.0.0.1.example/install.sh", "install.sh"}) {
    fixture.system.setEnv("TIDEWIRE_INSTALL_URL", url);
    std::ostringstream out, err;
    EXPECT_EQ(cmdUpdate({}, out, err), 1);
    EXPECT_EQ(err.str(), "[error] installer URL must use https (or http to a loopback address): " +
                             std::string(url) + "\n");
    EXPECT_FALSE(bin.called("curl")) << url;
  }
  fixture.system.setEnv("TIDEWIRE_INSTALL_URL", "https://releases.example/install.sh");
  std::ostringstream out, err;
  EXPECT_EQ(cmdUpdate({}, out, err), 1);
  // For https, curl is given --proto-redir =https, so redirects may lead only to https; its exit
  // 22 makes cmdUpdate return 1.
  EXPECT_EQ(bin.args("curl"),
            (Strings{"-fsSL", "--proto-redir", "=https", "https://releases.example/install.sh"}));
}

TEST(Update, UpdateCommandForNpmPrintsInstructionsOnly) {
  testing::ScopedSystem system;
  system.setEnv("TIDEWIRE_DISTRIBUTION", "npm");
  testing::StandInBin bin;
  bin.add("curl");
  system.setEnv("PATH", bin.dir());
  std::ostringstream out, err;
  // Under the npm distribution, cmdUpdate returns 0, prints the npm commands to out and never
  // calls curl.
  EXPECT_EQ(cmdUpdate({}, out, err), 0);
  EXPECT_NE(out.str().find("npm i -g tidewire@latest"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("npx -y tidewire@latest"), std::string::npos);
  EXPECT_EQ(err.str(), "");
  EXPECT_FALSE(bin.called("curl"));

  system.unsetEnv("TIDEWIRE_DISTRIBUTION");
  system.setEnv("TIDEWIRE_INSTALL_URL", "http://127.0.0.1:9/install.sh");
  std::ostringstream out2, err2;
  // With curl exiting 22 again, the loopback download fails, and the error names the URL and the
  // exit status.
  bin.add("curl", 22);
  EXPECT_EQ(cmdUpdate({}, out2, err2), 1);
  EXPECT_EQ(err2.str(), "[error] download http://127.0.0.1:9/install.sh failed (exit status 22)\n");
}

}  // namespace
}  // namespace tidewire
