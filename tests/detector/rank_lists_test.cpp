#include "detector/rank_lists.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace tidewire {
namespace {

using Ranks = std::vector<uint32_t>;

std::string show(const Ranks& ranks) {
  std::string text = "{";
  for (uint32_t r : ranks) text += (text.size() > 1 ? "," : "") + std::to_string(r);
  return text + "}";
}

/// The shared ranks of a[i..] and b[j..] by the standard library.
size_t referenceShared(const Ranks& a, size_t i, const Ranks& b, size_t j) {
  Ranks common;
  std::set_intersection(a.begin() + static_cast<std::ptrdiff_t>(std::min(i, a.size())), a.end(),
                        b.begin() + static_cast<std::ptrdiff_t>(std::min(j, b.size())), b.end(),
                        std::back_inserter(common));
  return common.size();
}

TEST(RankLists, SharedRanksCountsCommonElements) {
  struct Case {
    Ranks a, b;
    size_t shared;
  };
  const Case cases[] = {
      {{}, {}, 0},
      {{1, 2, 3}, {}, 0},
      {{}, {4}, 0},
      {{1, 2, 3}, {1, 2, 3}, 3},
      {{1, 3, 5, 7}, {2, 4, 6, 8}, 0},
      {{1, 3, 5, 7}, {3, 4, 5, 9}, 2},
      {{0}, {0, 1, 2, 3, 4}, 1},
      {{9}, {0, 1, 2, 3, 9}, 1},
      {{0, 5, 10, 4000000000u}, {5, 4000000000u}, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sharedRanks(c.a, c.b), c.shared) << show(c.a) << " & " << show(c.b);
    EXPECT_EQ(sharedRanks(c.b, c.a), c.shared) << show(c.b) << " & " << show(c.a);
  }
}

TEST(RankLists, SharedRanksReachFromPositions) {
  struct Case {
    Ranks a;
    size_t i;
    Ranks b;
    size_t j;
    size_t need;
    bool reaches;
  };
  const Case cases[] = {
      {{1, 2, 3}, 0, {1, 2, 3}, 0, 0, true},   // nothing needed
      {{}, 0, {}, 0, 0, true},
      {{}, 0, {1}, 0, 1, false},
      {{1, 2, 3}, 0, {1, 2, 3}, 0, 3, true},
      {{1, 2, 3}, 0, {1, 2, 3}, 0, 4, false},  // more than either list holds
      {{1, 2, 3}, 1, {1, 2, 3}, 1, 2, true},   // 1 is skipped on both sides
      {{1, 2, 3}, 1, {1, 2, 3}, 0, 3, false},  // a[1..] holds only two
      {{1, 2, 3}, 3, {1, 2, 3}, 0, 1, false},  // a used up
      {{1, 4, 6, 8}, 0, {2, 4, 6, 9}, 0, 2, true},
      {{1, 4, 6, 8}, 0, {2, 4, 6, 9}, 0, 3, false},
      {{1, 4, 6, 8}, 2, {2, 4, 6, 9}, 1, 1, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sharedRanksReach(c.a, c.i, c.b, c.j, c.need), c.reaches)
        << show(c.a) << "[" << c.i << "..] & " << show(c.b) << "[" << c.j << "..] need "
        << c.need;
  }
}

/// Random lists against the standard library: the count is exact, and the
/// early give-up never changes whether a need is reached.
TEST(RankLists, AgreeWithSetIntersectionOnRandomLists) {
  std::mt19937 random(20260501);
  auto randomList = [&] {
    Ranks list;
    const size_t size = random() % 40;
    for (size_t k = 0; k < size; ++k) list.push_back(static_cast<uint32_t>(random() % 60));
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    return list;
  };
  for (int round = 0; round < 2000; ++round) {
    const Ranks a = randomList(), b = randomList();
    ASSERT_EQ(sharedRanks(a, b), referenceShared(a, 0, b, 0)) << show(a) << " & " << show(b);
    const size_t i = a.empty() ? 0 : random() % (a.size() + 1);
    const size_t j = b.empty() ? 0 : random() % (b.size() + 1);
    const size_t shared = referenceShared(a, i, b, j);
    for (size_t need = 0; need <= shared + 2; ++need) {
      ASSERT_EQ(sharedRanksReach(a, i, b, j, need), shared >= need)
          << show(a) << "[" << i << "..] & " << show(b) << "[" << j << "..] need " << need;
    }
  }
}

}  // namespace
}  // namespace tidewire
