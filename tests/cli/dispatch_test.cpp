/*
 * Runs the command-line dispatcher in-process through runCLI, which takes the arguments and
 * optional standard input and returns the exit status, standard output and standard error. Each
 * case compares them with golden screens or literal text. Each case, or each test, builds its own
 * testing::ScopedSystem before running. Tests that install a hook with setAutoUpdateHook clear it
 * with nullptr before they end. That hook is consulted before any command is dispatched.
 */
#include "cli/dispatch.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "cli_test_support.hpp"

namespace tidewire {
namespace {

using Strings = std::vector<std::string>;
using testing::golden;
using testing::runCLI;

// Help may be asked for before or after a command, with any of its three spellings. Words after
// the topic, and unknown flags after the help flag, are ignored: "detector run -h --bogus" still
// prints the run flags screen with status 0.
TEST(Dispatch, HelpScreensGoToStandardOutput) {
  struct Case {
    Strings args;
    const char* file;
  };
  const Case cases[] = {
      {{}, "usage.txt"},
      {{"help"}, "usage.txt"},
      {{"-h"}, "usage.txt"},
      {{"--help"}, "usage.txt"},
      {{"help", "auth"}, "help_auth.txt"},
      {{"--help", "coverage"}, "help_coverage.txt"},
      {{"-h", "detector", "ignored"}, "help_detector.txt"},
      {{"help", "doctor"}, "help_doctor.txt"},
      {{"help", "setup"}, "help_setup.txt"},
      {{"detector", "help"}, "help_detector.txt"},
      {{"detector", "--help", "--mock"}, "help_detector.txt"},
      {{"detector", "-h"}, "help_detector.txt"},
      {{"detector", "run", "--help"}, "detector_run_flags.txt"},
      {{"detector", "run", "-h", "--bogus"}, "detector_run_flags.txt"},
  };
  for (const Case& c : cases) {
    testing::ScopedSystem system;
    auto result = runCLI(c.args);
    // The printed argument list names the failing case, since all cases share one loop.
    EXPECT_EQ(result.status, 0) << ::testing::PrintToString(c.args);
    EXPECT_EQ(result.out, golden(c.file)) << ::testing::PrintToString(c.args);
    EXPECT_EQ(result.err, "") << ::testing::PrintToString(c.args);
  }
}

// An unknown command prints the usage screen and then one error line, all on standard error, with
// status 1. Command names are case-sensitive ("Detector"), and an empty argument is an unknown
// command too. An unknown help topic gets only its error line, without usage. "-v" is not a
// spelling of version, while "--version extra" still prints the version.
TEST(Dispatch, CommandLineErrors) {
  // Read once because every unknown-command case expects it as the prefix of standard error.
  const std::string usage = golden("usage.txt");
  struct Case {
    Strings args;
    int status;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {{"version"}, 0, "v0.1.5\n", ""},
      {{"--version", "extra"}, 0, "v0.1.5\n", ""},
      {{"-v"}, 1, "", usage + "[error] unknown command: -v\n"},
      {{"bogus", "--help"}, 1, "", usage + "[error] unknown command: bogus\n"},
      {{"Detector"}, 1, "", usage + "[error] unknown command: Detector\n"},
      {{""}, 1, "", usage + "[error] unknown command: \n"},
      {{"help", "monitor"}, 1, "", "[error] unknown help topic: monitor\n"},
      {{"help", "version"}, 1, "", "[error] unknown help topic: version\n"},
      {{"help", "Detector"}, 1, "", "[error] unknown help topic: Detector\n"},
      {{"mcp"}, 1, "", "[error] usage: tidewire mcp setup|status\n"},
      {{"mcp", "Setup"}, 1, "", "[error] usage: tidewire mcp setup|status\n"},
      {{"runtimes"}, 1, "", "[error] usage: tidewire runtimes detect\n"},
      {{"runtimes", "list"}, 1, "", "[error] usage: tidewire runtimes detect\n"},
      {{"skills", "remove"}, 1, "", "[error] unknown skills command: remove\n"},
      {{"skills", "--help"}, 0, "Usage: tidewire skills list|install|status\n", ""},
      {{"skills", "-h", "x"}, 0, "Usage: tidewire skills list|install|status\n", ""},
  };
  for (const Case& c : cases) {
    testing::ScopedSystem system;
    auto result = runCLI(c.args);
    EXPECT_EQ(result.status, c.status) << ::testing::PrintToString(c.args);
    EXPECT_EQ(result.out, c.out) << ::testing::PrintToString(c.args);
    EXPECT_EQ(result.err, c.err) << ::testing::PrintToString(c.args);
  }
}

// "--input -" makes record and check read the items passed as runCLI's second argument. The order
// matters: init creates the "launch" tracker both later commands name, and record stores the URL
// as one new alert, so check of the same items counts it as known.
TEST(Dispatch, CoverageCommandsReadStandardInput) {
  testing::ScopedSystem system;
  testing::TempDir dir;
  // HOME and STORE point into the temporary directory, so the store and tracker start empty for
  // this test.
  system.setEnv("TIDEWIRE_HOME", dir.file("home"));
  system.setEnv("TIDEWIRE_STORE", dir.file("store.db"));
  std::string config = dir.write("tracker.json", R"({"keywords": ["Lumen X1"]})");
  ASSERT_EQ(runCLI({"coverage", "init", "launch", "--config", config}).status, 0);
  const std::string items = R"([{"url": "https://example.com/x1", "verdict": "feature"}])";
  auto recorded = runCLI({"coverage", "record", "launch", "--input", "-"}, items);
  ASSERT_EQ(recorded.status, 0) << recorded.err;
  EXPECT_EQ(testing::json(recorded.out).get("new_alert_count").number(), 1);
  auto checked = runCLI({"coverage", "check", "launch", "--input", "-"}, items);
  ASSERT_EQ(checked.status, 0) << checked.err;
  EXPECT_EQ(testing::json(checked.out).get("known_count").number(), 1);
}

TEST(Dispatch, PathPrintsTheInstallRootOrItsError) {
  testing::ScopedSystem system;
  testing::TempDir root;
  // Gives the root a skills entry, which the path command accepts as a sign of the install root.
  root.write("skills/keep", "");
  system.setEnv("TIDEWIRE_ROOT", root.path());
  auto found = runCLI({"path"});
  EXPECT_EQ(found.status, 0);
  EXPECT_EQ(found.out, root.path() + "\n");
  EXPECT_EQ(found.err, "");

  // The skills folder itself holds only the file keep, so it is refused with status 1 and one
  // error line naming the path.
  system.setEnv("TIDEWIRE_ROOT", root.file("skills"));
  auto missing = runCLI({"path"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "[error] TIDEWIRE_ROOT does not look like the tidewire repo: " +
                             root.file("skills") + "\n");
}

// The hook sees the full argument list, empty lists included. When it returns handled with status
// 7, the command never runs: nothing reaches standard output and the status is the hook's. A
// default outcome lets the command proceed normally.
TEST(Dispatch, SelfUpdateCheckRunsFirst) {
  testing::ScopedSystem system;
  Strings seen;
  bool handle = true;
  // handle is captured by reference, so setting it false below changes what this same hook does on
  // the second run.
  setAutoUpdateHook([&](const Strings& args, std::ostream& err) {
    seen = args;
    if (!handle) return autoUpdateOutcome{};
    err << "updated\n";
    return autoUpdateOutcome{7, true};
  });
  auto handled = runCLI({"version", "--x"});
  EXPECT_EQ(seen, (Strings{"version", "--x"}));
  EXPECT_EQ(handled.status, 7);
  EXPECT_EQ(handled.out, "");
  EXPECT_EQ(handled.err, "updated\n");

  handle = false;
  auto passed = runCLI({});
  EXPECT_EQ(seen, Strings{});
  EXPECT_EQ(passed.status, 0);
  EXPECT_EQ(passed.out, golden("usage.txt"));
  // Cleared so the last check reaches the built-in maybeAutoUpdate rather than the test hook.
  setAutoUpdateHook(nullptr);

  // The built-in check never takes over for a program outside the home's bin.
  EXPECT_FALSE(maybeAutoUpdate({"detector"}, std::cerr).handled);
}

// Whatever escapes, of any type, ends the run with status 1, empty standard output and a single
// line. Control bytes in the message are printed as escapes, so ESC appears as the text \x1b and
// BEL as \x07 and no terminal sequence takes effect. An exception that is not a std::exception
// reads "unknown exception".
TEST(Dispatch, AnEscapedExceptionEndsTheCommandWithOneErrorLine) {
  testing::ScopedSystem system;
  struct Case {
    std::function<void()> fault;
    std::string line;
  };
  const Case cases[] = {
      {[] { throw std::logic_error("JSON value is not a text"); },
       "[error] internal error: JSON value is not a text\n"},
      {[] { throw std::runtime_error("bad\x1b]0;title\a"); },
       "[error] internal error: bad\\x1b]0;title\\x07\n"},
      {[] { throw 42; }, "[error] internal error: unknown exception\n"},
  };
  for (const Case& c : cases) {
    // The hook runs before dispatch, so throwing from it sends the exception through the whole
    // command path. c is captured by reference and stays valid until runCLI returns within this
    // iteration.
    setAutoUpdateHook([&](const Strings&, std::ostream&) -> autoUpdateOutcome {
      c.fault();
      return {};
    });
    auto run = runCLI({"version"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.line);
  }
  setAutoUpdateHook(nullptr);
}

// With no colour setting, neither a help screen nor an error contains an escape byte.
// TIDEWIRE_COLOR=always wins over NO_COLOR, colouring both the headings of the usage screen and
// the error tag.
TEST(Dispatch, ScreensAreColouredOnlyWhenColourIsOn) {
  testing::ScopedSystem system;
  EXPECT_EQ(runCLI({"help", "doctor"}).out.find('\x1b'), std::string::npos);
  EXPECT_EQ(runCLI({"bogus"}).err.find('\x1b'), std::string::npos);

  system.setEnv("TIDEWIRE_COLOR", "always");
  system.setEnv("NO_COLOR", "1");
  auto coloured = runCLI({"bogus"});
  EXPECT_NE(coloured.err.find("\x1b[38;5;209m\x1b[1mCOMMANDS\x1b[0m\n"), std::string::npos);
  EXPECT_TRUE(coloured.err.ends_with("\x1b[31m[error]\x1b[0m unknown command: bogus\n"));
}

}  // namespace
}  // namespace tidewire

namespace tidewire {
namespace {

// "-" as an output path is standard output, as "-" as an input path is
// standard input; where standard input cannot serve, one line says so
// instead of looking for a file named "-".
TEST(Dispatch, DashIsAStandardStreamOrSaysItIsNot) {
  testing::ScopedSystem system;
  testing::TempDir dir;
  // The fixed clock and ignored dotenv keep the mock detector run independent of the machine. With
  // the work directory set to dir, relative names in the cases such as candidates.json are the
  // files written here.
  system.setNow("2026-05-01T12:00:00Z");
  system.setEnv("TIDEWIRE_STORE", dir.file("store.db"));
  system.setEnv("TIDEWIRE_HOME", dir.file("home"));
  system.setEnv("TIDEWIRE_IGNORE_DOTENV", "1");
  system.setEnv("TIDEWIRE_WORKDIR", dir.path());
  // The mock detector's candidates serve both as the file candidates.json and as piped input, so
  // each command sees the same data from a file and from "-".
  auto detector = runCLI({"detector", "run", "acme", "--mock"});
  ASSERT_EQ(detector.status, 0) << detector.err;
  dir.write("candidates.json", detector.out);
  dir.write("decisions.json", "[]");

  struct Case {
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string outStart;  // what standard output starts with
    std::string err;
  } cases[] = {
      {{"cluster", "--candidates", "candidates.json", "--output", "-"}, "", 0, "{\n", ""},
      {{"cluster", "--candidates", "-", "--output", "-"}, detector.out, 0, "{\n", ""},
      {{"filter-apply", "--candidates", "candidates.json", "--decisions", "decisions.json",
        "--allow-missing", "--output", "-"},
       "", 0, "{\n", ""},
      {{"origin-apply", "--candidates", "candidates.json", "--origins", "-", "--allow-missing",
        "--output", "-"},
       R"({"findings": []})", 0, "{\n", ""},
      {{"run-summary", "candidates.json", "--output", "-"}, "", 0, "{\n", ""},
      {{"report", "-"}, detector.out, 0, "RUN\n", ""},
      {{"report", "-", "--html", "-"}, detector.out, 0, "<!DOCTYPE html>", ""},
      {{"run-summary", "-"}, detector.out, 1, "",
       "[error] - (standard input) is not read here; name a file instead\n"},
      {{"monitor", "init", "--profile", "-"}, "{}", 1, "",
       "[error] - (standard input) is not read here; name a file instead\n"},
      {{"detector", "run", "--mock", "--profile", "-"}, "{}", 1, "",
       "[error] --profile -: the profile is not read from standard input; name its file\n"},
  };
  // Only the start of standard output is compared, since the rest depends on the run's content.
  for (const Case& c : cases) {
    auto result = runCLI(c.args, c.input);
    std::string shown = ::testing::PrintToString(c.args);
    EXPECT_EQ(result.status, c.status) << shown << "\n" << result.err;
    EXPECT_TRUE(result.out.starts_with(c.outStart)) << shown << "\n" << result.out;
    EXPECT_EQ(result.err, c.err) << shown;
  }
  // "--output -" must write to standard output, never to a file literally named "-" in the work
  // directory.
  EXPECT_FALSE(std::filesystem::exists(dir.file("-"))) << "no file named -";
}

}  // namespace
}  // namespace tidewire
