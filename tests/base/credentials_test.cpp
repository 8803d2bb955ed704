/*
 * Tests the credential layer: dotenv parsing, which files are searched, the lookup order of the
 * API key and the X bearer token with their source labels, merged env-file values, and the writers
 * of credentials.json and the home .env. Each test builds its own world through
 * testing::ScopedSystem (working directory, environment, home, clock) and temporary directories,
 * so the lookups see only files the test wrote. CredentialWorld places the working directory two
 * levels inside a project so that the upward search has parents to find.
 */
#include "base/auth/credentials.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/json/json.hpp"
#include "base/sys/paths.hpp"
#include "support/test_support.hpp"

namespace tidewire {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Keeps only the nine permission bits, so the expected values are plain 0600 or 0700; a failed
// stat fails the test but still returns the masked bits of a zeroed struct.
unsigned modeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

// Lines without '=' or with an empty key are dropped, "export" stays part of the key, CR is
// stripped, "$HOME" is not expanded, and backslashes are escapes only inside double quotes:
// unquoted P keeps them, while quoted R turns \\, \" and \n into one backslash, a quote and a
// newline.
TEST(Dotenv, ReadingRules) {
  struct Case {
    const char* text;
    Pairs want;
  };
  const Case cases[] = {
      {"A=1\nB = two \n", {{"A", "1"}, {"B", "two"}}},
      {"  # comment\n\nno equals\n=orphan\n  =x\nK=v=w\n", {{"K", "v=w"}}},
      {"S='single'\nD=\"double\"\nM=\"'mixed'\"\nL=''x\n",
       {{"S", "single"}, {"D", "double"}, {"M", "mixed"}, {"L", "x"}}},
      {"export K=v\nE=\n Q = \" spaced \" \n", {{"export K", "v"}, {"E", ""}, {"Q", " spaced "}}},
      {"CR=yes\r\nT=$HOME\n", {{"CR", "yes"}, {"T", "$HOME"}}},
      {"P=C:\\path\\x\nR=\"a\\\\b \\\"q\\\" \\n end\"\n",
       {{"P", "C:\\path\\x"}, {"R", "a\\b \"q\" \n end"}}},
      {"", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseDotenv(c.text), c.want) << c.text;
  }
}

// The first "KEY=" is skipped because it is empty, "key" and "export KEY" do not match KEY, and a
// missing file or a directory both give the empty string rather than an error.
TEST(Dotenv, ReadKeyTakesFirstNonEmptyExactMatch) {
  testing::TempDir dir;
  std::string file =
      dir.write(".env", "KEY=\nkey=lower\nexport KEY=exported\nKEY='first'\nKEY=second\n");
  EXPECT_EQ(readDotenvKey(file, "KEY"), "first");
  EXPECT_EQ(readDotenvKey(file, "key"), "lower");
  EXPECT_EQ(readDotenvKey(file, "OTHER"), "");
  EXPECT_EQ(readDotenvKey(dir.file("missing"), "KEY"), "");
  EXPECT_EQ(readDotenvKey(dir.path(), "KEY"), "");  // a directory cannot be read
}

/// A working directory two levels inside a project, plus a tidewire home.
struct CredentialWorld {
  // Declared first, so it is set up before project exists and, being destroyed last, is still in
  // place while project is removed.
  testing::ScopedSystem system;
  testing::TempDir project;
  std::string cwd;

  // Writing a file under app/sub is what creates both directories before the working directory is
  // pointed at the inner one.
  CredentialWorld() {
    project.write("app/sub/keep", "");
    cwd = project.file("app/sub");
    system.setCwd(cwd);
  }
  std::string home() const { return system.home() + "/.tidewire"; }
  std::string writeHome(const std::string& name, const std::string& text) {
    std::string path = home() + "/" + name;
    ::mkdir(home().c_str(), 0700);
    FILE* f = std::fopen(path.c_str(), "w");
    std::fputs(text.c_str(), f);
    std::fclose(f);
    return path;
  }
};

// The search runs from the working directory up to the root, then ends at the home .env; without a
// working directory only the home file is left; "true" does not disable the search, only "1" does.
TEST(CandidateEnvPaths, WorkingDirectoryUpwardThenHome) {
  CredentialWorld world;
  auto paths = candidateEnvPaths();
  // At least cwd, app, the project, "/" and home, with any directories above the project in
  // between.
  ASSERT_GE(paths.size(), 4u);
  EXPECT_EQ(paths[0], world.cwd + "/.env");
  EXPECT_EQ(paths[1], world.project.file("app/.env"));
  EXPECT_EQ(paths[2], world.project.file(".env"));
  EXPECT_EQ(paths[paths.size() - 2], "/.env");
  EXPECT_EQ(paths.back(), world.home() + "/.env");

  world.system.setCwd(std::nullopt);
  EXPECT_EQ(candidateEnvPaths(), std::vector<std::string>{world.home() + "/.env"});

  world.system.setEnv("TIDEWIRE_IGNORE_DOTENV", "true");
  EXPECT_EQ(candidateEnvPaths().size(), 1u);
  world.system.setEnv("TIDEWIRE_IGNORE_DOTENV", "1");
  EXPECT_TRUE(candidateEnvPaths().empty());
}

// Environment first, trimmed and ignored when blank; then credentials.json, nested
// corvantis.api_key before the top-level key; then dotenv files from the nearest directory
// outward. Each step below removes or breaks the winning source to expose the next one.
TEST(LoadAPIKey, LookupOrderWithSourceLabels) {
  CredentialWorld world;
  const std::string credentials = world.home() + "/credentials.json";
  const std::string cwdEnv = world.project.write("app/sub/.env", "CORVANTIS_API_KEY=from-cwd\n");
  const std::string parentEnv = world.project.write(".env", "CORVANTIS_API_KEY=\"from-parent\"\n");
  const std::string homeEnv = world.writeHome(".env", "CORVANTIS_API_KEY=from-home\n");
  world.writeHome("credentials.json",
                  R"({"corvantis": {"api_key": " nested "}, "CORVANTIS_API_KEY": "top"})");
  world.system.setEnv("CORVANTIS_API_KEY", "  from-env ");

  auto expect = [](const std::string& value, const std::string& source) {
    credentialLookup got = loadAPIKey();
    EXPECT_EQ(got.value, value);
    EXPECT_EQ(got.source, source);
  };
  expect("from-env", "environment:CORVANTIS_API_KEY");

  world.system.setEnv("CORVANTIS_API_KEY", "   ");
  // A blank variable counts as absent, and the nested value is trimmed from " nested ".
  expect("nested", "credentials:" + credentials);

  world.writeHome("credentials.json",
                  R"({"corvantis": {"api_key": 42}, "CORVANTIS_API_KEY": "top"})");
  // A non-string nested key falls through to the top-level key of the same file.
  expect("top", "credentials:" + credentials);

  world.writeHome("credentials.json", "{not json");
  // Unparseable JSON skips credentials.json entirely, and the working directory's .env wins over
  // the parent's and home's.
  expect("from-cwd", "dotenv:" + cwdEnv);

  ::unlink(cwdEnv.c_str());
  expect("from-parent", "dotenv:" + parentEnv);

  ::unlink(parentEnv.c_str());
  expect("from-home", "dotenv:" + homeEnv);

  world.system.setEnv("TIDEWIRE_IGNORE_DOTENV", "1");
  // With dotenv ignored and credentials.json still broken, the result is an empty value with an
  // empty source.
  expect("", "");
  world.writeHome("credentials.json", R"({"CORVANTIS_API_KEY": "still-read"})");
  // Ignoring dotenv files does not turn off credentials.json.
  expect("still-read", "credentials:" + credentials);
}

// credentials.json is never read for the token. In the environment X_BEARER_TOKEN beats
// TWITTER_API_BEARER_TOKEN; among files the nearest one wins, and inside a file the name order
// decides, not the line order; dotenv labels carry the matched name.
TEST(LoadXBearerToken, EnvironmentNamesThenFilesInOrder) {
  CredentialWorld world;
  world.writeHome("credentials.json", R"({"TWITTER_BEARER_TOKEN": "never-from-here"})");
  const std::string cwdEnv = world.project.write(
      "app/sub/.env", "TWITTER_API_BEARER_TOKEN=cwd-last-name\nX_API_BEARER_TOKEN=cwd-third\n");
  const std::string homeEnv = world.writeHome(".env", "TWITTER_BEARER_TOKEN=home-first\n");
  world.system.setEnv("TWITTER_API_BEARER_TOKEN", "env-fourth");
  world.system.setEnv("X_BEARER_TOKEN", "env-second");

  credentialLookup got = loadXBearerToken();
  EXPECT_EQ(got.value, "env-second");
  EXPECT_EQ(got.source, "environment:X_BEARER_TOKEN");

  world.system.unsetEnv("X_BEARER_TOKEN");
  EXPECT_EQ(loadXBearerToken().source, "environment:TWITTER_API_BEARER_TOKEN");

  world.system.unsetEnv("TWITTER_API_BEARER_TOKEN");
  got = loadXBearerToken();
  EXPECT_EQ(got.value, "cwd-third");  // within a file, the name order decides
  EXPECT_EQ(got.source, "dotenv:" + cwdEnv + ":X_API_BEARER_TOKEN");

  ::unlink(cwdEnv.c_str());
  got = loadXBearerToken();
  EXPECT_EQ(got.value, "home-first");
  EXPECT_EQ(got.source, "dotenv:" + homeEnv + ":TWITTER_BEARER_TOKEN");

  world.system.setEnv("TIDEWIRE_IGNORE_DOTENV", "1");
  got = loadXBearerToken();
  EXPECT_EQ(got.value, "");
  EXPECT_EQ(got.source, "");
}

// The install root's .env comes first, then the working directory's, then home's; later files
// override earlier ones, even with an empty value ("C="), and parent directories of the working
// directory are not read.
TEST(EnvFileValues, InstallRootThenWorkingDirectoryThenHome) {
  CredentialWorld world;
  testing::TempDir root;
  root.write("skills/keep", "");
  root.write(".env", "A=root\nB=root\nC=root\nONLY_ROOT=r\n");
  world.system.setEnv("TIDEWIRE_ROOT", root.path());
  world.project.write("app/sub/.env", "B=cwd\nC=cwd\n");
  world.project.write("app/.env", "PARENT=never\n");
  world.writeHome(".env", "C=\n");

  std::map<std::string, std::string> want = {
      {"A", "root"}, {"B", "cwd"}, {"C", ""}, {"ONLY_ROOT", "r"}};
  EXPECT_EQ(envFileValues(), want);

  // Without a resolvable install root, its file is skipped.
  world.system.setEnv("TIDEWIRE_ROOT", world.project.file("app"));
  // Pointed at app, which has no skills directory, the root is unresolvable, so neither its .env
  // nor PARENT appears.
  EXPECT_EQ(envFileValues(), (std::map<std::string, std::string>{{"B", "cwd"}, {"C", ""}}));

  world.system.setEnv("TIDEWIRE_IGNORE_DOTENV", "1");
  EXPECT_TRUE(envFileValues().empty());
}

// The file is rewritten from scratch ("other" and the old key vanish), and created_at drops the
// trailing zero of the milliseconds: .120Z becomes .12Z.
TEST(WriteCredentials, ReplacesTheFileOwnerOnly) {
  testing::ScopedSystem system;
  system.setNow("2026-05-01T12:00:00.120Z");
  const std::string home = system.home() + "/.tidewire";
  ::mkdir(home.c_str(), 0700);
  {  // earlier content is not kept
    FILE* f = std::fopen((home + "/credentials.json").c_str(), "w");
    std::fputs(R"({"other": true, "CORVANTIS_API_KEY": "old"})", f);
    std::fclose(f);
  }
  auto path = writeCredentials("crvs_secret");
  ASSERT_TRUE(path) << path.error().message;
  EXPECT_EQ(*path, home + "/credentials.json");
  EXPECT_EQ(testing::slurp(*path),
            "{\n"
            "  \"corvantis\": {\n"
            "    \"api_key\": \"crvs_secret\",\n"
            "    \"created_at\": \"2026-05-01T12:00:00.12Z\",\n"
            "    \"source\": \"tidewire-local-login\"\n"
            "  }\n"
            "}\n");
  EXPECT_EQ(modeOf(*path), 0600u);
  EXPECT_EQ(loadAPIKey().value, "crvs_secret");
}

// TIDEWIRE_HOME replaces the default home, and its missing parents are created along the way.
TEST(WriteCredentials, CreatesAnOwnerOnlyHome) {
  testing::ScopedSystem system;
  system.setEnv("TIDEWIRE_HOME", system.home() + "/fresh/tw");
  auto path = writeCredentials("k");
  ASSERT_TRUE(path) << path.error().message;
  EXPECT_EQ(modeOf(system.home() + "/fresh/tw"), 0700u);
  EXPECT_EQ(modeOf(*path), 0600u);
}

// A regular file at the home path makes both writers fail; their messages must never contain the
// secret.
TEST(WriteCredentials, ErrorsNeverCarryTheSecret) {
  testing::ScopedSystem system;
  testing::TempDir dir;
  std::string blocker = dir.write("blocker", "a file where the home should be");
  system.setEnv("TIDEWIRE_HOME", blocker);
  auto written = writeCredentials("crvs_topsecret");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message.find("topsecret"), std::string::npos);
  auto env = writeTidewireEnv({{"CORVANTIS_API_KEY", "crvs_topsecret"}});
  ASSERT_FALSE(env);
  EXPECT_EQ(env.error().message.find("topsecret"), std::string::npos);
}

// Values are trimmed (" tok " becomes "tok"), a blank value leaves the stored one alone, existing
// keys are merged, keys come out sorted under a header, and every value is double-quoted with
// quote, backslash and newline escaped.
TEST(WriteTidewireEnv, MergesSortsAndQuotes) {
  testing::ScopedSystem system;
  const std::string home = system.home() + "/.tidewire";
  auto first = writeTidewireEnv({{"X_BEARER_TOKEN", " tok "}, {"CORVANTIS_API_KEY", "key1"}});
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(*first, home + "/.env");
  EXPECT_EQ(modeOf(home), 0700u);
  EXPECT_EQ(modeOf(*first), 0600u);

  // A hand edit: a comment and a malformed line are dropped on the next write.
  {
    FILE* f = std::fopen(first->c_str(), "a");
    std::fputs("# note\nmalformed\nEXTRA='kept'\n", f);
    std::fclose(f);
  }
  auto second = writeTidewireEnv(
      {{"CORVANTIS_API_KEY", "key2"}, {"X_BEARER_TOKEN", "   "}, {"A_NEW", "q\"b\\s\nl"}});
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(testing::slurp(*second),
            "# Tidewire local credentials. Do not commit this file.\n"
            "A_NEW=\"q\\\"b\\\\s\\nl\"\n"
            "CORVANTIS_API_KEY=\"key2\"\n"
            "EXTRA=\"kept\"\n"
            "X_BEARER_TOKEN=\"tok\"\n");

  // What the writer stores reads back unchanged, and stays stable over rewrites.
  EXPECT_EQ(readDotenvKey(*second, "A_NEW"), "q\"b\\s\nl");
  // An empty update still rewrites the file and must leave every stored value as it was.
  ASSERT_TRUE(writeTidewireEnv({}));
  EXPECT_EQ(readDotenvKey(*second, "A_NEW"), "q\"b\\s\nl");
  EXPECT_EQ(readDotenvKey(*second, "CORVANTIS_API_KEY"), "key2");
}

// A file that cannot be read is left in place rather than overwritten without its keys; root
// ignores the 0 mode, so the test is skipped there.
TEST(WriteTidewireEnv, UnreadableExistingFileIsNotReplaced) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  testing::ScopedSystem system;
  auto path = writeTidewireEnv({{"KEEP", "me"}});
  ASSERT_TRUE(path);
  ASSERT_EQ(::chmod(path->c_str(), 0), 0);
  EXPECT_FALSE(writeTidewireEnv({{"OTHER", "x"}}));
  ::chmod(path->c_str(), 0600);
  EXPECT_EQ(readDotenvKey(*path, "KEEP"), "me");
}

}  // namespace
}  // namespace tidewire
