// Signal scoring: turns one signal cluster into the signal record every later
// step reads -- what the story is, how fresh, big and well-matched it is,
// its lane and queue priority, and the safety flags an agent must weigh.
// Scoring is deterministic and never fails; missing facts give neutral scores.
// Lanes and story size live in their own units, included here.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/core/system.hpp"
#include "base/json/json.hpp"
#include "detector/detector_lanes.hpp"
#include "detector/detector_models.hpp"
#include "detector/detector_options.hpp"
#include "detector/detector_profile.hpp"
#include "detector/detector_story_size.hpp"

namespace tidewire {

/// How much of a signal record scoring builds.
enum class RecordDetail {
  Full,
  /// What selection reads, in the places of the full record: "id",
  /// "routing", the "url" of each evidence item shown, "features"
  /// ."profile_matches" and ."seen_before", and "mechanical_scores"
  /// ."major_news", ."profile_match" and ."story_size". A run holds one per
  /// cluster until it selects; completeRecord builds the full ones kept.
  ForSelection,
};

/// The signal record of a cluster (every key but "query", which the run
/// adds). seen maps URLs already in the store to their seen records.
Value scoreSignal(const signalCluster& cluster, const Value& seen, TimePoint now,
                  const monitorProfile& profile, const detectorOptions& opts,
                  RecordDetail detail = RecordDetail::Full);

/// Turns a ForSelection record of the cluster into the Full one, scored
/// with the same inputs; keys the run added (such as "query") stay.
void completeRecord(Value& record, const signalCluster& cluster, const Value& seen, TimePoint now,
                    const monitorProfile& profile, const detectorOptions& opts);

/// 16 hex digits of SHA-1 over the title and first five URLs joined by "|";
/// over the first 400 bytes of text when there is neither title nor URL.
std::string signalID(std::string_view title, const std::vector<std::string>& urls,
                     std::string_view text);

/// Hard safety terms found in the text (each term once, in match order), then
/// one flag per profile exclusion the text contains. Always a list.
Array safetyFlags(std::string_view text, const std::vector<std::string>& exclusions);

/// Social momentum from the engagement counters: sum of ln(1 + v) over
/// positive values, divided by 24, at most 1.
double engagementScore(const std::vector<evidenceItem>& items);

/// Weight of a cluster carried by a curated major-news feed (0 without feed
/// items): feed position, freshness over a week, news terms and entities.
double majorNewsScore(const std::vector<evidenceItem>& items, const std::vector<double>& ages);

}  // namespace tidewire
