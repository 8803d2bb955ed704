#include "pipeline/cluster_index.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>

#include "detector/rank_lists.hpp"

namespace tidewire {
namespace {

TEST(TitleRule, RequiredIsTheFewestSharedTokensThatPass) {
  struct Case {
    double overlap;
    int64_t minShared;
    size_t a, b;
    size_t required;
  } cases[] = {
      {0.6, 2, 5, 5, 3},                             // 3/5 is exactly 0.6
      {0.6, 2, 6, 5, 3},                             // the smaller set counts
      {0.6, 2, 2, 9, 2},         {0.6, 3, 2, 9, 0},  // never enough tokens
      {0.6, 1, 1, 1, 1},         {0.0, 1, 4, 4, 1}, {-1, 2, 3, 3, 2},
      {1.0, 1, 4, 7, 4},         {1.5, 1, 4, 4, 0},  // no count passes
      {0.6, 1, 0, 4, 0},                             // an empty title never matches
      {0.6, INT64_MAX, 4, 4, 0},
  };
  for (const auto& c : cases) {
    const TitleRule rule{c.overlap, c.minShared};
    EXPECT_EQ(rule.required(c.a, c.b), c.required)
        << c.overlap << " " << c.minShared << " " << c.a << " " << c.b;
  }
}

using Possible = GroupIndex::Possible;

std::vector<uint32_t> groupsOf(const std::vector<Possible>& possible) {
  std::vector<uint32_t> groups;
  for (const Possible& p : possible) groups.push_back(p.group);
  return groups;
}

/// Titles drawn from a skewed vocabulary, so common words fill most titles
/// and the shared tokens of a matching pair are often the commonest ones.
std::vector<std::set<std::string>> skewedTitles(size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::geometric_distribution<int> word(0.25);
  std::uniform_int_distribution<int> length(0, 8);
  std::vector<std::set<std::string>> titles(count);
  for (auto& title : titles) {
    for (int i = length(random); i > 0; --i) title.insert("w" + std::to_string(word(random)));
  }
  return titles;
}

// Each title seeds a group after being probed against the earlier ones: every
// earlier seed the rule accepts must be among the candidates, whichever of
// its tokens the two titles share.
TEST(GroupIndex, NamesEveryGroupWhoseSeedPassesTheTitleRule) {
  const TitleRule rules[] = {{0.6, 2}, {0.6, 1}, {0.0, 1}, {0.3, 1}, {1.0, 3}, {0.5, 2}};
  const std::vector<std::set<std::string>> titles = skewedTitles(300, 7);
  TitleTokenRanks ranks;
  for (const auto& title : titles) ranks.count(title);
  ranks.finish();
  std::vector<std::vector<uint32_t>> ranked;
  for (const auto& title : titles) ranked.push_back(ranks.ranksOf(title));
  for (const TitleRule& rule : rules) {
    GroupIndex index(rule);
    size_t matches = 0;
    for (uint32_t i = 0; i < ranked.size(); ++i) {
      const std::vector<Possible>& possible = index.possibleGroups({}, ranked[i]);
      const std::vector<uint32_t> found = groupsOf(possible);
      ASSERT_TRUE(std::is_sorted(found.begin(), found.end()));
      ASSERT_EQ(std::adjacent_find(found.begin(), found.end()), found.end());
      ASSERT_TRUE(std::none_of(possible.begin(), possible.end(),
                               [](const Possible& p) { return p.sharesURLKey; }));
      for (uint32_t seed = 0; seed < i; ++seed) {
        const size_t shared = sharedRanks(ranked[i], ranked[seed]);
        if (!rule.holds(shared, ranked[i].size(), ranked[seed].size())) continue;
        ++matches;
        EXPECT_TRUE(std::binary_search(found.begin(), found.end(), seed))
            << "rule " << rule.overlap << "/" << rule.minShared << ": title " << i << " seed "
            << seed;
      }
      index.addSeed(i, ranked[i]);
    }
    EXPECT_GT(matches, 0u);  // the titles exercise the rule
  }
}

TEST(GroupIndex, NamesGroupsHoldingAURLKeyWhateverTheTitle) {
  TitleTokenRanks ranks;
  const std::set<std::string> seed = {"alpha", "beta", "gamma"};
  const std::set<std::string> other = {"delta"};
  ranks.count(seed);
  ranks.count(other);
  ranks.finish();
  GroupIndex index(TitleRule{0.6, 2});
  index.addSeed(0, ranks.ranksOf(seed));
  index.addSeed(1, ranks.ranksOf(other));
  index.addSeed(2, ranks.ranksOf(other));
  // A key that joined group 2 before group 0 still comes back in group order;
  // a key recorded twice for a group names it once.
  index.addURLKey(2, "https://a.example/x");
  index.addURLKey(0, "https://a.example/x");
  index.addURLKey(0, "https://a.example/x");
  index.addURLKey(1, "https://b.example/y");
  EXPECT_EQ(index.possibleGroups({"https://a.example/x", "https://c.example/z"}, {}),
            (std::vector<Possible>{{0, true}, {2, true}}));
  // Group 0 by its title, group 1 by the key.
  EXPECT_EQ(index.possibleGroups({"https://b.example/y"}, ranks.ranksOf(seed)),
            (std::vector<Possible>{{0, false}, {1, true}}));
  // A group found both ways is named once, as a holder of the key.
  EXPECT_EQ(index.possibleGroups({"https://a.example/x"}, ranks.ranksOf(seed)),
            (std::vector<Possible>{{0, true}, {2, true}}));
  EXPECT_TRUE(index.possibleGroups({}, ranks.ranksOf(other)).empty());
}

}  // namespace
}  // namespace tidewire
