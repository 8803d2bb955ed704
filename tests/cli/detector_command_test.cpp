/*
 * Tests the detector command's argument handling in two ways: directly through parseDetectorRun,
 * and end to end through the in-process dispatcher. The parse helper gathers the returned status,
 * the filled detectorOptions and every message the parser wrote. The cases cover the default
 * options, each flag reaching its own field, positionals mixed with flags, parser errors that end
 * with the golden flag listing, and the exact set of flags that take a value. The dispatcher cases
 * fix the exit statuses: 2 for a parse failure, 1 for a run or store failure, and 0 with the text
 * null for an empty store.
 */
#include "detector/detector_command.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "cli_test_support.hpp"

namespace tidewire {
namespace {

using Strings = std::vector<std::string>;
using testing::golden;
using testing::runCLI;

// One parse outcome. The status is the parser's return value, and messages holds the error line
// followed by the usage listing, or nothing at all on success.
struct Parsed {
  int status;
  detectorOptions opts;
  std::string messages;
};

Parsed parse(const Strings& args) {
  std::ostringstream messages;
  // The status starts at 0 and is always overwritten by the parser's return value on the next
  // line.
  Parsed parsed{0, {}, ""};
  // The parser writes errors and the listing into messages instead of standard error, and it fills
  // the options in place.
  parsed.status = parseDetectorRun(args, messages, parsed.opts);
  parsed.messages = messages.str();
  return parsed;
}

// An empty argument list parses with status 0. The missing-query error comes only when the run
// starts, as RunFailureIsOneErrorLine shows.
TEST(ParseDetectorRun, DefaultsMatchTheFlagTable) {
  Parsed p = parse({});
  ASSERT_EQ(p.status, 0) << p.messages;
  const detectorOptions& o = p.opts;
  EXPECT_EQ(o.Command, "run");
  EXPECT_TRUE(o.Query.empty());
  EXPECT_TRUE(o.Topics.empty());
  EXPECT_TRUE(o.FeedURLs.empty());
  EXPECT_TRUE(o.FeedFiles.empty());
  EXPECT_EQ(o.ProfilePath, "");
  EXPECT_EQ(o.Sources, "");
  EXPECT_EQ(o.Depth, "quick");
  EXPECT_EQ(o.LookbackDays, 1);
  EXPECT_EQ(o.MaxAgeHours, 24);
  // Exact double equality holds here because each default is compared with the same literal it was
  // set from.
  EXPECT_EQ(o.XNewsMinProfileMatch, 0.05);
  EXPECT_EQ(o.XPostsMinProfileMatch, 0.08);
  EXPECT_EQ(o.ProfileRelevanceMinProfileMatch, 0.05);
  EXPECT_EQ(o.MajorNewsMinProfileMatch, 0.05);
  EXPECT_EQ(o.XTrendsMinProfileMatch, 0.05);
  EXPECT_EQ(o.MinQueuePriority, 40);
  EXPECT_EQ(o.MinMajorNews, 0.55);
  EXPECT_EQ(o.LaneCaps, "");
  EXPECT_EQ(o.Limit, 20);
  EXPECT_FALSE(o.MajorFeeds || o.FeedOnly || o.NoProfileFeeds || o.NoXNews || o.NoXTrends ||
               o.DemoteUnmatchedX || o.NoHygieneFilter || o.NewOnly || o.Mock || o.Save ||
               o.IncludeAllScored);
  EXPECT_EQ(o.Store, "");
  EXPECT_EQ(o.MonitorName, "");
  EXPECT_EQ(o.ScoredOutput, "");
}

// Repeatable flags accumulate across both the "--flag value" and "--flag=value" forms, so two
// --topic flags give t1 then t2. Positionals placed before and after the flags join Query in their
// original order.
TEST(ParseDetectorRun, EveryFlagFillsItsOwnField) {
  Parsed p = parse({"first",
                    "--topic",
                    "t1",
                    "--profile",
                    "p.json",
                    "--sources",
                    "x,reddit",
                    "--major-feeds",
                    "--feed-url",
                    "https://a/feed",
                    "--feed-file",
                    "f1.txt",
                    "--feed-only",
                    "--no-profile-feeds",
                    "--no-x-news",
                    "--no-x-trends",
                    "--demote-unmatched-x",
                    "--no-hygiene-filter",
                    "--depth",
                    "deep",
                    "--lookback-days",
                    "3",
                    "--max-age-hours",
                    "0",
                    "--x-news-min-profile-match",
                    "0.11",
                    "--x-posts-min-profile-match",
                    "0.12",
                    "--profile-relevance-min-profile-match",
                    "0.13",
                    "--major-news-min-profile-match",
                    "0.14",
                    "--x-trends-min-profile-match",
                    "0.15",
                    "--min-queue-priority",
                    "55.5",
                    "--min-major-news",
                    "0.6",
                    "--lane-caps",
                    "x_news=2",
                    "--new-only",
                    "--limit",
                    "-1",
                    "--mock",
                    "--save",
                    "--store",
                    "s.db",
                    "--monitor-name",
                    "Acme Watch",
                    "--include-all-scored",
                    "--scored-output",
                    "scored.json",
                    "second",
                    "--topic=t2",
                    "--feed-url",
                    "local.xml",
                    "--feed-file=f2.txt"});
  ASSERT_EQ(p.status, 0) << p.messages;
  const detectorOptions& o = p.opts;
  EXPECT_EQ(o.Query, (Strings{"first", "second"}));
  EXPECT_EQ(o.Topics, (Strings{"t1", "t2"}));
  EXPECT_EQ(o.ProfilePath, "p.json");
  EXPECT_EQ(o.Sources, "x,reddit");
  EXPECT_TRUE(o.MajorFeeds);
  EXPECT_EQ(o.FeedURLs, (Strings{"https://a/feed", "local.xml"}));
  EXPECT_EQ(o.FeedFiles, (Strings{"f1.txt", "f2.txt"}));
  EXPECT_TRUE(o.FeedOnly);
  EXPECT_TRUE(o.NoProfileFeeds);
  EXPECT_TRUE(o.NoXNews);
  EXPECT_TRUE(o.NoXTrends);
  EXPECT_TRUE(o.DemoteUnmatchedX);
  EXPECT_TRUE(o.NoHygieneFilter);
  EXPECT_EQ(o.Depth, "deep");
  EXPECT_EQ(o.LookbackDays, 3);
  // Zero is accepted for the hours, so the parser does not enforce a positive range.
  EXPECT_EQ(o.MaxAgeHours, 0);
  EXPECT_EQ(o.XNewsMinProfileMatch, 0.11);
  EXPECT_EQ(o.XPostsMinProfileMatch, 0.12);
  EXPECT_EQ(o.ProfileRelevanceMinProfileMatch, 0.13);
  EXPECT_EQ(o.MajorNewsMinProfileMatch, 0.14);
  EXPECT_EQ(o.XTrendsMinProfileMatch, 0.15);
  EXPECT_EQ(o.MinQueuePriority, 55.5);
  EXPECT_EQ(o.MinMajorNews, 0.6);
  EXPECT_EQ(o.LaneCaps, "x_news=2");
  EXPECT_TRUE(o.NewOnly);
  EXPECT_EQ(o.Limit, -1);  // not validated here
  EXPECT_TRUE(o.Mock);
  EXPECT_TRUE(o.Save);
  EXPECT_EQ(o.Store, "s.db");
  EXPECT_EQ(o.MonitorName, "Acme Watch");
  EXPECT_TRUE(o.IncludeAllScored);
  EXPECT_EQ(o.ScoredOutput, "scored.json");
}

// After "--", every word becomes a positional, even words that look like flags. A lone "-" is a
// positional. --depth must match exactly: "Deep", "" and " quick" all fail. That depth error is a
// single line with no listing, unlike the parser errors.
TEST(ParseDetectorRun, IntermixedArgumentsAndDepth) {
  struct Case {
    Strings args;
    int status;
    Strings query;
    std::string messages;
  };
  const Case cases[] = {
      {{"acme", "--mock", "--limit", "5"}, 0, {"acme"}, ""},
      {{"a", "--", "--mock", "b"}, 0, {"a", "--mock", "b"}, ""},
      {{"--depth", "default", "-", "x"}, 0, {"-", "x"}, ""},
      {{"--depth=deep"}, 0, {}, ""},
      {{"--depth", "Deep"}, 2, {}, "invalid --depth\n"},
      {{"--depth", ""}, 2, {}, "invalid --depth\n"},
      {{"--depth", " quick"}, 2, {}, "invalid --depth\n"},
  };
  for (const Case& c : cases) {
    Parsed p = parse(c.args);
    EXPECT_EQ(p.status, c.status) << ::testing::PrintToString(c.args);
    EXPECT_EQ(p.messages, c.messages) << ::testing::PrintToString(c.args);
    if (c.status == 0) {
      EXPECT_EQ(p.opts.Query, c.query) << ::testing::PrintToString(c.args);
    }
  }
  // The first case is parsed again to confirm that flags after a positional still set their
  // fields: Mock is true and Limit is 5.
  Parsed mixed = parse({"acme", "--mock", "--limit", "5"});
  EXPECT_TRUE(mixed.opts.Mock);
  EXPECT_EQ(mixed.opts.Limit, 5);
}

// Every parser failure returns 2, and messages must equal the error line followed by the whole
// golden listing. --help writes only the listing, yet it still returns 2.
TEST(ParseDetectorRun, ParserErrorsReturnTwoWithTheListing) {
  const std::string listing = golden("detector_run_flags.txt");
  struct Case {
    Strings args;
    std::string message;
  };
  const Case cases[] = {
      {{"--bogus"}, "flag provided but not defined: -bogus\n"},
      {{"--mock", "--limit"}, "flag needs an argument: -limit\n"},
      // Reordering puts positionals after the flags, so a trailing value flag
      // meets the first positional as its value.
      {{"acme", "--limit"}, "invalid value \"acme\" for flag -limit: parse error\n"},
      {{"--limit", "ten"}, "invalid value \"ten\" for flag -limit: parse error\n"},
      {{"--mock=maybe"}, "invalid boolean value \"maybe\" for -mock: parse error\n"},
      {{"--max-age-hours", "nan"},
       "invalid value \"nan\" for flag -max-age-hours: not a finite number\n"},
      {{"--min-queue-priority", "inf"},
       "invalid value \"inf\" for flag -min-queue-priority: not a finite number\n"},
      {{"--x-news-min-profile-match=-Infinity"},
       "invalid value \"-Infinity\" for flag -x-news-min-profile-match: not a finite number\n"},
      {{"--mock", "--help"}, ""},
  };
  for (const Case& c : cases) {
    Parsed p = parse(c.args);
    EXPECT_EQ(p.status, 2) << ::testing::PrintToString(c.args);
    EXPECT_EQ(p.messages, c.message + listing) << ::testing::PrintToString(c.args);
  }
}

// This set is exactly the non-boolean flags. A boolean such as mock or save is absent, so it never
// takes the next word as its value.
TEST(ParseDetectorRun, ValueFlagsAreEveryNonBooleanFlag) {
  EXPECT_EQ(detectorRunValueFlags(), (std::set<std::string>{"topic",
                                                            "profile",
                                                            "sources",
                                                            "feed-url",
                                                            "feed-file",
                                                            "depth",
                                                            "lookback-days",
                                                            "max-age-hours",
                                                            "x-news-min-profile-match",
                                                            "x-posts-min-profile-match",
                                                            "profile-relevance-min-profile-match",
                                                            "major-news-min-profile-match",
                                                            "x-trends-min-profile-match",
                                                            "min-queue-priority",
                                                            "min-major-news",
                                                            "lane-caps",
                                                            "limit",
                                                            "store",
                                                            "monitor-name",
                                                            "scored-output"}));
}

// Through the dispatcher, a bare "detector" is treated as "detector run", both -h and --help print
// the run usage, and "recent" and "diagnose" list only their own two flags. Nothing goes to
// standard output.
TEST(DetectorCommand, ParseFailuresGoToStandardError) {
  testing::ScopedSystem system;
  struct Case {
    Strings args;
    std::string errPrefix;
  };
  const Case cases[] = {
      {{"detector", "run", "--mock", "--help"}, "Usage of detector run:\n"},
      {{"detector", "--mock", "-h"}, "Usage of detector run:\n"},
      {{"detector", "--depth", "Deep"}, "invalid --depth\n"},
      {{"detector", "recent", "--limit", "x"},
       "invalid value \"x\" for flag -limit: parse error\nUsage of detector recent:\n"
       "  -limit int\n    \tNumber of recent runs (default 10)\n"
       "  -store string\n    \tSQLite store path\n"},
      {{"detector", "diagnose", "--store"},
       "flag needs an argument: -store\nUsage of detector diagnose:\n"
       "  -sources string\n    \tComma-separated sources\n"
       "  -store string\n    \tSQLite store path\n"},
  };
  for (const Case& c : cases) {
    auto result = runCLI(c.args);
    EXPECT_EQ(result.status, 2) << ::testing::PrintToString(c.args);
    EXPECT_EQ(result.out, "") << ::testing::PrintToString(c.args);
    EXPECT_TRUE(result.err.starts_with(c.errPrefix)) << ::testing::PrintToString(c.args) << "\n"
                                                     << result.err;
  }
}

// With no query, topic, feed or profile, the parse succeeds but the run fails with status 1 and
// exactly one error line. This holds both for the bare command and for "run".
TEST(DetectorCommand, RunFailureIsOneErrorLine) {
  testing::ScopedSystem system;
  // This keeps settings from a dotenv file out of this run, so none of them can supply a query
  // source.
  system.setEnv("TIDEWIRE_IGNORE_DOTENV", "1");
  for (const Strings& args : {Strings{"detector"}, Strings{"detector", "run"}}) {
    auto result = runCLI(args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "[error] Provide a query, --topic, --major-feeds, --feed-url, or --profile with "
              "topics/competitors.\n");
  }
}

// A store path whose file does not yet exist is not an error. With no runs recorded, the command
// prints the JSON null.
TEST(DetectorCommand, RecentWithAnEmptyStorePrintsNull) {
  testing::ScopedSystem system;
  testing::TempDir dir;
  auto result = runCLI({"detector", "recent", "--store", dir.file("store.db"), "--limit=3"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "null\n");
  EXPECT_EQ(result.err, "");
}

TEST(DetectorCommand, RecentStoreErrorIsOneErrorLine) {
  testing::ScopedSystem system;
  testing::TempDir dir;
  // A file of 4096 'x' bytes is not an SQLite database, so opening the store fails.
  std::string notADatabase = dir.write("junk.db", std::string(4096, 'x'));
  auto result = runCLI({"detector", "recent", "--store", notADatabase});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(result.err.starts_with("[error] ")) << result.err;
  // Exactly one line: the first newline must also be the last character of the message.
  EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
}

}  // namespace
}  // namespace tidewire
