// The story clustering step ("cluster"): collapses the pickups of one story
// before the agent researches origins. Candidate signals that share an
// evidence URL, or whose titles share enough significant words with a
// group's first signal, form one group; each group keeps one representative
// and lists the others as duplicates. Optionally, stale low-value stories
// are set aside so no expensive origin research is spent on them.
#pragma once

#include <cstdint>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.hpp"

namespace tidewire {

/// One group under construction.
struct clusterGroup {
  std::vector<Value> signals;  // members in joining order; the first is the seed
};

/// The "cluster" command.
int cmdCluster(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
               std::ostream& err);

/// Groups the candidates' signals and builds the output document. Never
/// fails. staleMaxBand is expected trimmed and lower-cased; a minimum of
/// shared tokens below 1 counts as 2.
Value clusterCandidates(Value candidates, int64_t minSharedTokens, bool dropStale,
                        const std::string& staleMaxBand, double titleOverlap, double windowHours);

/// The member with the highest queue priority; ties go to the larger story
/// size, then to the smaller id. REQUIRES: signals is not empty.
const Value& pickRepresentative(const std::vector<Value>& signals);

/// Whether a representative may be pre-gated: its decay bucket is "week" or
/// "month" and its band is at most the stale maximum band ("moderate" when
/// that is not a band name).
bool staleEligible(const Value& representative, const std::string& band,
                   const std::string& staleMaxBand);

/// The URL keys of the signal's evidence URLs, blanks left out.
std::set<std::string> signalURLKeys(const Value& signal);

/// The title's tokens longer than two characters that are not title stop
/// words.
std::set<std::string> significantTitleTokens(std::string_view title);

}  // namespace tidewire
