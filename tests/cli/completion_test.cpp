// The completion scripts and the manual page, generated from the command
// table: bash's own completion machinery run over partial command lines, the
// zsh script under stand-ins for its completion builtins, the page checked by
// the man page linters, and the table checked against the handlers.
#include <filesystem>

#include <gtest/gtest.h>

#include "base/sys/process.hpp"
#include "base/text/strings.hpp"
#include "cli/command_catalog.hpp"
#include "cli/completion.hpp"
#include "cli/manual.hpp"
#include "cli_test_support.hpp"

namespace tidewire {
namespace {

/// A tidewire home with one monitor and one tracker, and a working
/// directory with a few files, for the completions to find.
class CompletionTest : public ::testing::Test {
 protected:
  // A monitor counts only when it has a profile.json. harbor-coffee has one; half-made has only a
  // brief and must never be offered. The files in work and the bundle directory are what file
  // completion should list.
  CompletionTest() {
    dir_.write("home/monitors/harbor-coffee/profile.json", "{}");
    dir_.write("home/monitors/half-made/brief.md", "no profile: not a monitor");
    dir_.write("home/coverage/launch-watch/tracker.json", "{}");
    dir_.write("work/profile.json", "{}");
    dir_.write("work/prices.json", "{}");
    std::filesystem::create_directories(dir_.file("work/bundle"));
    // Each test writes the bash script again. The zsh test replaces script_ with its own script.
    script_ = dir_.write("tidewire.bash", bashCompletion());
  }

  /// The words of line as readline hands them to a completion function:
  /// split at spaces and around "=", with an empty last word after a space.
  static std::vector<std::string> lineWords(const std::string& line) {
    // For example, "tidewire filter-apply --output=p" becomes tidewire, filter-apply, --output, =,
    // p. A trailing space gives a final empty word, which the empty-token check keeps as it is.
    std::vector<std::string> words;
    for (const std::string& token : split(line, " ")) {
      size_t equals = token.find('=');
      if (equals == std::string::npos || token.empty()) {
        words.push_back(token);
        continue;
      }
      words.push_back(token.substr(0, equals));
      words.push_back("=");
      if (equals + 1 < token.size()) words.push_back(token.substr(equals + 1));
    }
    return words;
  }

  /// What the script offers for line, completed at its end, sorted.
  std::vector<std::string> offered(const std::string& shell, const std::string& program,
                                   const std::string& line) {
    // env -C runs the shell inside work, so file completions list that directory. After the
    // program text, "completion" becomes $0, the script path becomes $1, and the line's words
    // follow.
    std::vector<std::string> argv = {"/usr/bin/env", "-C", dir_.file("work"), shell, "-c",
                                     program,        "completion", script_};
    for (const std::string& word : lineWords(line)) argv.push_back(word);
    // TIDEWIRE_HOME points at the fixture's home, so the only monitor and tracker slugs offered
    // are harbor-coffee and launch-watch.
    auto ran = runCaptured(argv, {{"HOME", dir_.path()},
                                  {"TIDEWIRE_HOME", dir_.file("home")},
                                  {"PATH", "/usr/bin:/bin"}});
    EXPECT_TRUE(ran) << (ran ? "" : ran.error().message);
    if (!ran) return {};
    // A nonzero status includes 9, which the bash program uses when the tidewire completion was
    // never registered.
    EXPECT_EQ(ran->exitStatus, 0) << line << "\n" << ran->output;
    std::vector<std::string> words;
    // Each offered candidate is on its own line. Blank lines are dropped, so an empty reply
    // becomes an empty vector.
    for (const std::string& word : split(ran->output, "\n")) {
      if (!word.empty()) words.push_back(word);
    }
    return words;
  }

  std::vector<std::string> complete(const std::string& line) {
    // The program sources the script, checks that tidewire is registered, sets COMP_WORDS to every
    // word and COMP_CWORD to the index of the last word, calls _tidewire and prints COMPREPLY in
    // sorted order.
    std::string program =
        "source \"$1\"; shift; complete -p tidewire >/dev/null || exit 9\n"
        "COMP_WORDS=(\"$@\"); COMP_CWORD=$(( $# - 1 ))\n"
        "_tidewire\n"
        "printf '%s\\n' \"${COMPREPLY[@]}\" | sort\n";
    return offered("/bin/bash", program, line);
  }

  testing::TempDir dir_;
  std::string script_;
};

using Words = std::vector<std::string>;

// The empty cases matter too. "monitor l" offers nothing because no subcommand starts with l.
// After --mock, free search words follow, so nothing is offered. "--output=p" is completed through
// the separate "=" word.
TEST_F(CompletionTest, BashCompletesCommandsFlagsFilesAndSlugs) {
  struct Case {
    const char* line;
    Words offered;
  } cases[] = {
      {"tidewire mon", {"monitor"}},
      {"tidewire re", {"report"}},
      {"tidewire monitor ", {"brief", "init", "open", "run", "schedule", "status", "test"}},
      {"tidewire monitor l", {}},  // there is no `monitor list`
      {"tidewire monitor o", {"open"}},
      {"tidewire monitor status ", {"harbor-coffee"}},
      {"tidewire monitor run h", {"harbor-coffee"}},
      {"tidewire coverage check ", {"launch-watch"}},
      {"tidewire coverage record launch-watch --i", {"--input"}},
      {"tidewire detector run --prof", {"--profile", "--profile-relevance-min-profile-match"}},
      {"tidewire detector run --profile pr", {"prices.json", "profile.json"}},
      {"tidewire detector --mo", {"--mock", "--monitor-name"}},
      {"tidewire detector run --depth ", {"deep", "default", "quick"}},
      {"tidewire detector run --mock ", {}},  // free search words
      {"tidewire install --source ", {"bundle"}},
      {"tidewire filter-apply --output=p", {"prices.json", "profile.json"}},
      {"tidewire filter-apply --include ", {"keep", "monitor_only", "reject"}},
      {"tidewire cluster --stale-max-band m", {"major", "moderate"}},
      {"tidewire report ", {"bundle", "prices.json", "profile.json"}},
      {"tidewire report --h", {"--html"}},
      {"tidewire run-summary --o", {"--output"}},
      {"tidewire help ", {"auth", "coverage", "detector", "doctor", "setup"}},
      {"tidewire auth set-", {"set-corvantis", "set-x"}},
      {"tidewire mcp ", {"setup", "status"}},
      {"tidewire setup --runtime cl", {"claude"}},
      {"tidewire completion ", {"bash", "zsh"}},
  };
  // The line is printed with each failure, so a mismatch shows which partial command produced it.
  for (const Case& c : cases) EXPECT_EQ(complete(c.line), c.offered) << c.line;
}

TEST_F(CompletionTest, ZshScriptOffersTheSame) {
  if (!std::filesystem::exists("/usr/bin/zsh")) GTEST_SKIP() << "zsh is not installed";
  // The zsh test needs the zsh script, so it overwrites script_ for this test only.
  script_ = dir_.write("_tidewire", zshCompletion());
  // compadd, _files and compset stand in for the completion system's builtins.
  std::string program =
      "compadd() { while [[ $1 == -* ]]; do [[ $1 == -- ]] && { shift; break; }; shift; done;"
      " print -l -- \"$@\"; }\n"
      "_files() { print -l -- ${(f)\"$(ls)\"}; }\n"
      "compset() { :; }\n"
      "script=$1; shift; words=(\"$@\"); CURRENT=$#\n"
      "source $script | sort\n";
  struct Case {
    const char* line;
    Words offered;
  } cases[] = {
      {"tidewire monitor ", {"brief", "init", "open", "run", "schedule", "status", "test"}},
      {"tidewire monitor status ", {"harbor-coffee"}},
      {"tidewire coverage open ", {"launch-watch"}},
      {"tidewire detector run --depth ", {"deep", "default", "quick"}},
      {"tidewire report --html ", {"bundle", "prices.json", "profile.json"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(offered("/usr/bin/zsh", program, c.line), c.offered) << c.line;
  }
}

// A command's probed flag set must exist exactly when its spec says it has flags. Any value flag
// that names a path must complete with something other than plain text.
TEST(CommandCatalog, EveryCommandWithFlagsHandsOverItsRealFlagSet) {
  testing::ScopedSystem system;
  for (const CatalogCommand& command : commandCatalog()) {
    EXPECT_EQ(command.probed, command.spec->hasFlags) << command.spec->words;
    for (const FlagDescription& flag : command.flags) {
      // A value flag that names a path is completed with file names.
      bool pathLike = flag.name == "output" || flag.name.ends_with("-file") ||
                      flag.usage.find("JSON") != std::string::npos;
      // An empty typeWord marks a flag that takes no value, so such a flag is left out of the path
      // check.
      if (!flag.typeWord.empty() && pathLike) {
        EXPECT_NE(flagValueKind(flag.name), FlagValue::Text)
            << command.spec->words << " --" << flag.name;
      }
    }
  }
}

TEST(ManualPage, NamesEveryCommandFlagAndSection) {
  testing::ScopedSystem system;
  // A fixed date keeps the generated page the same from run to run.
  std::string page = manualPage("2026-05-01");
  for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "MONITORS", "COVERAGE TRACKERS",
                              "ENVIRONMENT", "FILES", "EXIT STATUS", "EXAMPLES"}) {
    EXPECT_NE(page.find(std::string(".SH ") + section + "\n"), std::string::npos) << section;
  }
  // The page must begin with a troff comment line.
  EXPECT_TRUE(page.starts_with(".\\\" ")) << "a comment line first";
  EXPECT_NE(page.find(".TH TIDEWIRE 1 2026-05-01 \"tidewire v0.1.5\""), std::string::npos);
  for (const CatalogCommand& command : commandCatalog()) {
    std::string words(command.spec->words);
    std::string escaped;
    // The page writes each hyphen as \-, so "run-summary" must appear as run\-summary in bold.
    for (char c : words) escaped += c == '-' ? std::string("\\-") : std::string(1, c);
    EXPECT_NE(page.find("\\fBtidewire " + escaped + "\\fR"), std::string::npos) << words;
    for (const FlagDescription& flag : command.flags) {
      std::string name;
      for (char c : flag.name) name += c == '-' ? std::string("\\-") : std::string(1, c);
      // Each flag must appear with both of its hyphens escaped, as \-\-name.
      EXPECT_NE(page.find("\\-\\-" + name), std::string::npos) << words << " --" << flag.name;
    }
  }
  for (const char* variable : {"TIDEWIRE_HOME", "TIDEWIRE_ROOT", "TIDEWIRE_STORE", "NO_COLOR",
                               "CORVANTIS_API_KEY", "TIDEWIRE_X_API_BASE", "HERMES_CONFIG"}) {
    EXPECT_NE(page.find(variable), std::string::npos) << variable;
  }
}

TEST(ManualPage, RendersWithoutWarnings) {
  testing::ScopedSystem system;
  testing::TempDir dir;
  std::string page = dir.write("tidewire.1", manualPage("2026-05-01"));
  bool linted = false;
  if (std::filesystem::exists("/usr/bin/mandoc")) {
    // Both the exit status and the output are checked, so even a warning without a failing status
    // fails the test.
    auto lint = runCaptured({"/usr/bin/mandoc", "-T", "lint", page}, {{"PATH", "/usr/bin:/bin"}});
    ASSERT_TRUE(lint);
    EXPECT_EQ(lint->exitStatus, 0) << lint->output;
    EXPECT_EQ(lint->output, "");
    linted = true;
  }
  if (std::filesystem::exists("/usr/bin/groff")) {
    // -ww turns on every warning and -z discards the rendered page, so any output at all is a
    // diagnostic.
    auto render =
        runCaptured({"/usr/bin/groff", "-ww", "-z", "-man", "-Tutf8", page},
                    {{"PATH", "/usr/bin:/bin"}, {"LC_ALL", "C.UTF-8"}});
    ASSERT_TRUE(render);
    EXPECT_EQ(render->exitStatus, 0) << render->output;
    EXPECT_EQ(render->output, "");
    linted = true;
  }
  // The test is skipped only when neither checker was available to run.
  if (!linted) GTEST_SKIP() << "neither mandoc nor groff is installed (scripts/deps installs them)";
}

TEST(CompletionCommand, PrintsEachScriptAndRefusesOtherShells) {
  testing::ScopedSystem system;
  auto bash = testing::runCLI({"completion", "bash"});
  EXPECT_EQ(bash.status, 0);
  // The bash script must end by registering _tidewire for tidewire.
  EXPECT_TRUE(bash.out.ends_with("complete -F _tidewire tidewire\n"));
  auto zsh = testing::runCLI({"completion", "zsh"});
  EXPECT_TRUE(zsh.out.starts_with("#compdef tidewire\n"));
  auto fish = testing::runCLI({"completion", "fish"});
  EXPECT_EQ(fish.status, 1);
  // Any shell other than bash or zsh exits with status 1 and a single usage error line.
  EXPECT_EQ(fish.err, "[error] usage: tidewire completion bash|zsh\n");
}

}  // namespace
}  // namespace tidewire
