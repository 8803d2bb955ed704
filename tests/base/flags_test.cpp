/*
 * Tests a command-line flag parser and a helper that reorders arguments. A FlagSet is built with a
 * name and an output stream. Each typed definition binds a variable, a default and help text, and
 * parse() then fills those variables from the arguments. parse() returns Ok, Error or Help, keeps
 * the positional arguments for args(), and writes any error or listing only to the stream given at
 * construction. reorderIntermixedFlags moves flags and their values ahead of positionals, given
 * the set of flag names that take a value.
 */
#include "base/term/flags.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace tidewire {
namespace {

using Strings = std::vector<std::string>;

/// A flag set with one flag of every kind, as commands define them.
struct SampleFlags {
  // Members are initialized in declaration order, so out must come before flags, which is handed
  // out in its initializer; a successful parse must leave it empty.
  std::ostringstream out;
  FlagSet flags{"sample", out};
  bool mock = false;
  bool verbose = true;
  bool x = false;
  std::string profile;
  std::string depth;
  int64_t limit = 0;
  double hours = 0;
  double threshold = 0;
  stringList topics;

  // Each definition writes its default into the bound variable at once, so the initializers above
  // are overwritten (verbose ends up true either way, limit becomes 20).
  SampleFlags() {
    flags.boolFlag("mock", &mock, false, "Use mock sources");
    flags.boolFlag("verbose", &verbose, true, "Talk more");
    // A one-letter boolean puts its help on the same line as its name in the listing.
    flags.boolFlag("x", &x, false, "One-letter switch");
    // The embedded newline shows that every help line is indented under the flag.
    flags.stringFlag("profile", &profile, "", "Path to profile\nsecond line");
    flags.stringFlag("depth", &depth, "quick", "quick, default, or deep");
    flags.intFlag("limit", &limit, 20, "Maximum emitted signals");
    flags.floatFlag("max-age-hours", &hours, 24, "Drop older items");
    flags.floatFlag("min", &threshold, 0.05, "Threshold");
    flags.listFlag("topic", &topics, "Repeatable topic");
  }
};

// The listing is sorted by flag name. Non-boolean flags carry a type word (string, int, float, or
// value for the list). A default is shown only when it is not the zero value, so mock, profile and
// topic show none, and a string default is quoted.
constexpr const char* kSampleListing =
    "Usage of sample:\n"
    "  -depth string\n"
    "    \tquick, default, or deep (default \"quick\")\n"
    "  -limit int\n"
    "    \tMaximum emitted signals (default 20)\n"
    "  -max-age-hours float\n"
    "    \tDrop older items (default 24)\n"
    "  -min float\n"
    "    \tThreshold (default 0.05)\n"
    "  -mock\n"
    "    \tUse mock sources\n"
    "  -profile string\n"
    "    \tPath to profile\n"
    "    \tsecond line\n"
    "  -topic value\n"
    "    \tRepeatable topic\n"
    "  -verbose\n"
    "    \tTalk more (default true)\n"
    "  -x\tOne-letter switch\n";

TEST(FlagSet, ListingIsSortedWithTypeWordsAndNonZeroDefaults) {
  SampleFlags s;
  std::ostringstream listing;
  s.flags.printUsage(listing);
  EXPECT_EQ(listing.str(), kSampleListing);
}

TEST(FlagSet, DefaultsAreStoredAtDefinition) {
  SampleFlags s;
  EXPECT_FALSE(s.mock);
  EXPECT_TRUE(s.verbose);
  EXPECT_EQ(s.depth, "quick");
  EXPECT_EQ(s.limit, 20);
  EXPECT_EQ(s.hours, 24);
  EXPECT_TRUE(s.topics.values.empty());
}

// This covers single and double dashes, values given after '=' or in the next argument, and a
// boolean set to false with '='. A list flag keeps repeats and empty values. Parsing stops at
// "word", so the later "-x" is left positional.
TEST(FlagSet, ParsesFlagFormsAndStopsAtFirstPositional) {
  SampleFlags s;
  ASSERT_EQ(s.flags.parse({"-mock", "--profile", "p.json", "-limit=5", "--depth=deep",
                           "-verbose=false", "-topic", "a", "--topic=a", "-topic", "",
                           "-max-age-hours", "-1.5", "word", "-x", "more"}),
            FlagSet::Outcome::Ok);
  EXPECT_TRUE(s.mock);
  EXPECT_FALSE(s.verbose);
  EXPECT_FALSE(s.x);  // after the first positional
  EXPECT_EQ(s.profile, "p.json");
  EXPECT_EQ(s.depth, "deep");
  EXPECT_EQ(s.limit, 5);
  EXPECT_EQ(s.hours, -1.5);  // a value flag takes the next argument whatever it looks like
  EXPECT_EQ(s.topics.values, (Strings{"a", "a", ""}));
  // Values are joined with commas, so the trailing empty value leaves a trailing comma.
  EXPECT_EQ(s.topics.String(), "a,a,");
  EXPECT_EQ(s.flags.args(), (Strings{"word", "-x", "more"}));
  EXPECT_TRUE(s.flags.wasSet("limit"));
  // wasSet reports only flags that appeared on the command line, not ones left at their default.
  EXPECT_FALSE(s.flags.wasSet("x"));
  EXPECT_EQ(s.out.str(), "");
}

TEST(FlagSet, TerminatorAndLoneDash) {
  struct Case {
    Strings args;
    Strings rest;
    bool mock;
  };
  // Only the first "--" is consumed as the terminator; a second one is positional. A lone "-" is
  // itself the first positional, so the "-mock" after it is not parsed.
  const Case cases[] = {
      {{"--", "-mock"}, {"-mock"}, false},
      {{"-mock", "--", "--", "a"}, {"--", "a"}, true},
      {{"-", "-mock"}, {"-", "-mock"}, false},
      {{}, {}, false},
  };
  for (const Case& c : cases) {
    SampleFlags s;
    ASSERT_EQ(s.flags.parse(c.args), FlagSet::Outcome::Ok) << ::testing::PrintToString(c.args);
    EXPECT_EQ(s.flags.args(), c.rest) << ::testing::PrintToString(c.args);
    EXPECT_EQ(s.mock, c.mock) << ::testing::PrintToString(c.args);
  }
}

TEST(FlagSet, BooleanValueForms) {
  struct Case {
    std::string arg;
    bool value;
  };
  const Case cases[] = {{"-mock", true},         {"-mock=true", true}, {"--mock=1", true},
                        {"-mock=T", true},       {"-mock=TRUE", true}, {"-mock=True", true},
                        {"-mock=false", false},  {"-mock=0", false},   {"-mock=F", false},
                        {"--mock=False", false}, {"-mock=f", false}};
  for (const Case& c : cases) {
    SampleFlags s;
    // Starting from the opposite value makes sure that parsing actually wrote the flag.
    s.mock = !c.value;
    ASSERT_EQ(s.flags.parse({c.arg}), FlagSet::Outcome::Ok) << c.arg;
    EXPECT_EQ(s.mock, c.value) << c.arg;
  }
  // A boolean never takes the next argument as its value.
  SampleFlags s;
  ASSERT_EQ(s.flags.parse({"-mock", "false"}), FlagSet::Outcome::Ok);
  EXPECT_TRUE(s.mock);
  EXPECT_EQ(s.flags.args(), (Strings{"false"}));
}

TEST(FlagSet, ErrorsPrintOneMessageThenTheListing) {
  struct Case {
    Strings args;
    std::string message;
  };
  // For an undefined flag, "--nope=3" is reported with one dash and without its value. An empty
  // text after '=' is a parse error, and overflow has its own message. Floats that read as NaN or
  // infinity are refused as not finite. Three dashes or an empty name is bad syntax.
  const Case cases[] = {
      {{"-nope"}, "flag provided but not defined: -nope"},
      {{"--nope=3"}, "flag provided but not defined: -nope"},
      {{"-limit"}, "flag needs an argument: -limit"},
      {{"-mock", "--topic"}, "flag needs an argument: -topic"},
      {{"-limit", "abc"}, "invalid value \"abc\" for flag -limit: parse error"},
      {{"-limit="}, "invalid value \"\" for flag -limit: parse error"},
      {{"-limit", "99999999999999999999"},
       "invalid value \"99999999999999999999\" for flag -limit: value out of range"},
      {{"-min", "1e400"}, "invalid value \"1e400\" for flag -min: value out of range"},
      {{"-min", "x1"}, "invalid value \"x1\" for flag -min: parse error"},
      {{"-min", "nan"}, "invalid value \"nan\" for flag -min: not a finite number"},
      {{"-min=-Inf"}, "invalid value \"-Inf\" for flag -min: not a finite number"},
      {{"--max-age-hours", "+infinity"},
       "invalid value \"+infinity\" for flag -max-age-hours: not a finite number"},
      {{"-mock=x"}, "invalid boolean value \"x\" for -mock: parse error"},
      {{"-mock=yes"}, "invalid boolean value \"yes\" for -mock: parse error"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
  };
  for (const Case& c : cases) {
    SampleFlags s;
    EXPECT_EQ(s.flags.parse(c.args), FlagSet::Outcome::Error) << c.message;
    // Each error gives exactly one message line followed by the full listing.
    EXPECT_EQ(s.out.str(), c.message + "\n" + kSampleListing);
  }
}

TEST(FlagSet, UndefinedHelpFlagPrintsOnlyTheListing) {
  // When no help flag is defined, -h and -help in either dash form end parsing with Help and print
  // only the listing. The "-limit 3" after it is never applied, so limit stays at 20.
  for (const char* arg : {"-h", "--h", "-help", "--help"}) {
    SampleFlags s;
    EXPECT_EQ(s.flags.parse({"-mock", arg, "-limit", "3"}), FlagSet::Outcome::Help) << arg;
    EXPECT_EQ(s.out.str(), kSampleListing) << arg;
    EXPECT_EQ(s.limit, 20) << arg;
  }
}

TEST(FlagSet, HelpFlagDefinedByTheCommandIsAnOrdinaryFlag) {
  std::ostringstream out;
  FlagSet flags("own-help", out);
  bool help = false;
  flags.boolFlag("help", &help, false, "Show help");
  EXPECT_EQ(flags.parse({"--help"}), FlagSet::Outcome::Ok);
  EXPECT_TRUE(help);
  EXPECT_EQ(out.str(), "");
}

TEST(FlagSet, IntegerForms) {
  struct Case {
    std::string text;
    bool ok;
    int64_t value;
  };
  // Accepted integers are decimal, 0x or 0X hex, 0o or leading-zero octal (so "08" fails) and 0b
  // binary, with an optional sign. Single underscores may sit between digits or right after a
  // prefix. Surrounding spaces, fractions, doubled signs and values outside int64 fail.
  const Case cases[] = {
      {"42", true, 42},
      {"-42", true, -42},
      {"+7", true, 7},
      {"0", true, 0},
      {"0x1F", true, 31},
      {"0X1f", true, 31},
      {"0o17", true, 15},
      {"017", true, 15},
      {"0b101", true, 5},
      {"-0x10", true, -16},
      {"1_000", true, 1000},
      {"0x_1F", true, 31},
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"08", false, 0},
      {"1__0", false, 0},
      {"_1", false, 0},
      {"1_", false, 0},
      {"0x", false, 0},
      {"", false, 0},
      {" 5", false, 0},
      {"5 ", false, 0},
      {"1.5", false, 0},
      {"+-1", false, 0},
      {"-", false, 0},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    FlagSet flags("n", out);
    int64_t value = -1;
    flags.intFlag("n", &value, 0, "");
    auto outcome = flags.parse({"-n=" + c.text});
    EXPECT_EQ(outcome == FlagSet::Outcome::Ok, c.ok) << c.text << ": " << out.str();
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

TEST(FlagSet, IntegerRangeErrors) {
  // These are one past each int64 end, and 2^64 in hex; only the first output line is compared,
  // since the listing follows it.
  for (const char* text : {"9223372036854775808", "-9223372036854775809", "0x10000000000000000"}) {
    std::ostringstream out;
    FlagSet flags("n", out);
    int64_t value = 0;
    flags.intFlag("n", &value, 0, "");
    EXPECT_EQ(flags.parse({"-n", text}), FlagSet::Outcome::Error);
    EXPECT_EQ(out.str().substr(0, out.str().find('\n')),
              std::string("invalid value \"") + text + "\" for flag -n: value out of range");
  }
}

TEST(FlagSet, FloatForms) {
  struct Case {
    std::string text;
    bool ok;
    double value;
  };
  // Hex floats need a 'p' exponent, which is why "0x1.8" fails. Underscores work as for integers,
  // and every spelling of infinity or NaN is refused. An underflow such as 1e-400 is accepted as
  // zero, and a binary prefix is rejected.
  const Case cases[] = {
      {"1.5", true, 1.5},    {"-2", true, -2},          {"1e3", true, 1000},
      {"1E-2", true, 0.01},  {".5", true, 0.5},         {"5.", true, 5},
      {"+0.25", true, 0.25}, {"1_000.5", true, 1000.5}, {"0x1p-2", true, 0.25},
      {"0x1.8P1", true, 3},  {"inf", false, 0},         {"-Infinity", false, 0},
      {"+INF", false, 0},    {"NaN", false, 0},         {"1e-400", true, 0},
      {"", false, 0},        {"1e", false, 0},          {"e5", false, 0},
      {"1.2.3", false, 0},   {"0x1.8", false, 0},       {"infin", false, 0},
      {"+nan", false, 0},    {"1__0", false, 0},        {"_1", false, 0},
      {" 1", false, 0},      {"1 ", false, 0},          {"0b1", false, 0},
      {"nan(1)", false, 0},  {"1e+", false, 0},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    FlagSet flags("f", out);
    double value = -1;
    flags.floatFlag("f", &value, 0, "");
    auto outcome = flags.parse({"-f=" + c.text});
    EXPECT_EQ(outcome == FlagSet::Outcome::Ok, c.ok) << c.text << ": " << out.str();
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

TEST(ReorderIntermixedFlags, MovesFlagsAndTheirValuesFirst) {
  // Only names in this set take the next argument as their value; any other flag is moved alone.
  const std::set<std::string> valueFlags = {"topic", "limit"};
  struct Case {
    Strings args;
    Strings want;
  };
  // The first "--" is dropped and everything after it stays positional, in order. A "-5" after a
  // value flag moves with it as its value. A value flag at the end moves even without a value, and
  // a lone "-" stays positional.
  const Case cases[] = {
      {{"a", "--topic", "x", "b", "--mock", "--", "--c", "d"},
       {"--topic", "x", "--mock", "a", "b", "--c", "d"}},
      {{"a", "--topic=x", "b"}, {"--topic=x", "a", "b"}},
      {{"-", "a", "-limit", "-5"}, {"-limit", "-5", "-", "a"}},
      {{"acme", "--mock", "--limit", "5"}, {"--mock", "--limit", "5", "acme"}},
      {{"a", "--limit"}, {"--limit", "a"}},
      {{"---topic", "x", "y"}, {"---topic", "x", "y"}},
      {{"--", "--topic", "x"}, {"--topic", "x"}},
      {{"--mock", "x"}, {"--mock", "x"}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reorderIntermixedFlags(c.args, valueFlags), c.want)
        << ::testing::PrintToString(c.args);
  }
}

}  // namespace
}  // namespace tidewire
