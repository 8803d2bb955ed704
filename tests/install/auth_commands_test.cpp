/*
 * Drives the auth subcommands and the login prompt through in-memory streams, then checks exit
 * codes, printed text, the files written and their modes. The auth and login helpers wrap cmdAuth
 * and cmdLogin, so each test reads one status plus the captured out and err. savedKey reads the
 * stored key back out of the credentials JSON. Each test first opens a testing::ScopedSystem and
 * sets environment variables through it. Paths such as credentialsPath and tidewireEnvPath are
 * read only after that, so they resolve inside that test's setup.
 */
#include "install/auth_commands.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/auth/credentials.hpp"
#include "base/sys/files.hpp"
#include "base/sys/paths.hpp"
#include "support/stand_in.hpp"
#include "support/test_support.hpp"

namespace tidewire {
namespace {

// Result of one command: the returned exit status and the full text written to each stream. These
// tests expect 0 for success, 1 for rejected or absent values, and 2 for unknown flags.
struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// Help printer handed to cmdAuth. Its fixed text shows whether help was printed and on which
// stream, for example ahead of the usage error when no subcommand is given.
void fakeHelp(std::ostream& out) {
  out << "AUTH HELP\n";
}

Outcome auth(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  int status = cmdAuth(args, out, err, fakeHelp);
  return {status, out.str(), err.str()};
}

// typed becomes the input stream the prompt reads. An empty string means end of input at once,
// which the prompt reports as EOF.
Outcome login(const std::vector<std::string>& args, const std::string& typed) {
  std::istringstream in(typed);
  std::ostringstream out, err;
  int status = cmdLogin(args, in, out, err);
  return {status, out.str(), err.str()};
}

// Returns an empty string when no credentials file exists, so tests can compare against an
// expected key without a separate existence check.
std::string savedKey() {
  if (!fileExists(credentialsPath())) return "";
  return std::string(
      testing::json(testing::slurp(credentialsPath())).get("corvantis").get("api_key").str());
}

TEST(CorvantisKeyRule, PrefixLengthAndCharacters) {
  struct Case {
    std::string key;
    std::string error;  // "" = accepted
  };
  // The cases pin the boundaries. 'crvs_abcdef' (11 characters) is too short, while 'crvs_abcdefg'
  // (12) passes. 'crvs' alone gets the prefix error rather than the length error. The prefix check
  // is case-sensitive and anchored at the start. Embedded CR LF is rejected like a space.
  const Case cases[] = {
      {"crvs_abcdef", "Corvantis API key is too short"},
      {"crvs_abcdefg", ""},
      {"crvs_", "Corvantis API key is too short"},
      {"crvs", "Corvantis API keys should start with 'crvs_'"},
      {"CRVS_abcdefghij", "Corvantis API keys should start with 'crvs_'"},
      {"key_crvs_abcdefghij", "Corvantis API keys should start with 'crvs_'"},
      {"crvs_abc def ghi", "Corvantis API key must not contain white space or control characters"},
      {"crvs_abcdefg\r\nX-Evil: 1",
       "Corvantis API key must not contain white space or control characters"},
  };
  for (const Case& c : cases) {
    Status result = checkCorvantisKey(c.key);
    // A Status that converts to true means accepted, and the message is read only when it is
    // false. An accepted key therefore matches an empty expected error.
    EXPECT_EQ(result ? "" : result.error().message, c.error) << c.key;
  }
}

TEST(AuthSetCorvantis, SavesTrimmedKeyAndNeverPrintsIt) {
  testing::ScopedSystem system;
  // The spaces around the key are trimmed before saving. The success text names only the path and
  // the uses, never the key.
  Outcome run = auth({"set-corvantis", "--key", "  crvs_secret123  "});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(savedKey(), "crvs_secret123");
  EXPECT_EQ(run.out, "[success] saved Corvantis credentials to " + credentialsPath() +
                         "\n- used for: live news search, media database, find journalists\n"
                         "- MCP-compatible runtimes can now use tidewire mcp-bridge without "
                         "CORVANTIS_API_KEY exports.\n");
  struct stat info {};
  ASSERT_EQ(::stat(credentialsPath().c_str(), &info), 0);
  // Only the owner read and write bits may be set on the file that holds the key.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // status names the source as 'credentials:' plus the path without echoing the key. With no X
  // token saved, that source is JSON null.
  Outcome status = auth({"status"});
  EXPECT_EQ(status.status, 0);
  EXPECT_EQ(status.out.find("crvs_secret123"), std::string::npos);
  Value record = testing::json(status.out);
  EXPECT_EQ(record.get("corvantis_source").str(), "credentials:" + credentialsPath());
  EXPECT_TRUE(record.get("x_bearer_token_source").isNull());
}

TEST(AuthSetCorvantis, RejectsBadAndMissingKeys) {
  testing::ScopedSystem system;
  // A key of only spaces trims to nothing and counts as absent, so the usage line is printed
  // instead of a validation error.
  Outcome missing = auth({"set-corvantis", "--key", "   "});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "[error] usage: tidewire auth set-corvantis --key <crvs_...>\n");
  Outcome bad = auth({"set-corvantis", "--key", "crvs_abcdef"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "[error] invalid key: Corvantis API key is too short\n");
  EXPECT_EQ(bad.out, "");
  // A rejected key must leave no credentials file behind.
  EXPECT_FALSE(fileExists(credentialsPath()));
  EXPECT_EQ(auth({"set-corvantis", "--nope"}).status, 2);
}

TEST(AuthSet, TokenChoiceAndRejectedKeySavesNothing) {
  testing::ScopedSystem system;
  testing::TempDir dir;
  system.setEnv("TIDEWIRE_HOME", dir.path());
  // The existing .env holds a comment, an unrelated variable and an old token, so the test can see
  // what a rewrite keeps and what it drops.
  dir.write(".env", "# old\nOTHER=keep\nX_BEARER_TOKEN=old\n");

  // One invalid value fails the whole command, so the valid --x-token given with it is not written
  // either.
  Outcome rejected = auth({"set", "--corvantis-key", "CRVS_abcdefghij", "--x-token", "tok-new"});
  EXPECT_EQ(rejected.status, 1);
  EXPECT_NE(testing::slurp(dir.file(".env")).find("X_BEARER_TOKEN=old"), std::string::npos);

  // With both token flags, the first one (--x-bearer-token, trimmed) is kept. The rewrite drops
  // the old comment, adds a header line, keeps OTHER and quotes the values.
  Outcome both = auth({"set", "--x-bearer-token", " first ", "--x-token", "second"});
  ASSERT_EQ(both.status, 0) << both.err;
  EXPECT_EQ(testing::slurp(dir.file(".env")),
            "# Tidewire local credentials. Do not commit this file.\n"
            "OTHER=\"keep\"\nX_BEARER_TOKEN=\"first\"\n");
  EXPECT_EQ(both.out.find("first"), std::string::npos);

  // --x-token on its own is accepted in place of --x-bearer-token.
  EXPECT_EQ(auth({"set", "--x-token", "alias"}).status, 0);
  EXPECT_NE(testing::slurp(dir.file(".env")).find("X_BEARER_TOKEN=\"alias\""), std::string::npos);

  // set with no flags at all is a usage error, not a no-op.
  Outcome none = auth({"set"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err,
            "[error] usage: tidewire auth set [--corvantis-key KEY] [--x-bearer-token TOKEN]\n");
}

TEST(AuthSetX, SavesTokenWithNote) {
  testing::ScopedSystem system;
  // set-x writes to the .env at tidewireEnvPath, not to the credentials JSON. status then reports
  // the variable name as part of the source.
  Outcome run = auth({"set-x", "--token", "tok-123"});
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "[success] saved X API bearer token to " + tidewireEnvPath() +
                         "\n- used for: X News, X trends, and X post search\n");
  Value record = testing::json(auth({"status"}).out);
  EXPECT_TRUE(record.get("x_api_configured").boolean());
  EXPECT_EQ(record.get("x_bearer_token_source").str(),
            "dotenv:" + tidewireEnvPath() + ":X_BEARER_TOKEN");
  // The usage text names --bearer-token even though --token was accepted above.
  EXPECT_EQ(auth({"set-x"}).err, "[error] usage: tidewire auth set-x --bearer-token <token>\n");
}

TEST(AuthStatus, NothingConfigured) {
  testing::ScopedSystem system;
  // corvantis_get_key_url is built from this variable, which lets the test predict the whole
  // record.
  system.setEnv("CORVANTIS_WEB_BASE", "http://127.0.0.1:9/");
  Outcome run = auth({"status"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(testing::compact(testing::json(run.out)),
            R"({"configured":false,"corvantis_configured":false,)"
            R"("corvantis_get_key_url":"http://127.0.0.1:9/agents",)"
            R"("corvantis_set_command":"tidewire auth set-corvantis --key \u003ccrvs_...\u003e",)"
            R"("corvantis_source":null,"x_api_configured":false,)"
            R"("x_bearer_token_command":"tidewire auth set-x --bearer-token \u003ctoken\u003e",)"
            R"("x_bearer_token_source":null})");
}

TEST(AuthStatus, WarnsWhenOnlyTheEnvironmentHoldsTheKeyForBareEnvironmentRuntimes) {
  const std::string save = "tidewire auth set-corvantis --key <crvs_...>";
  struct Case {
    std::vector<std::string> runtimes;  // executables on PATH
    std::string saved;                  // where else the key is: "", "credentials", "dotenv"
    std::string warning;                // expected after "[warn] the Corvantis API key is ..."
  };
  const std::string intro = "[warn] the Corvantis API key is only in this shell's environment; ";
  const std::string tail =
      " MCP servers without it, so the corvantis bridge will not find it there. Save it with: " +
      save + "\n";
  // A warning appears only when the key sits solely in the environment and at least one listed
  // runtime starts servers without it. Runtimes that hand the environment on add nothing, and a
  // saved copy in either file silences the warning. Two such runtimes are joined with 'and'.
  const Case cases[] = {
      {{}, "", ""},
      {{"claude", "hermes"}, "", ""},  // both hand the environment on
      {{"codex"}, "", intro + "Codex starts" + tail},
      {{"codex", "claude", "openclaw"}, "", intro + "Codex and OpenClaw start" + tail},
      {{"openclaw"}, "credentials", ""},
      {{"openclaw"}, "dotenv", ""},
  };
  for (const Case& c : cases) {
    // Each case builds its own system and bin directory, so the runtimes found on PATH are exactly
    // the ones that case lists.
    testing::ScopedSystem system;
    testing::StandInBin bin;
    bin.add("tidewire");
    for (const std::string& name : c.runtimes) bin.add(name);
    system.setEnv("PATH", bin.dir());
    system.setEnv("TIDEWIRE_DISTRIBUTION", "npm");
    // Even with this set, a key written with writeTidewireEnv still counts as saved for the
    // warning.
    system.setEnv("TIDEWIRE_IGNORE_DOTENV", "1");
    system.setEnv("CORVANTIS_API_KEY", "crvs_fromenv123");
    if (c.saved == "credentials") ASSERT_TRUE(writeCredentials("crvs_saved12345"));
    if (c.saved == "dotenv") ASSERT_TRUE(writeTidewireEnv({{"CORVANTIS_API_KEY", "crvs_saved"}}));
    Outcome run = auth({"status"});
    // The warning goes to err and never changes the exit status.
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, c.warning) << testing::compact(Value(c.runtimes)) << " " << c.saved;
    // In every case the environment is reported as the source, even when a saved copy exists.
    EXPECT_EQ(testing::json(run.out).get("corvantis_source").str(),
              "environment:CORVANTIS_API_KEY");
  }
}

TEST(AuthHeaders, PrintsHeaderOnlyWhenKeyFound) {
  testing::ScopedSystem system;
  // With no key anywhere, headers exits 1 and err says how to get a key and save one.
  Outcome missing = auth({"headers"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err,
            "Corvantis API key not found. Get one: https://corvantis.com/agents\n"
            "Then run: tidewire auth set-corvantis --key <crvs_...>\n");

  system.setEnv("CORVANTIS_API_KEY", " crvs_fromenv1 ");
  // The debug variable adds one err line naming the source. The key in the printed header has its
  // spaces trimmed.
  system.setEnv("TIDEWIRE_AUTH_DEBUG", "1");
  Outcome found = auth({"headers"});
  EXPECT_EQ(found.status, 0);
  EXPECT_EQ(found.out, "{\"Authorization\":\"Bearer crvs_fromenv1\"}\n");
  EXPECT_EQ(found.err, "Loaded Corvantis API key from environment:CORVANTIS_API_KEY\n");
}

TEST(AuthLogout, RemovesOnlyTheCredentialsFile) {
  testing::ScopedSystem system;
  // set writes both the credentials JSON and the .env, and logout must delete only the JSON.
  ASSERT_EQ(auth({"set", "--corvantis-key", "crvs_abcdefgh", "--x-token", "tok"}).status, 0);
  Outcome first = auth({"logout"});
  EXPECT_EQ(first.out, "Removed saved Corvantis credentials at " + credentialsPath() + "\n");
  EXPECT_TRUE(fileExists(tidewireEnvPath()));
  // A second logout is not an error: it exits 0 and says nothing was found.
  Outcome second = auth({"logout"});
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.out, "No saved Corvantis credentials found.\n");
}

TEST(AuthLogout, ClearsWhatKilledCredentialWritersLeft) {
  // 99999999 is above any process id the kernel hands out: a dead writer.
  for (bool saved : {true, false}) {
    SCOPED_TRACE(saved ? "with saved credentials" : "without saved credentials");
    testing::ScopedSystem system;
    // Runs both with and without the credentials file itself, so the leftover cleanup cannot
    // depend on that file being present.
    ASSERT_EQ(auth({"set", "--corvantis-key", "crvs_abcdefgh", "--x-token", "tok"}).status, 0);
    if (!saved) {
      ASSERT_EQ(::unlink(credentialsPath().c_str()), 0);
    }
    std::string home = tidewireHome();
    // This name carries the test's own pid, so it stands for a writer that is still running and
    // must survive logout.
    std::string live = ".credentials.json.tmp-" + std::to_string(::getpid()) + "-3";
    for (const std::string& name :
         {std::string(".credentials.json.tmp-99999999-1"), std::string("..env.tmp-99999999-2"),
          live, std::string(".credentials.json.bak")}) {
      std::ofstream(home + "/" + name) << "crvs_abcdefgh\n";
    }
    ASSERT_EQ(auth({"logout"}).status, 0);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(home)) {
      left.push_back(entry.path().filename());
    }
    std::sort(left.begin(), left.end());
    // The dead writers' temporaries for both files are removed, while the live one, the .bak file
    // and .env remain. Sorting makes the check independent of directory order.
    EXPECT_EQ(left, (std::vector<std::string>{".credentials.json.bak", live, ".env"}));
  }
}

TEST(AuthSetCorvantis, TheKeyHasNoNameUntilTheFileIsPublished) {
  testing::ScopedSystem system;
  // A new file, then one replacing it: until each is published, no file
  // under the home holds the key being saved.
  for (const std::string key : {"crvs_firstkey1", "crvs_secondkey2"}) {
    SCOPED_TRACE(key);
    int looked = 0;
    // The hook fires just before the save is published, and the check walks every regular file
    // under home at that moment. looked proves the hook fired exactly once per save.
    setBeforePublishHookForTesting([&] {
      ++looked;
      for (const auto& entry : std::filesystem::recursive_directory_iterator(system.home())) {
        if (entry.is_regular_file()) {
          EXPECT_EQ(testing::slurp(entry.path()).find(key), std::string::npos) << entry.path();
        }
      }
    });
    Outcome saved = auth({"set-corvantis", "--key", key});
    // The hook is cleared right after the save so it cannot fire during later saves.
    setBeforePublishHookForTesting({});
    ASSERT_EQ(saved.status, 0) << saved.err;
    EXPECT_EQ(looked, 1);
    EXPECT_EQ(savedKey(), key);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(tidewireHome())) {
      left.push_back(entry.path().filename());
    }
    // After publishing, only credentials.json is left in the home, with no temporary copy, even
    // when an existing file was replaced.
    EXPECT_EQ(left, std::vector<std::string>{"credentials.json"});
  }
}

TEST(AuthGroup, HelpUsageAndUnknownWords) {
  testing::ScopedSystem system;
  // With no subcommand, help and then the usage line go to err with status 1. --help instead
  // prints help to out and exits 0.
  Outcome none = auth({});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err,
            "AUTH HELP\n[error] usage: tidewire auth status|set|set-corvantis|set-x|headers|"
            "logout\n");
  Outcome help = auth({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, "AUTH HELP\n");
  // Subcommand matching is case-sensitive.
  Outcome unknown = auth({"Status"});
  EXPECT_EQ(unknown.err, "[error] unknown auth command: Status\n");
}

TEST(Login, PromptReadsExactlyOneWord) {
  testing::ScopedSystem system;
  struct Case {
    std::string typed;
    std::string error;
  };
  // The prompt is written to err before the error, so each expected err starts with it. A bare
  // newline, end of input, a second word and a short key each fail without creating the file.
  const Case cases[] = {
      {"\n", "unexpected newline"},
      {"", "EOF"},
      {"crvs_abcdefgh extra\n", "expected newline"},
      {"crvs_short\n", "invalid key: Corvantis API key is too short"},
  };
  for (const Case& c : cases) {
    Outcome run = login({}, c.typed);
    EXPECT_EQ(run.status, 1) << c.typed;
    EXPECT_EQ(run.err, "? Corvantis API key: [error] " + c.error + "\n") << c.typed;
    EXPECT_FALSE(fileExists(credentialsPath()));
  }
  // Positional words are ignored, and the typed line is trimmed before saving.
  Outcome typed = login({"ignored"}, "  crvs_typedkey1  \n");
  ASSERT_EQ(typed.status, 0) << typed.err;
  EXPECT_EQ(savedKey(), "crvs_typedkey1");
  // --key skips the prompt entirely, so empty input is fine.
  Outcome flag = login({"--key", "crvs_flagkey12"}, "");
  ASSERT_EQ(flag.status, 0);
  EXPECT_EQ(flag.err, "");  // no prompt when the flag is given
  EXPECT_EQ(savedKey(), "crvs_flagkey12");
}

TEST(Login, UnwritableHomeReportsTheError) {
  testing::ScopedSystem system;
  testing::TempDir dir;
  // The home path lies beneath an ordinary file, so the home directory cannot be created.
  system.setEnv("TIDEWIRE_HOME", dir.write("file", "") + "/home");
  Outcome run = login({"--key", "crvs_abcdefgh"}, "");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err.rfind("[error] ", 0), 0u) << run.err;
  // The failure message must not echo the key.
  EXPECT_EQ(run.err.find("crvs_abcdefgh"), std::string::npos);
}

}  // namespace
}  // namespace tidewire
