// Lanes of the signal queue: which lane a cluster belongs to, whether a lane
// is demoted, and the queue priority each lane's formula gives.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "detector/detector_models.hpp"
#include "detector/detector_options.hpp"

namespace tidewire {

/// The component scores a lane formula weighs, each from 0 to 1.
struct LaneInputs {
  double freshness = 0;        // F
  double profileMatch = 0;     // P
  double sourceAgreement = 0;  // A
  double novelty = 0;          // N
  double sourceQuality = 0;    // Q
  double momentum = 0;         // M
  double majorNews = 0;        // J
};

/// The lane of a cluster from its sources, major-news score J and profile
/// match P (unrounded) against the demotion thresholds of the options.
std::string signalLane(const std::vector<evidenceItem>& items, double majorNews,
                       double profileMatch, const detectorOptions& opts);

/// Whether a lane is demoted (its name ends in "_unmatched" or "_weak").
bool isDemotedLane(std::string_view lane);

/// The lane's weighted sum times 100, limited to its cap, rounded to one
/// decimal; 0 for a name that is not a lane.
double laneQueuePriority(std::string_view lane, const LaneInputs& in, bool demoteUnmatchedX);

/// Whether any item is an X post standing for a trending query
/// (metadata "x_signal_type" "query_trend").
bool hasQueryTrendItem(const std::vector<evidenceItem>& items);

}  // namespace tidewire
