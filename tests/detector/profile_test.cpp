#include "detector/detector_profile.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text/strings.hpp"
#include "support/test_support.hpp"
#include "support/build_paths.hpp"

namespace tidewire {
namespace {

using testing::compact;
using testing::json;

using testing::ScopedSystem;
using testing::TempDir;

constexpr const char* kDefaultPublic =
    R"({"company":null,"competitors":[],"exclusions":[],"feed_urls":[],"search_terms":[],)"
    R"("spokespeople":[],"standing":[],"topics":[],"x_news":{"enabled":true},)"
    R"("x_trends":{"locations":[],"mode":"none","woeids":[]}})";

TEST(ProfileFromMap, AppliesAliasAndNullRules) {
  struct Case {
    const char* name;
    const char* object;
    const char* expectedPublic;  // the public form sums up every field but the description
  };
  const Case cases[] = {
      {"empty object is the default profile", "{}", kDefaultPublic},
      {"non-object is the default profile", "[1,2]", kDefaultPublic},
      {"client stands in for an empty company", R"({"company":"","client":"Acme"})",
       R"({"company":"Acme","competitors":[],"exclusions":[],"feed_urls":[],"search_terms":[],)"
       R"("spokespeople":[],"standing":[],"topics":[],"x_news":{"enabled":true},)"
       R"("x_trends":{"locations":[],"mode":"none","woeids":[]}})"},
      {"null topics fall back to beats; text lists split",
       R"({"topics":null,"beats":["ai"],"competitors":"Acme Corp; Initech",)"
       R"("queries":"a,b\nc","spokespeople":5})",
       R"({"company":null,"competitors":["Acme Corp","Initech"],"exclusions":[],"feed_urls":[],)"
       R"("search_terms":["a","b","c"],"spokespeople":["5"],"standing":[],"topics":["ai"],)"
       R"("x_news":{"enabled":true},"x_trends":{"locations":[],"mode":"none","woeids":[]}})"},
      {"a present empty list hides later aliases",
       R"({"topics":[],"beats":["ai"],"feed_urls":"","feeds":["f1"],"standing":[],)"
       R"("expertise":"x"})",
       kDefaultPublic},
      {"later aliases when earlier ones are absent or null",
       R"({"feeds":null,"rss_feeds":["f2"],"experts":["Dana"],"expertise":"supply",)"
       R"("do_not_tidewire":"layoffs","search_terms":null,"queries":["q"]})",
       R"({"company":null,"competitors":[],"exclusions":["layoffs"],"feed_urls":["f2"],)"
       R"("search_terms":["q"],"spokespeople":["Dana"],"standing":["supply"],"topics":[],)"
       R"("x_news":{"enabled":true},"x_trends":{"locations":[],"mode":"none","woeids":[]}})"},
      {"X objects replace the defaults whole; other kinds keep them",
       R"({"x_news":{"other":1},"x_trends":"location"})",
       R"({"company":null,"competitors":[],"exclusions":[],"feed_urls":[],"search_terms":[],)"
       R"("spokespeople":[],"standing":[],"topics":[],"x_news":{"other":1},)"
       R"("x_trends":{"locations":[],"mode":"none","woeids":[]}})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compact(profileFromMap(json(c.object)).publicDict()), c.expectedPublic) << c.name;
  }
}

TEST(ProfileFromMap, ReadsDescriptionAndRoundTripsThroughPublicForm) {
  monitorProfile profile = profileFromMap(
      json(R"({"company":"Acme","description":"Robots","topics":["ai"],"competitors":["Initech"],)"
           R"("search_terms":["q"],"feed_urls":["f"],"x_news":{"enabled":false},)"
           R"("x_trends":{"mode":"location","woeids":[1]},"spokespeople":["Dana"],)"
           R"("standing":["supply"],"exclusions":["layoffs"]})"));
  EXPECT_EQ(profile.Description, "Robots");
  EXPECT_FALSE(profile.publicDict().object().contains("description"));

  monitorProfile expected = profile;
  expected.Description.clear();
  EXPECT_EQ(profileFromMap(profile.publicDict()), expected);
  EXPECT_EQ(defaultProfile(), profileFromMap(defaultProfile().publicDict()));
}

TEST(ProfileQueries, QueryTermsPreferSearchTerms) {
  struct Case {
    const char* name;
    const char* object;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"search terms deduplicated", R"({"search_terms":["x","X"],"topics":["ai"]})", {"x"}},
      {"topics then quoted competitors",
       R"({"topics":["AI"],"competitors":["Acme Corp","Initech"]})",
       {"AI", "\"Acme Corp\"", "Initech"}},
      {"topic and competitor collide case-insensitively",
       R"({"topics":["initech"],"competitors":["Initech"]})",
       {"initech"}},
      {"empty profile", "{}", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(profileFromMap(json(c.object)).queryTerms(), c.expected) << c.name;
  }
}

TEST(ProfileQueries, CompetitorQueryQuotesMultiWordNames) {
  struct Case {
    const char* name;
    const char* expected;
  };
  const Case cases[] = {
      {"Initech", "Initech"},
      {"  Acme Corp  ", "\"Acme Corp\""},
      {"\"Acme Corp\" robotics", "\"Acme Corp\" robotics"},
      {"Big \"A\" Co", R"("Big \"A\" Co")"},
      {"   ", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(competitorQuery(c.name), c.expected) << c.name;
}

TEST(ProfileQueries, MatchTextJoinsProfileWordsButNotSearchTermsOrExclusions) {
  struct Case {
    const char* object;
    const char* expected;
  };
  const Case cases[] = {
      {"{}", ""},
      {R"({"topics":["ai"]})", "ai"},
      {R"({"company":"Acme","description":"Robots","topics":["ai"],"competitors":["Initech"],)"
       R"("feed_urls":["https://f.test"],"spokespeople":["Dana"],"standing":["supply"],)"
       R"("search_terms":["hidden"],"exclusions":["hidden too"]})",
       "Acme Robots ai Initech https://f.test Dana supply"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(profileFromMap(json(c.object)).matchText(), c.expected) << c.object;
  }
}

TEST(ProfileFromFile, ReadsFixtureWithAliases) {
  auto profile = profileFromFile(std::string(testing::testDataDir()) + "/detector/profile_acme.json");
  ASSERT_TRUE(profile.has_value()) << profile.error().message;
  EXPECT_EQ(profile->Company, "Acme Robotics");
  EXPECT_EQ(profile->Description, "Warehouse robots for mid-size retailers");
  EXPECT_EQ(profile->Topics, (std::vector<std::string>{"warehouse automation", "robotics"}));
  EXPECT_EQ(profile->FeedURLs, (std::vector<std::string>{"https://feeds.example.test/robots.xml"}));
  EXPECT_EQ(profile->Spokespeople, (std::vector<std::string>{"Dana Reyes", "CTO"}));
  EXPECT_EQ(profile->Standing, (std::vector<std::string>{"supply chain"}));
  EXPECT_EQ(profile->Exclusions, (std::vector<std::string>{"layoffs"}));
  EXPECT_EQ(compact(profile->XNews), R"({"enabled":false})");
  EXPECT_EQ(compact(profile->XTrends), R"({"mode":"location","woeids":[1]})");
  EXPECT_EQ(profile->queryTerms(), (std::vector<std::string>{"warehouse automation", "robotics",
                                                             "Initech", "\"Globex Corp\""}));
}

TEST(ProfileFromFile, ExpandsHomeAndReportsBadFiles) {
  ScopedSystem sys;
  TempDir dir;
  sys.setEnv("HOME", dir.path());
  dir.write("p.json", R"({"company":"Home Co"})");
  dir.write("null.json", "null");
  dir.write("list.json", "[1]");
  dir.write("broken.json", "{\"company\": ");

  auto fromHome = profileFromFile("~/p.json");
  ASSERT_TRUE(fromHome.has_value()) << fromHome.error().message;
  EXPECT_EQ(fromHome->Company, "Home Co");

  auto fromNull = profileFromFile(dir.file("null.json"));
  ASSERT_TRUE(fromNull.has_value());
  EXPECT_EQ(*fromNull, defaultProfile());

  auto missing = profileFromFile(dir.file("absent.json"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().message.find("absent.json"), std::string::npos);

  auto list = profileFromFile(dir.file("list.json"));
  ASSERT_FALSE(list.has_value());
  EXPECT_NE(list.error().message.find("must contain a JSON object"), std::string::npos);

  // Decoding errors name the file, whatever went wrong inside it.
  dir.write("deep.json", std::string(5000, '[') + std::string(5000, ']'));
  auto deep = profileFromFile(dir.file("deep.json"));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(
      deep.error().message,
      dir.file("deep.json") +
          ": invalid JSON at line 1, column 1025: nesting is too deep (more than 1024 levels)");
  auto broken = profileFromFile("~/broken.json");
  ASSERT_FALSE(broken.has_value());
  EXPECT_TRUE(startsWith(broken.error().message, "~/broken.json: ")) << broken.error().message;
  // Numbers beyond 64 bits are doubles, not a broken profile.
  dir.write("big.json", R"({"company": "Big", "note_id": 123456789012345678901234})");
  auto big = profileFromFile(dir.file("big.json"));
  ASSERT_TRUE(big.has_value()) << big.error().message;
  EXPECT_EQ(big->Company, "Big");
}

}  // namespace
}  // namespace tidewire
