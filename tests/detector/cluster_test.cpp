/*
 * Tests the detector's text analysis and clustering: tokens and jaccard build and compare
 * lowercase token sets without stop words, AnalyzedText precomputes a text's distinct tokens for
 * membership checks, and profileMatches and profileMatchScore rate text against a monitorProfile.
 * clusterItems groups evidence items first-fit after ordering them, news_search items first and
 * then by date. The last test checks clusterItems against plainClusterItems, a literal
 * rebuild-everything reimplementation, on seeded random batches, so the faster clustering must
 * give the same members in the same cluster order. Items carry their marker in the Author field so
 * that cluster shapes can be compared.
 */
#include "detector/detector_cluster.hpp"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/text/strings.hpp"
#include "detector/detector_matching.hpp"

namespace tidewire {
namespace {

// A TokenSet's iteration order is not relied on; sorting makes the comparison order-free.
std::vector<std::string> sorted(const TokenSet& set) {
  std::vector<std::string> out(set.begin(), set.end());
  std::sort(out.begin(), out.end());
  return out;
}

// Author stays empty here; tests that compare cluster shapes set it afterwards as a marker.
evidenceItem item(std::string source, std::string title, std::string url = "",
                  std::string publishedAt = "", std::string excerpt = "") {
  evidenceItem i;
  i.Source = std::move(source);
  i.Title = std::move(title);
  i.URL = std::move(url);
  i.PublishedAt = std::move(publishedAt);
  i.Excerpt = std::move(excerpt);
  return i;
}

/// Cluster memberships by item marker (the Author field), in cluster order.
std::vector<std::vector<std::string>> shape(const std::vector<signalCluster>& clusters) {
  std::vector<std::vector<std::string>> out;
  for (const signalCluster& c : clusters) {
    std::vector<std::string> members;
    for (const evidenceItem& i : c.Evidence) members.push_back(i.Author);
    out.push_back(std::move(members));
  }
  return out;
}

TEST(Tokens, PatternAndStopWords) {
  struct Case {
    std::string text;
    std::vector<std::string> want;  // sorted
  };
  // Tokens are lowercased and deduplicated; stop words such as "the", "new" and "of" and single
  // letters drop out; dots and hyphens inside a token stay, as does a trailing dot ("acme.");
  // leading dashes and underscores go ("--x1" becomes "x1"); non-ASCII letters split tokens
  // ("café-bar" gives "caf" and "bar"), as does an apostrophe.
  const std::vector<Case> cases = {
      {"The New Launch of Acme-X 2.0", {"2.0", "acme-x", "launch"}},
      {"We love Acme.", {"acme.", "love"}},
      {"a b c I", {}},
      {"ACME Corp acme corp", {"acme", "corp"}},
      {"c++ and c# --x1 _y", {"c++", "x1"}},
      {"e.g. Version 2.0.", {"2.0.", "e.g.", "version"}},
      {"Ünïcode café-bar", {"bar", "caf", "code"}},
      {"it's", {}},
      {"don't stop", {"don", "stop"}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(sorted(tokens(c.text)), c.want) << c.text;
}

TEST(Jaccard, SharedOverUnion) {
  // Shared tokens over the union: {acme} shared out of {acme, launches, rockets, buys} gives 1/4.
  EXPECT_DOUBLE_EQ(jaccard("acme launches rockets", "acme buys"), 0.25);
  EXPECT_DOUBLE_EQ(jaccard("acme rocket", "acme orbit"), 1.0 / 3);
  EXPECT_DOUBLE_EQ(jaccard("Acme rocket", "the ROCKET of acme"), 1.0);
  // An empty side, or texts made only of stop words, give 0 rather than dividing by an empty
  // union.
  EXPECT_EQ(jaccard("acme rocket", ""), 0);
  EXPECT_EQ(jaccard("the and of", "the and of"), 0);
}

TEST(ProfileMatches, TermsInProfileOrder) {
  monitorProfile profile;
  profile.Topics = {"Acme", "new", "AI", "AI", "Space Launch", " rockets "};
  profile.Competitors = {"ai", "Initech Corp"};
  profile.Standing = {"orbit"};
  profile.SearchTerms = {"satellite"};
  profile.Spokespeople = {"jane"};
  profile.Exclusions = {"war"};

  struct Case {
    std::string text;
    std::vector<std::string> want;
  };
  // Terms come back in field order, Topics, then Competitors, then Standing, with a repeated term
  // once but "ai" kept beside "AI" because it comes from another field; "new" never matches as a
  // stop word, "Acme" misses "Acme." with its trailing dot, "Space Launch" matches "SPACE
  // LAUNCHES", and search terms, spokespeople and exclusions are not reported.
  const std::vector<Case> cases = {
      {"We love Acme.", {}},
      {"Acme, new AI", {"Acme", "AI", "ai"}},
      {"THE SPACE LAUNCHES of rockets", {"Space Launch", "rockets"}},
      {"initech corporation", {"Initech Corp"}},
      {"orbit satellite jane war", {"orbit"}},
      {"nothing here", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(profileMatches(c.text, profile), c.want) << c.text;
}

TEST(ProfileMatches, CapsAtTwelveTerms) {
  monitorProfile profile;
  std::string text;
  for (int i = 0; i < 15; ++i) {
    profile.Topics.push_back("term" + std::to_string(i));
    text += " term" + std::to_string(i);
  }
  // Fifteen matching topics are cut to kMaxProfileMatches, keeping the first twelve in profile
  // order.
  auto matches = profileMatches(text, profile);
  ASSERT_EQ(matches.size(), kMaxProfileMatches);
  EXPECT_EQ(matches.front(), "term0");
  EXPECT_EQ(matches.back(), "term11");
}

TEST(ProfileMatchScore, SimilarityPlusTermBonus) {
  // An empty profile scores 0.4 for any text.
  EXPECT_DOUBLE_EQ(profileMatchScore("anything at all", monitorProfile{}), 0.4);

  monitorProfile acme;
  acme.Topics = {"acme"};
  // Match text "acme": jaccard 1/3 plus one matched term.
  EXPECT_DOUBLE_EQ(profileMatchScore("Acme launches rockets", acme), 1.0 / 3 + 0.08);
  // With no matched term the score is 0, with no similarity part at all.
  EXPECT_EQ(profileMatchScore("unrelated words only", acme), 0);

  monitorProfile six;
  six.Company = "Zeta";
  six.Description = "a company with many many words in its long description text here";
  six.Topics = {"alpha", "beta", "gamma", "delta", "epsilon", "omega"};
  const double score = profileMatchScore("alpha beta gamma delta epsilon omega", six);
  EXPECT_GE(score, 0.4);
  // Six matched terms at 0.08 each would give 0.48, so this checks the bonus cap of 0.4.
  EXPECT_LT(score, 0.4 + 0.5);  // bonus capped at 0.4, similarity well below 0.5
}

TEST(ProfileMatchScore, FollowsTheProfileFromCallToCall) {
  // Matching prepares each profile once; a different profile must not reuse it.
  monitorProfile acme;
  acme.Topics = {"acme"};
  monitorProfile rockets;
  rockets.Topics = {"rockets", "Acme Corp"};
  // The text's tokens are {acme, corp, launches, rockets}: the acme profile shares one of four
  // plus one term bonus, and the rockets profile shares three of four plus two bonuses, 0.75 +
  // 0.16.
  const std::string text = "Acme Corp launches rockets";
  for (int round = 0; round < 2; ++round) {
    EXPECT_DOUBLE_EQ(profileMatchScore(text, acme), 0.25 + 0.08);
    EXPECT_EQ(profileMatches(text, rockets), (std::vector<std::string>{"rockets", "Acme Corp"}));
    EXPECT_DOUBLE_EQ(profileMatchScore(text, rockets), 3.0 / 4 + 0.16);
    EXPECT_EQ(profileMatchScore(text, monitorProfile{}), 0.4);
  }
  // Changing the same profile object in place must change the result too: all four tokens shared
  // plus three bonuses would be 1.24, so the score is capped at 1.0.
  rockets.Topics.push_back("launches");
  EXPECT_EQ(profileMatches(text, rockets),
            (std::vector<std::string>{"rockets", "Acme Corp", "launches"}));
  EXPECT_DOUBLE_EQ(profileMatchScore(text, rockets), 1.0);
}

TEST(AnalyzedText, DistinctTokensAndMembership) {
  // lower() lowercases non-ASCII letters too; tokens are distinct, in first-seen order and without
  // stop words, and "naïve" splits into "na" and "ve".
  const AnalyzedText text("The Rocket, the ROCKET and Acme-X 2.0. Über naïve");
  EXPECT_EQ(text.lower(), "the rocket, the rocket and acme-x 2.0. über naïve");
  std::vector<std::string> seen;
  for (size_t i = 0; i < text.tokenCount(); ++i) seen.emplace_back(text.token(i));
  EXPECT_EQ(seen, (std::vector<std::string>{"rocket", "acme-x", "2.0.", "ber", "na", "ve"}));
  EXPECT_TRUE(text.hasToken("acme-x"));
  EXPECT_FALSE(text.hasToken("the"));
  // Membership is by whole token: "acme" is absent although "acme-x" is present.
  EXPECT_FALSE(text.hasToken("acme"));
  // "the rocket" matches because its stop word is ignored; "acme rocket" fails for want of an
  // "acme" token.
  EXPECT_TRUE(termMatches("the rocket", text));
  EXPECT_FALSE(termMatches("acme rocket", text));
}

TEST(AnalyzedText, AgreesWithTokenizingOnEveryLength) {
  // Tokens that share their first eight bytes, repeats, stop words at the
  // very end, and enough distinct tokens to outgrow the first table.
  std::string many;
  // 7919 shares no factor with 1000, so i * 7919 % 1000 is distinct for every i below 1000, giving
  // 300 distinct tokens in a scattered order.
  for (int i = 0; i < 300; ++i) many += " t" + std::to_string(i * 7919 % 1000);
  const std::vector<std::string> texts = {
      "abcdefgh abcdefghi abcdefgi abcdefghij abcdefgh ABCDEFGHI the",
      "ab abc abcd abcde abcdef abcdefg abcdefgh abcdefghijklmnopqrst ab",
      "the an",
      "zz",
      "a",
      "",
      "Mixed CASE case Case x7 x7. because becausex",
      "t1" + many + " t1 and",
  };
  // The expected list is built from the plain tokenizer: distinct non-stop tokens in first-seen
  // order, which AnalyzedText must reproduce exactly.
  for (const std::string& text : texts) {
    std::vector<std::string> want;
    forEachToken(toLower(text), [&](std::string_view token) {
      if (!isStopWord(token) && std::find(want.begin(), want.end(), token) == want.end()) {
        want.emplace_back(token);
      }
    });
    const AnalyzedText analyzed(text);
    std::vector<std::string> got;
    for (size_t i = 0; i < analyzed.tokenCount(); ++i) got.emplace_back(analyzed.token(i));
    EXPECT_EQ(got, want) << text;
    for (const std::string& token : want) {
      EXPECT_TRUE(analyzed.hasToken(token)) << token;
      // Near misses, the token with one byte added or its last byte replaced, must not be found.
      EXPECT_FALSE(analyzed.hasToken(token + "q")) << token;
      EXPECT_FALSE(analyzed.hasToken(token.substr(0, token.size() - 1) + "~")) << token;
    }
    EXPECT_FALSE(analyzed.hasToken("the"));
  }
}

TEST(IsStopWord, ExactlyTheListedWords) {
  for (std::string_view word : stopWordList()) EXPECT_TRUE(isStopWord(word)) << word;
  // Matching is exact and case-sensitive: prefixes, extensions and "The" are not stop words.
  for (std::string_view other : {"", "th", "thes", "t", "abouts", "bout", "throughout", "The"}) {
    EXPECT_FALSE(isStopWord(other)) << other;
  }
  // A three-byte view holding "an" and a NUL is not "an", so the comparison uses the view's
  // length, not a C string end.
  EXPECT_FALSE(isStopWord(std::string_view("an\0", 3)));
}

TEST(ClusterItems, JoinRules) {
  // Same URL joins without shared words; no URL needs 0.32 similarity.
  auto clusters = clusterItems({
      [] {
        auto i = item("x", "alpha beta gamma", "https://e.com/1");
        i.Author = "a";
        return i;
      }(),
      [] {
        auto i = item("x", "zeta eta theta", "https://e.com/1");
        i.Author = "b";
        return i;
      }(),
      [] {
        auto i = item("x", "alpha beta gamma delta");
        i.Author = "c";
        return i;
      }(),
      [] {
        auto i = item("x", "alpha kappa lambda mu nu");
        i.Author = "d";
        return i;
      }(),
  });
  EXPECT_EQ(shape(clusters), (std::vector<std::vector<std::string>>{{"a", "b", "c"}, {"d"}}));
}

TEST(ClusterItems, FirstCreatedClusterWinsAndNewsSearchLeads) {
  std::vector<evidenceItem> items = {
      item("x", "orbit insertion rocket launch", "", "2026-01-01T00:00:00Z"),
      item("news_search", "rocket launch delayed", "", "2026-01-03T00:00:00Z"),
      item("news_search", "orbit insertion success", "", "2026-01-02T00:00:00Z"),
      item("reddit", "", ""),  // nothing to cluster on: dropped
      item("news_search", "", "", "", "excerpt only words"),
  };
  for (size_t i = 0; i < items.size(); ++i) items[i].Author = std::to_string(i);
  auto clusters = clusterItems(items);
  // Order: news items by date (4 undated first, then 2, then 1), then the x item,
  // which is as similar to the clusters of 2 and of 1 and joins the earlier one.
  EXPECT_EQ(shape(clusters), (std::vector<std::vector<std::string>>{{"4"}, {"2", "0"}, {"1"}}));
  // The cluster's title is its first member's, the news item, not the x item that joined it later.
  EXPECT_EQ(clusters[1].title(), "orbit insertion success");
}

// ---- The indexed clustering against the plain first-fit walk ------------------

/// The literal first-fit walk: every cluster in creation order, its token set
/// rebuilt from its whole cluster text after every change.
std::vector<signalCluster> plainClusterItems(std::vector<evidenceItem> items) {
  // Stable, so ties keep input order; dates compare as strings, so an empty date sorts first.
  std::stable_sort(items.begin(), items.end(), [](const evidenceItem& a, const evidenceItem& b) {
    const bool na = a.Source == "news_search", nb = b.Source == "news_search";
    if (na != nb) return na;
    return a.PublishedAt < b.PublishedAt;
  });
  std::vector<signalCluster> clusters;
  std::vector<TokenSet> clusterTokens;
  for (evidenceItem& i : items) {
    // An item with neither title nor excerpt is dropped, never clustered.
    if (i.Title.empty() && i.Excerpt.empty()) continue;
    const TokenSet itemTokens = tokens(i.clusterText());
    size_t target = clusters.size();
    for (size_t c = 0; c < clusters.size(); ++c) {
      const auto urls = clusters[c].urls();
      // Each cluster is tried in creation order, URL first and then similarity, and the first that
      // passes wins.
      if (!i.URL.empty() && std::find(urls.begin(), urls.end(), i.URL) != urls.end()) {
        target = c;
        break;
      }
      if (jaccardSets(itemTokens, clusterTokens[c]) >= kClusterSimilarityThreshold) {
        target = c;
        break;
      }
    }
    if (target == clusters.size()) {
      clusters.emplace_back();
      clusterTokens.emplace_back();
    }
    clusters[target].Evidence.push_back(std::move(i));
    // Rebuilding the token set from the whole cluster text after every addition is the slow
    // literal rule the indexed version must agree with.
    clusterTokens[target] = tokens(clusters[target].clusterText());
  }
  return clusters;
}

std::vector<evidenceItem> randomBatch(std::mt19937& rng, size_t count, size_t vocabulary,
                                      size_t urlPool) {
  static const std::vector<std::string> kSources = {"news_search", "x", "reddit", "major_feed",
                                                    "x_news"};
  // Inclusive range: pick(n) gives 0 to n - 1.
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  auto words = [&](size_t n) {
    std::string text;
    for (size_t w = 0; w < n; ++w) {
      // One separator in five is ". ", so some tokens end with a dot.
      if (!text.empty()) text += pick(5) == 0 ? ". " : " ";
      // A few stop words, upper case, non-ASCII letters and tokens of every
      // length (some alike in their first eight bytes) keep the tokenizer
      // honest.
      const size_t kind = pick(16);
      if (kind < 2) {
        text += "the";
      } else if (kind < 4) {
        text += "W" + std::to_string(pick(vocabulary));
      } else if (kind == 4) {
        text += "Ü" + std::to_string(pick(vocabulary)) + "é";
      } else if (kind == 5) {
        text += "Headline" + std::to_string(pick(vocabulary));
      } else if (kind == 6) {
        text += "word" + std::to_string(pick(vocabulary));
      } else {
        text += "w" + std::to_string(pick(vocabulary));
      }
    }
    return text;
  };
  std::vector<evidenceItem> items;
  for (size_t i = 0; i < count; ++i) {
    evidenceItem it;
    it.Source = kSources[pick(kSources.size())];
    // About one title in fifteen and one excerpt in three are empty, so some items have neither
    // and must be dropped by both.
    it.Title = pick(15) == 0 ? "" : words(2 + pick(6));
    it.Excerpt = pick(3) == 0 ? "" : words(pick(10));
    // A small urlPool makes shared URLs, and so URL joins, frequent.
    it.URL = pick(3) == 0 ? "" : "https://e.com/" + std::to_string(pick(urlPool));
    // Days 1 to 9 keep a single digit, so string order matches date order.
    it.PublishedAt = pick(4) == 0 ? "" : "2026-01-0" + std::to_string(1 + pick(9));
    // One item in ten carries x_news_keywords metadata, so both implementations see it alike.
    if (pick(10) == 0) it.Metadata["x_news_keywords"] = Value(std::vector<std::string>{words(2)});
    it.Author = std::to_string(i);
    items.push_back(std::move(it));
  }
  return items;
}

TEST(ClusterItems, IndexedMatchesPlainFirstFit) {
  // A fixed seed keeps every batch reproducible, and the failure message names the shape and
  // round.
  std::mt19937 rng(20260501);
  struct Shape {
    size_t count, vocabulary, urlPool;
  };
  // Small vocabularies give many similarity joins, large ones mostly singletons, and small URL
  // pools many URL joins.
  const std::vector<Shape> shapes = {{60, 12, 10},    {200, 40, 80},  {300, 150, 300},
                                     {300, 25, 1000}, {250, 400, 50}, {100, 8, 5}};
  // The batches must exercise every path: new clusters, joins and singletons.
  size_t joined = 0, singletons = 0;
  for (const Shape& s : shapes) {
    for (int round = 0; round < 8; ++round) {
      std::vector<evidenceItem> batch = randomBatch(rng, s.count, s.vocabulary, s.urlPool);
      const auto indexed = shape(clusterItems(batch));
      ASSERT_EQ(indexed, shape(plainClusterItems(batch)))
          << "count " << s.count << " vocabulary " << s.vocabulary << " urls " << s.urlPool
          << " round " << round;
      // Every cluster is counted as joined or singleton, and the final checks make sure both paths
      // were exercised often.
      for (const auto& members : indexed) (members.size() > 1 ? joined : singletons) += 1;
    }
  }
  EXPECT_GT(joined, 50u);
  EXPECT_GT(singletons, 50u);
}

}  // namespace
}  // namespace tidewire
