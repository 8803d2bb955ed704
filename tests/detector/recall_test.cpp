#include "detector/detector_recall.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

#include <optional>
#include <string>

namespace tidewire {
namespace {

using testing::json;

TEST(Recall, StorySizeScoreReadsAndNormalises) {
  struct Case {
    const char* signal;
    double score;
    bool known;
  };
  const Case cases[] = {
      {R"({"mechanical_scores":{"story_size":0.5}})", 0.5, true},
      {R"({"story_size":{"score":62}})", 0.62, true},
      {R"({"story_size":{"score":null}})", 0, false},
      {R"({"story_size":{"score":"80"}})", 0.8, true},
      {R"({"mechanical_scores":{"story_size":1}})", 1, true},
      {R"({"mechanical_scores":{"story_size":0}})", 0, true},
      {R"({"mechanical_scores":{"story_size":-0.2}})", 0, false},
      {R"({"mechanical_scores":{"story_size":"n/a"},"story_size":{"score":30}})", 0.3, true},
      {R"({"mechanical_scores":{"story_size":0.4},"story_size":{"score":90}})", 0.4, true},
      {R"({"mechanical_scores":[],"story_size":7})", 0, false},
      {"{}", 0, false},
  };
  for (const Case& c : cases) {
    StorySizeScore size = signalStorySizeScore(json(c.signal));
    EXPECT_DOUBLE_EQ(size.score, c.score) << c.signal;
    EXPECT_EQ(size.known, c.known) << c.signal;
  }
}

TEST(Recall, ProfileMatchesAndRecallMatch) {
  struct Case {
    const char* signal;
    size_t matches;
    double recallMatch;
  };
  const Case cases[] = {
      {"{}", 0, 0},
      {R"({"profile_matches":["ai"],"mechanical_scores":{"profile_match":0.01}})", 1, 0.025},
      {R"({"profile_matches":[],"features":{"profile_matches":["a","b"]}})", 2, 0.025},
      {R"({"profile_matches":"ai","mechanical_scores":{"profile_match":0.02}})", 0, 0.02},
      {R"({"profile_matches":["ai"],"mechanical_scores":{"profile_match":0.3}})", 1, 0.3},
      {R"({"mechanical_scores":{"profile_match":"0.2"}})", 0, 0.2},
  };
  for (const Case& c : cases) {
    Value signal = json(c.signal);
    EXPECT_EQ(signalProfileMatches(signal).size(), c.matches) << c.signal;
    EXPECT_DOUBLE_EQ(signalProfileMatchForRecall(signal), c.recallMatch) << c.signal;
  }
}

TEST(Recall, QueueFloorBoundaries) {
  struct Case {
    double size;
    double match;
    std::optional<double> floor;
  };
  const Case cases[] = {
      {0.45, 0.01, 46},          {0.9, 0.5, 46},       {0.45, 0.009, std::nullopt},
      {0.44, 0.025, 42},         {0.22, 0.025, 42},    {0.22, 0.0249, std::nullopt},
      {0.21, 0.9, std::nullopt}, {0, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(storyRecallQueueFloor(c.size, c.match), c.floor)
        << "size " << c.size << " match " << c.match;
  }
}

TEST(Recall, SelectionPassNeedsKnownSizeAndFloor) {
  struct Case {
    const char* signal;
    bool pass;
  };
  const Case cases[] = {
      {R"({"story_size":{"score":30},"mechanical_scores":{"profile_match":0.02},)"
       R"("profile_matches":["ai"]})",
       true},
      {R"({"story_size":{"score":30},"mechanical_scores":{"profile_match":0.02}})", false},
      {R"({"mechanical_scores":{"story_size":0.5,"profile_match":0.01}})", true},
      {R"({"mechanical_scores":{"profile_match":0.9}})", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(storyRecallSelectionPass(json(c.signal)), c.pass) << c.signal;
  }
}

}  // namespace
}  // namespace tidewire
