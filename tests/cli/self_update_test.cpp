// A managed installation made by the real installer from a release written by
// scripts/release, served by a loopback release host, updating itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "base/sys/process.hpp"
#include "cli_test_support.hpp"
#include "support/http_server.hpp"
#include "support/build_paths.hpp"

namespace tidewire {
namespace {

using Strings = std::vector<std::string>;

struct ProgramRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs argv with exactly the given environment and captures stdout and stderr. If the process
// can't be started, the test gets a non-fatal failure and the result has status -1.
ProgramRun runProgram(const Strings& argv, const Strings& env) {
  std::ostringstream out, err;
  auto outcome = runAttached(argv, env, out, err);
  EXPECT_TRUE(outcome) << (outcome ? "" : outcome.error().message);
  return {outcome ? outcome->exitStatus : -1, out.str(), err.str()};
}

/// Serves the files of one release directory, switchable between releases,
/// with an optional replacement for single files (tampering).
class ReleaseHost {
 public:
  // The handler drops the leading slash from the request path and checks overrides first. An
  // override set to nullopt answers 404, and one with content answers 200 with that content. Any
  // other name is served from the current release directory.
  ReleaseHost() {
    server_.on("GET", "*", [this](const testing::RecordedRequest& request) {
      std::string name = request.path.substr(1);
      if (auto it = overrides_.find(name); it != overrides_.end()) {
        if (!it->second) return testing::TestResponse{404, "missing", "text/plain", {}};
        return testing::TestResponse{200, *it->second, "application/octet-stream", {}};
      }
      std::string path = dir_ + "/" + name;
      // Any name containing ".." is refused, which keeps requests inside the served release
      // directory. Directories and absent files also get a 404.
      if (name.find("..") != std::string::npos || !std::filesystem::is_regular_file(path)) {
        return testing::TestResponse{404, "missing", "text/plain", {}};
      }
      return testing::TestResponse{200, testing::slurp(path), "application/octet-stream", {}};
    });
    server_.start();
  }
  // Switching releases also drops every override, so tampering set up for one case doesn't carry
  // over to the next.
  void serve(const std::string& dir) {
    dir_ = dir;
    overrides_.clear();
  }
  // Passing nullopt makes the host report the file as missing, which is how the "no signature"
  // case is built.
  void replace(const std::string& name, std::optional<std::string> content) {
    overrides_[name] = std::move(content);
  }
  std::string url(const std::string& path = "") const { return server_.url(path); }
  // Counts every recorded request with exactly this path since the server started. Callers take a
  // difference of two counts to measure a single run.
  size_t requestsFor(const std::string& path) const {
    size_t n = 0;
    for (const auto& request : server_.requests()) n += request.path == path;
    return n;
  }

 private:
  testing::LoopbackServer server_;
  std::string dir_;
  std::map<std::string, std::optional<std::string>> overrides_;
};

class SelfUpdate : public ::testing::Test {
 protected:
  // "release" signs every published release and its public key goes into the environment. "other"
  // is used only to make a valid signature from a different key. Both releases are built before
  // any test serves one.
  void SetUp() override {
    auto tool = lookPath("/usr/bin/minisign");
    if (!tool) GTEST_SKIP() << "minisign is not installed (Debian package minisign)";
    minisign_ = *tool;
    makeKey("release");
    makeKey("other");
    release("v9.0.0");
    release("v9.1.0");
  }

  // -W creates the key pair without a password, so signing later needs no input.
  void makeKey(const std::string& name) {
    ProgramRun made = runProgram(
        {minisign_, "-G", "-W", "-p", keys_.file(name + ".pub"), "-s", keys_.file(name + ".key")},
        {"PATH=/usr/bin:/bin"});
    ASSERT_EQ(made.status, 0) << made.err;
  }
  // A minisign .pub file has an untrusted-comment line followed by the key. This returns the
  // second line without its newline.
  std::string publicKeyLine(const std::string& name) const {
    std::string text = testing::slurp(keys_.file(name + ".pub"));
    std::string line = text.substr(text.find('\n') + 1);
    return line.substr(0, line.find('\n'));
  }
  // Writes the release for this version into releases_/<version>, signed with the "release" key.
  void release(const std::string& version) {
    ProgramRun made = runProgram(
        {std::string(testing::sourceDir()) + "/scripts/release", "--key", keys_.file("release.key"),
         "--binary", testing::programPath(), "--version", version, releases_.file(version)},
        {"PATH=/usr/bin:/bin", "HOME=" + home_.path()});
    ASSERT_EQ(made.status, 0) << made.err;
  }
  // Points both the installed program and its installer at the loopback host, with the release
  // public key as the trust anchor. MCP setup and dotenv loading are turned off.
  Strings environment() const {
    return {"PATH=/usr/bin:/bin",
            "HOME=" + home_.path(),
            "TIDEWIRE_RELEASE_BASE=" + host_.url(),
            "TIDEWIRE_INSTALL_URL=" + host_.url("/install.sh"),
            "TIDEWIRE_RELEASE_PUBKEY=" + publicKeyLine("release"),
            "TIDEWIRE_INSTALL_MCP=0",
            "TIDEWIRE_IGNORE_DOTENV=1"};
  }
  std::string installedVersion() const {
    return stringValue(
        testing::json(testing::slurp(home_.file(".tidewire/install.json"))).get("version"));
  }
  std::string program() const { return home_.file(".tidewire/bin/tidewire"); }

  std::string minisign_;
  testing::TempDir keys_;
  testing::TempDir releases_;
  testing::TempDir home_;
  ReleaseHost host_;
};

TEST_F(SelfUpdate, InstallsThenUpdatesOnceAndHandsOverTheCommand) {
  host_.serve(releases_.file("v9.0.0"));
  ProgramRun installed =
      runProgram({"/bin/sh", releases_.file("v9.0.0/install.sh")}, environment());
  ASSERT_EQ(installed.status, 0) << installed.err;
  ASSERT_TRUE(std::filesystem::is_regular_file(program()));
  EXPECT_EQ(installedVersion(), "v9.0.0");
  EXPECT_EQ(testing::slurp(home_.file(".tidewire/tidewire/VERSION")), "v9.0.0\n");
  EXPECT_TRUE(std::filesystem::is_directory(home_.file(".tidewire/tidewire/skills")));

  // Same version published: the command just runs.
  ProgramRun same = runProgram({program(), "path"}, environment());
  EXPECT_EQ(same.status, 0);
  EXPECT_EQ(same.err, "");
  EXPECT_EQ(same.out, home_.file(".tidewire/tidewire") + "\n");

  // A new release: one update, then the new program runs the command (an
  // unknown one, so its status 1 shows it is the re-run's status).
  host_.serve(releases_.file("v9.1.0"));
  // The counter is cumulative and the install already fetched the manifest, so take a baseline
  // first.
  size_t manifestsBefore = host_.requestsFor("/manifest.json");
  ProgramRun updated = runProgram({program(), "no-such-command"}, environment());
  EXPECT_EQ(updated.status, 1);
  // Position 0 means the update notice is the first thing written to stderr.
  EXPECT_EQ(updated.err.find("[info] auto-updating from v9.0.0 to v9.1.0\n"), 0u) << updated.err;
  EXPECT_NE(updated.err.find("[error] unknown command: no-such-command"), std::string::npos)
      << updated.err;
  // install.json now records the new release, so the update replaced the installation.
  EXPECT_EQ(installedVersion(), "v9.1.0");
  // The check and the installer read the manifest; the re-run, under the
  // marker, does not check again.
  EXPECT_EQ(host_.requestsFor("/manifest.json") - manifestsBefore, 2u);

  ProgramRun after = runProgram({program(), "path"}, environment());
  EXPECT_EQ(after.status, 0);
  EXPECT_EQ(after.err, "");
}

TEST_F(SelfUpdate, AnUnverifiedInstallerNeverRuns) {
  host_.serve(releases_.file("v9.0.0"));
  ASSERT_EQ(runProgram({"/bin/sh", releases_.file("v9.0.0/install.sh")}, environment()).status, 0);

  // A byte-identical copy of the next installer, so the signature made below is valid but comes
  // from the other key.
  const std::string next = releases_.file("v9.1.0");
  std::string script = testing::slurp(next + "/install.sh");
  testing::TempDir foreign;
  std::string foreignScript = foreign.write("install.sh", script);
  // minisign -S writes foreignScript + ".minisig" beside the script, which the second case reads.
  ASSERT_EQ(runProgram({minisign_, "-S", "-s", keys_.file("other.key"), "-m", foreignScript},
                       {"PATH=/usr/bin:/bin"})
                .status,
            0);
  struct Case {
    const char* name;
    std::optional<std::string> script;
    std::optional<std::string> signature;
    const char* reason;
  };
  // The tampered script appends a touch of home/owned, so any run of an unverified installer
  // leaves a visible trace.
  const Case cases[] = {
      {"tampered installer", script + "touch " + home_.file("owned") + "\n",
       testing::slurp(next + "/install.sh.minisig"),
       "installer verification failed: signature verification failed"},
      {"signed by another key", script, testing::slurp(foreignScript + ".minisig"),
       "installer verification failed: signature was made by a different key"},
      {"no signature", script, std::nullopt, "installer signature: download "},
  };
  // Each case re-serves v9.1.0 to clear the previous case's overrides before setting its own.
  for (const Case& c : cases) {
    host_.serve(next);
    host_.replace("install.sh", c.script);
    host_.replace("install.sh.minisig", c.signature);
    // A failed update must only warn. The requested command still runs on the old install with
    // status 0, and the version stays v9.0.0.
    ProgramRun run = runProgram({program(), "path"}, environment());
    EXPECT_EQ(run.status, 0) << c.name;
    EXPECT_EQ(run.out, home_.file(".tidewire/tidewire") + "\n") << c.name;
    EXPECT_NE(run.err.find(std::string("[warn] auto-update failed: ") + c.reason),
              std::string::npos)
        << c.name << ": " << run.err;
    EXPECT_EQ(installedVersion(), "v9.0.0") << c.name;
  }
  // The marker file is absent only if the tampered installer never ran.
  EXPECT_FALSE(std::filesystem::exists(home_.file("owned")));
}

}  // namespace
}  // namespace tidewire
