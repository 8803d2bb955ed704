// Recall helpers: small readers of a finished signal record (a loose object)
// that decide whether a large story with only remote relevance to the
// profile stays in view. Shared by scoring, selection and the coarse
// relevance guard. None of them fails.
#pragma once

#include <optional>

#include "base/json/json.hpp"

namespace tidewire {

/// A story size on a 0 to 1 scale and whether the signal carried one.
struct StorySizeScore {
  double score = 0;
  bool known = false;
};

/// "mechanical_scores"."story_size", else "story_size"."score", normalised
/// (negative: unknown; above 1: divided by 100). Unknown gives {0, false}.
StorySizeScore signalStorySizeScore(const Value& signal);

/// The signal's "profile_matches" list, else "features"."profile_matches";
/// an empty list when neither holds one.
Array signalProfileMatches(const Value& signal);

/// "mechanical_scores"."profile_match" (0 when absent), raised to 0.025 when
/// the signal has matched profile terms.
double signalProfileMatchForRecall(const Value& signal);

/// The queue priority floor for a story size and profile match (both 0 to
/// 1): 46 for size >= 0.45 with match >= 0.01, 42 for size >= 0.22 with
/// match >= 0.025, otherwise none.
std::optional<double> storyRecallQueueFloor(double storySize, double profileMatch);

/// True when the signal's story size is known and, with its recall profile
/// match, earns a queue floor.
bool storyRecallSelectionPass(const Value& signal);

}  // namespace tidewire
