/*
 * Reads a signal's story size and profile match, preferring "mechanical_scores" and falling back
 * to other record layouts, then checks the pair against an ordered table of queue floors.
 * storyRecallSelectionPass chains these steps and rejects a signal whose size is unknown.
 */
#include "detector/detector_recall.hpp"

namespace tidewire {
namespace {

// Profile match assumed for a signal that matched profile terms but scored
// almost nothing on similarity.
constexpr double kMatchedTermsMinimum = 0.025;

// Story sizes arrive on a 0 to 1 scale or as 0 to 100 scores.
StorySizeScore normaliseStorySize(double value) {
  // For example, -1 is unknown, 62 becomes 0.62, and exactly 1 stays 1 on the 0 to 1 scale.
  if (value < 0) return {0, false};
  if (value > 1) return {value / 100, true};
  return {value, true};
}

struct FloorRule {
  double minStorySize;
  double minProfileMatch;
  double floor;
};

constexpr FloorRule kQueueFloors[] = {
    {0.45, 0.01, 46},
    {0.22, 0.025, 42},
};

}  // namespace

StorySizeScore signalStorySizeScore(const Value& signal) {
  NumberResult mechanical = numberValue(signal.get("mechanical_scores").get("story_size"));
  if (mechanical.ok) return normaliseStorySize(mechanical.value);
  NumberResult block = numberValue(signal.get("story_size").get("score"));
  if (block.ok) return normaliseStorySize(block.value);
  return {0, false};
}

Array signalProfileMatches(const Value& signal) {
  Value matches = valueOrEmptyArray(signal.get("profile_matches"));
  // The nested list is read only when the top-level one is missing or empty.
  if (matches.array().empty()) {
    matches = valueOrEmptyArray(signal.get("features").get("profile_matches"));
  }
  return std::move(matches.array());
}

double signalProfileMatchForRecall(const Value& signal) {
  NumberResult match = numberValue(signal.get("mechanical_scores").get("profile_match"));
  double value = match.ok ? match.value : 0;
  // A score of 0 with matched terms becomes 0.025, just enough for the second rule. Scores already
  // above it are kept.
  if (value < kMatchedTermsMinimum && !signalProfileMatches(signal).empty()) {
    value = kMatchedTermsMinimum;
  }
  return value;
}

std::optional<double> storyRecallQueueFloor(double storySize, double profileMatch) {
  for (const FloorRule& rule : kQueueFloors) {
    if (storySize >= rule.minStorySize && profileMatch >= rule.minProfileMatch) return rule.floor;
  }
  return std::nullopt;
}

bool storyRecallSelectionPass(const Value& signal) {
  StorySizeScore size = signalStorySizeScore(signal);
  if (!size.known) return false;
  return storyRecallQueueFloor(size.score, signalProfileMatchForRecall(signal)).has_value();
}

}  // namespace tidewire
