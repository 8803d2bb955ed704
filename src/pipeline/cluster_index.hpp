// The lookups that keep story grouping fast: the title rule two signals are
// compared by, a numbering of title tokens from rarest to commonest, and an
// index that names, for a signal about to be grouped, the only groups that
// can take it (those holding one of its URL keys, which take it for certain,
// and those whose seed title may share enough tokens with its title). Every
// other group is certain to reject it, so a caller that tests these few in
// group order finds the same group a test of every group would.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace tidewire {

/// When two titles tell the same story: they share at least `minShared`
/// significant tokens, and the shared tokens over the smaller set reach
/// `overlap`.
struct TitleRule {
  double overlap = 0;
  int64_t minShared = 1;

  /// Whether `shared` common tokens between sets of sizes a and b pass.
  bool holds(size_t shared, size_t a, size_t b) const;
  /// The fewest common tokens with which sets of sizes a and b pass; 0 when
  /// no count does. REQUIRES: minShared >= 1.
  size_t required(size_t a, size_t b) const;
};

/// Numbers title tokens from the rarest (held by the fewest titles) to the
/// commonest, ties by text. Count every title first, then ask for ranks.
class TitleTokenRanks {
 public:
  void count(const std::set<std::string>& tokens);
  /// Numbers the counted tokens; call once, after the last count.
  void finish();
  /// The ranks of the tokens, ascending. REQUIRES: every token was counted.
  std::vector<uint32_t> ranksOf(const std::set<std::string>& tokens) const;

 private:
  std::unordered_map<std::string, uint32_t> counts_;  // token -> titles, then -> rank
};

/// The groups a signal may join. A title match needs `required` shared
/// tokens, and two ranked sets that share that many share one within the
/// first size - required + 1 ranks of each; the index lists each seed under
/// those leading ranks only, filed by seed size and position, so a probe
/// visits just the entries that can still pass.
class GroupIndex {
 public:
  /// REQUIRES: rule.minShared >= 1.
  explicit GroupIndex(TitleRule rule) : rule_(rule) {}

  /// Lists a new group under its seed's ranked title tokens.
  void addSeed(uint32_t group, const std::vector<uint32_t>& seedRanks);
  /// Records that a member of the group carries the URL key; recording it
  /// again changes nothing.
  void addURLKey(uint32_t group, const std::string& key);

  /// A group that may take a signal.
  struct Possible {
    uint32_t group;
    bool sharesURLKey;  // it holds one of the signal's URL keys, so takes it
    bool operator==(const Possible&) const = default;
  };
  /// The groups, ascending and without repeats, that may take a signal with
  /// these URL keys and ranked title tokens; no other group can. The list
  /// lasts until the next call.
  const std::vector<Possible>& possibleGroups(const std::set<std::string>& urlKeys,
                                              const std::vector<uint32_t>& titleRanks);

 private:
  /// The seeds of one size holding a token at one position.
  struct Bucket {
    uint32_t seedSize;
    uint32_t position;
    std::vector<uint32_t> groups;
  };

  void probeTitle(const std::vector<uint32_t>& titleRanks);

  TitleRule rule_;
  std::vector<std::vector<Bucket>> postings_;  // rank -> buckets
  std::unordered_map<std::string, std::vector<uint32_t>> urlKeyGroups_;
  std::vector<Possible> possible_;
};

}  // namespace tidewire
