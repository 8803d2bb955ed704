/*
 * Runs cmdDoctor with captured streams on a machine built by FreshMachine, then checks both the
 * --json document and the text report. FreshMachine makes an empty bin directory the whole PATH,
 * turns off .env loading and moves into an empty working directory. Tests then add environment
 * variables, saved credentials or PATH entries before calling doctor. The JSON checks cover the
 * warnings, the ordered actions and their shell commands, per-source and per-runtime flags, the
 * auth source and the install details.
 */
#include "install/doctor.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "base/auth/credentials.hpp"
#include "base/sys/process.hpp"
#include "support/stand_in.hpp"
#include "support/test_support.hpp"

namespace tidewire {
namespace {

// doctor exits 0 even when it reports warnings, and 2 for an unknown flag.
struct DoctorRun {
  int status;
  std::string out;
  std::string err;
};

DoctorRun doctor(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  int status = cmdDoctor(args, out, err);
  return {status, out.str(), err.str()};
}

/// A machine with nothing: no bundle, no credentials, no runtimes.
struct FreshMachine {
  testing::ScopedSystem system;
  testing::StandInBin bin;
  testing::TempDir cwd;
  FreshMachine() {
    // Only entries the test adds to bin can be found on PATH.
    system.setEnv("PATH", bin.dir());
    system.setEnv("TIDEWIRE_IGNORE_DOTENV", "1");
    system.setCwd(cwd.path());
  }
};

TEST(Doctor, FreshMachineHasThreeWarningsAndActions) {
  FreshMachine machine;
  DoctorRun run = doctor({"--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  Value doc = testing::json(run.out);
  EXPECT_FALSE(doc.get("root_ok").boolean());
  EXPECT_EQ(doc.get("tidewire_root").str(), "");
  // Three warnings go with three actions, in a fixed order: reinstall first, then the key, then
  // the X token.
  EXPECT_EQ(doc.get("warnings").array().size(), 3u);
  std::vector<std::string> ids;
  for (const Value& a : doc.get("actions").array()) ids.emplace_back(a.get("id").str());
  EXPECT_EQ(ids, (std::vector<std::string>{"reinstall", "configure_corvantis", "configure_x"}));
  const std::string reinstall(doc.get("actions").array()[0].get("command").str());
  // Downloads, verifies the signature, and only then runs.
  EXPECT_LT(reinstall.find("curl"), reinstall.find("minisign -V"));
  EXPECT_LT(reinstall.find("minisign -V"), reinstall.find("&& sh "));
  EXPECT_EQ(reinstall.find("| sh"), std::string::npos);
  // The credentialed sources are missing (the public community searches need no key).
  for (const char* name : {"news_search", "x_news", "x", "x_trends"}) {
    EXPECT_FALSE(doc.get("sources").get(name).boolean()) << name;
  }
  // Every runtime entry, whatever its name, must report not detected, since PATH holds nothing.
  for (const auto& [key, status] : doc.get("runtimes").object()) {
    EXPECT_FALSE(status.get("detected").boolean()) << key;
  }
  EXPECT_EQ(testing::compact(doc.get("auth")),
            R"({"corvantis_configured":false,"source":null,"x_api_configured":false})");
  // Without TIDEWIRE_DISTRIBUTION the install is reported as managed.
  EXPECT_EQ(doc.get("install").get("distribution").str(), "managed");
  EXPECT_FALSE(doc.get("install").get("cli_installed").boolean());

  // Without --json the same findings come as text, with a NEXT ACTIONS section and [warn] lines.
  DoctorRun text = doctor({});
  EXPECT_EQ(text.status, 0);
  EXPECT_NE(text.out.find("Corvantis"), std::string::npos);
  EXPECT_NE(text.out.find("NEXT ACTIONS"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("[warn] X bearer token is not configured"), std::string::npos);
}

// With no release key built in, the reinstall command never runs a check
// that cannot pass (an empty key) nor an unverified installer: it takes the
// key from TIDEWIRE_RELEASE_PUBKEY and stops with a clear message without it.
TEST(Doctor, ReinstallCommandWithoutAReleaseKeyAsksForOne) {
  FreshMachine machine;
  auto reinstallCommand = [] {
    Value doc = testing::json(doctor({"--json"}).out);
    return std::string(doc.get("actions").array()[0].get("command").str());
  };
  std::string command = reinstallCommand();
  // The command never hands -P an empty key. It reads the variable when the command runs.
  EXPECT_EQ(command.find("-P ''"), std::string::npos) << command;
  EXPECT_NE(command.find("-P \"$TIDEWIRE_RELEASE_PUBKEY\""), std::string::npos) << command;
  testing::TempDir empty;
  // Running the command under sh, with PATH set to an empty directory, shows it stops with the
  // message and a nonzero status before anything is downloaded.
  auto ran = runCaptured({"/bin/sh", "-c", command}, {{"PATH", empty.path()}});
  ASSERT_TRUE(ran);
  EXPECT_NE(ran->exitStatus, 0);
  EXPECT_NE(ran->output.find("this build has no release key: set TIDEWIRE_RELEASE_PUBKEY"),
            std::string::npos)
      << ran->output;
  EXPECT_EQ(ran->output.find("curl"), std::string::npos) << "nothing was downloaded";

  // Once the variable is set while doctor runs, its value is written into the command directly.
  machine.system.setEnv("TIDEWIRE_RELEASE_PUBKEY", "RWQkey");
  EXPECT_NE(reinstallCommand().find("-P RWQkey && sh "), std::string::npos);
}

TEST(Doctor, ConfiguredMachineHasNothingToDo) {
  FreshMachine machine;
  testing::TempDir root;
  root.write("skills/tidewire-detector/SKILL.md", "x");
  machine.system.setEnv("TIDEWIRE_ROOT", root.path());
  machine.system.setEnv("CORVANTIS_API_KEY", "crvs_test");
  machine.system.setEnv("TWITTER_API_BEARER_TOKEN", "token");
  machine.system.setEnv("TIDEWIRE_DISTRIBUTION", "npm");
  machine.bin.add("codex");
  // Saved as well, so the bridge Codex starts with a bare environment finds it.
  ASSERT_TRUE(writeCredentials("crvs_test_saved"));

  Value doc = testing::json(doctor({"--json"}).out);
  EXPECT_EQ(testing::compact(doc.get("warnings")), "[]");
  EXPECT_EQ(testing::compact(doc.get("actions")), "[]");
  // The environment is still reported as the source over the saved copy.
  EXPECT_EQ(doc.get("auth").get("source").str(), "environment:CORVANTIS_API_KEY");
  EXPECT_TRUE(doc.get("install").get("cli_installed").boolean());
  // With npm as the distribution, the CLI counts as installed and its command is the bare name.
  EXPECT_EQ(testing::compact(doc.get("install").get("cli_command")), R"(["tidewire"])");
  EXPECT_TRUE(doc.get("runtimes").get("codex").get("detected").boolean());
  EXPECT_TRUE(doc.get("sources").get("news_search").boolean());
  EXPECT_TRUE(doc.get("sources").get("x").boolean());

  DoctorRun text = doctor({});
  EXPECT_NE(text.out.find("ok  environment:CORVANTIS_API_KEY"), std::string::npos) << text.out;
  // The success line ends the text report only when no warnings or actions remain.
  EXPECT_TRUE(text.out.ends_with("[success] doctor found no actionable problems.\n")) << text.out;
}

TEST(Doctor, HintsNameTheProgramAsItIsReachedFromHere) {
  FreshMachine machine;
  machine.system.setEnv("CORVANTIS_API_KEY", "crvs_only_in_env");
  machine.bin.add("openclaw");
  // No tidewire on PATH and none in the home's bin: hints name this program's path.
  std::error_code ec;
  // This test binary's own path is what doctor is expected to print in hints when no tidewire is
  // found.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  Value doc = testing::json(doctor({"--json"}).out);
  // The key comes from the environment, so index 1 is the X token action here.
  EXPECT_EQ(doc.get("actions").array()[1].get("command").str(),
            self + " auth set-x --bearer-token <token>");
  std::vector<Value> warnings = doc.get("warnings").array();
  // The third warning is the environment-only one, raised because the runtime added to PATH starts
  // servers without the environment.
  ASSERT_EQ(warnings.size(), 3u) << testing::compact(doc.get("warnings"));
  EXPECT_EQ(warnings[2].str(),
            "the Corvantis API key is only in this shell's environment; OpenClaw starts MCP "
            "servers without it, so the corvantis bridge will not find it there. Save it with: " +
                self + " auth set-corvantis --key <crvs_...>");
  DoctorRun text = doctor({});
  EXPECT_NE(text.out.find("[warn] the Corvantis API key is only in this shell's environment"),
            std::string::npos)
      << text.out;

  // With this program on PATH under its own name, the hints read "tidewire ...".
  std::filesystem::create_symlink(self, machine.bin.dir() + "/tidewire");
  doc = testing::json(doctor({"--json"}).out);
  EXPECT_EQ(doc.get("actions").array()[1].get("command").str(),
            "tidewire auth set-x --bearer-token <token>");
}

TEST(Doctor, NpmReinstallAndBadFlags) {
  FreshMachine machine;
  machine.system.setEnv("TIDEWIRE_DISTRIBUTION", "npm");
  Value doc = testing::json(doctor({"--json"}).out);
  // For npm installs the reinstall action is the npm global install instead of the download
  // script.
  EXPECT_EQ(doc.get("actions").array()[0].get("command").str(), "npm i -g tidewire");
  EXPECT_EQ(doctor({"--bogus"}).status, 2);
}

}  // namespace
}  // namespace tidewire
