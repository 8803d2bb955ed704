// Ascending lists of token ranks, as both story groupings keep them (the
// detector's evidence clustering and the agent pipeline's title grouping):
// how many ranks two lists share, counted in one merge walk. Inline, since
// the clustering loops call it once per candidate.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tidewire {

/// The merge walk over a[i..] and b[j..]: steps past the smaller head, or
/// past both on a shared rank, while keepGoing(shared, restOfA, restOfB)
/// holds and neither list is used up. Returns the shared ranks counted.
template <typename KeepGoing>
inline size_t countSharedRanks(const std::vector<uint32_t>& a, size_t i,
                               const std::vector<uint32_t>& b, size_t j, KeepGoing&& keepGoing) {
  size_t shared = 0;
  while (i < a.size() && j < b.size() && keepGoing(shared, a.size() - i, b.size() - j)) {
    if (a[i] < b[j]) {
      ++i;
    } else if (b[j] < a[i]) {
      ++j;
    } else {
      ++shared;
      ++i;
      ++j;
    }
  }
  return shared;
}

/// How many ranks two ascending lists share.
inline size_t sharedRanks(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  return countSharedRanks(a, 0, b, 0, [](size_t, size_t, size_t) { return true; });
}

/// Whether a[i..] and b[j..] share at least `need` ranks; gives up as soon
/// as the rest of the lists cannot supply them.
inline bool sharedRanksReach(const std::vector<uint32_t>& a, size_t i,
                             const std::vector<uint32_t>& b, size_t j, size_t need) {
  return countSharedRanks(a, i, b, j, [need](size_t shared, size_t restA, size_t restB) {
           return shared < need && shared + std::min(restA, restB) >= need;
         }) >= need;
}

}  // namespace tidewire
