/*
 * Holds the index that spares clustering from comparing each candidate with every group.
 * TitleTokenRanks turns tokens into ranks, rarest first, once every title has been counted.
 * GroupIndex maps URL keys to groups and posts each seed's leading ranks into buckets keyed by
 * seed size and position. Two ascending rank lists that share at least minShared ranks have their
 * smallest shared rank within those leading positions of both, so probing a title's leading ranks
 * finds every group whose seed could pass TitleRule.
 */
#include "pipeline/cluster_index.hpp"

#include <algorithm>
#include <utility>

namespace tidewire {
namespace {

/// Shared tokens over the smaller set; 0 when either set is empty.
double overlapCoefficient(size_t shared, size_t a, size_t b) {
  // An empty set has no overlap, so an empty title cannot pass on overlap.
  if (a == 0 || b == 0) return 0;
  return static_cast<double>(shared) / static_cast<double>(std::min(a, b));
}

/// How many leading ranks of a set can hold the first of minShared shared
/// tokens: at least minShared - 1 more shared ones must follow it.
size_t leadingPositions(size_t size, int64_t minShared) {
  // Example: a set of 5 with minShared 2 gives 4 positions, 0 to 3; position 4 leaves no room for
  // a second shared rank.
  if (minShared > static_cast<int64_t>(size)) return 0;
  return size - static_cast<size_t>(minShared) + 1;
}

}  // namespace

bool TitleRule::holds(size_t shared, size_t a, size_t b) const {
  return overlapCoefficient(shared, a, b) >= overlap && static_cast<int64_t>(shared) >= minShared;
}

size_t TitleRule::required(size_t a, size_t b) const {
  // Passing only gets easier as the shared count grows, and no more than the
  // smaller set can be shared: search that range for the first count that
  // passes, through the same test the comparison itself makes.
  const size_t most = std::min(a, b);
  // 0 means no count can pass, as with minShared 3 and a two-token set.
  if (minShared > static_cast<int64_t>(most) || !holds(most, a, b)) return 0;
  size_t low = static_cast<size_t>(minShared);
  size_t high = most;
  // Example: sizes 4 and 6, overlap 0.6 and minShared 2 search 2 to 4; 3 gives 0.75 and passes, 2
  // gives 0.5 and fails, so 3 is returned.
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    if (holds(middle, a, b)) {
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  return low;
}

void TitleTokenRanks::count(const std::set<std::string>& tokens) {
  // Each title counts a token once, since its tokens come from a set.
  for (const std::string& token : tokens) ++counts_[token];
}

void TitleTokenRanks::finish() {
  std::vector<std::pair<uint32_t, const std::string*>> order;
  order.reserve(counts_.size());
  for (const auto& [token, titles] : counts_) order.emplace_back(titles, &token);
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    // Ties in frequency are broken by token text, so equal counts still give a fixed order.
    return a.first != b.first ? a.first < b.first : *a.second < *b.second;
  });
  for (size_t rank = 0; rank < order.size(); ++rank) {
    // The map now holds ranks from 0 in place of counts, so count belongs before finish and
    // ranksOf after it.
    counts_[*order[rank].second] = static_cast<uint32_t>(rank);
  }
}

std::vector<uint32_t> TitleTokenRanks::ranksOf(const std::set<std::string>& tokens) const {
  std::vector<uint32_t> ranks;
  ranks.reserve(tokens.size());
  // at throws for a token that was never counted.
  for (const std::string& token : tokens) ranks.push_back(counts_.at(token));
  // Ascending order puts the rarest tokens first, which the leading-position rule relies on.
  std::sort(ranks.begin(), ranks.end());
  return ranks;
}

void GroupIndex::addSeed(uint32_t group, const std::vector<uint32_t>& seedRanks) {
  const size_t size = seedRanks.size();
  for (size_t position = 0, end = leadingPositions(size, rule_.minShared); position < end;
       ++position) {
    const uint32_t rank = seedRanks[position];
    if (rank >= postings_.size()) postings_.resize(rank + 1);
    std::vector<Bucket>& buckets = postings_[rank];
    auto bucket = std::find_if(buckets.begin(), buckets.end(), [&](const Bucket& b) {
      // Keeping seeds in buckets by size and position lets probeTitle work out the required count
      // once per bucket.
      return b.seedSize == size && b.position == position;
    });
    if (bucket == buckets.end()) {
      buckets.push_back(Bucket{static_cast<uint32_t>(size), static_cast<uint32_t>(position), {}});
      bucket = std::prev(buckets.end());
    }
    bucket->groups.push_back(group);
  }
}

void GroupIndex::addURLKey(uint32_t group, const std::string& key) {
  std::vector<uint32_t>& holders = urlKeyGroups_[key];
  if (std::find(holders.begin(), holders.end(), group) == holders.end()) holders.push_back(group);
}

const std::vector<GroupIndex::Possible>& GroupIndex::possibleGroups(
    const std::set<std::string>& urlKeys, const std::vector<uint32_t>& titleRanks) {
  // The buffer is reused, so the returned reference holds only until the next call.
  possible_.clear();
  for (const std::string& key : urlKeys) {
    auto holders = urlKeyGroups_.find(key);
    if (holders == urlKeyGroups_.end()) continue;
    for (uint32_t group : holders->second) possible_.push_back({group, true});
  }
  probeTitle(titleRanks);
  // By group, a URL holder's entry first, so it is the one kept.
  std::sort(possible_.begin(), possible_.end(), [](const Possible& a, const Possible& b) {
    return a.group != b.group ? a.group < b.group : a.sharesURLKey > b.sharesURLKey;
  });
  // unique keeps the first entry of each run, which is the URL entry when there is one.
  possible_.erase(std::unique(possible_.begin(), possible_.end(),
                              [](const Possible& a, const Possible& b) {
                                return a.group == b.group;
                              }),
                  possible_.end());
  return possible_;
}

void GroupIndex::probeTitle(const std::vector<uint32_t>& titleRanks) {
  const size_t size = titleRanks.size();
  for (size_t position = 0, end = leadingPositions(size, rule_.minShared); position < end;
       ++position) {
    const uint32_t rank = titleRanks[position];
    if (rank >= postings_.size()) continue;
    for (const Bucket& bucket : postings_[rank]) {
      const size_t need = rule_.required(size, bucket.seedSize);
      // The first shared rank sits at this position in the title and at bucket.position in the
      // seed, so both need room for `need` shared ranks from there; size 5, position 3 and need 3
      // is skipped.
      if (need == 0 || position + need > size || bucket.position + need > bucket.seedSize) {
        continue;
      }
      for (uint32_t group : bucket.groups) possible_.push_back({group, false});
    }
  }
}

}  // namespace tidewire
