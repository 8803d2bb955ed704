#include "detector/detector_cluster.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <numeric>
#include <optional>
#include <string_view>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/text/strings.hpp"
#include "detector/detector_matching.hpp"
#include "detector/rank_lists.hpp"

namespace tidewire {

namespace {

// ---- Clustering ---------------------------------------------------------------
//
// The plain walk compares every item with every cluster, rebuilding cluster
// texts. This version finds the same clusters with the prefix, size and
// positional filters known from similarity joins:
//
//  - Every item is tokenized once. Tokens are numbered by how many items of
//    the batch hold them, rarest first ("rank"), so a sorted list of ranks
//    starts with a record's rarest tokens.
//  - A cluster keeps its token set as a sorted rank list, merged as items
//    join (the token set of a joined text is the union of its parts).
//  - Two sets of sizes n and s reach 8/25 (0.32) only with an overlap of at
//    least a(n, s) = ceil(8 (n + s) / 33), so s lies between 8n/25 and 25n/8.
//  - Prefix filter: the rarest common token of two such sets lies within the
//    first s - ceil(8s/25) + 1 tokens (the prefix) of each. Clusters list
//    their prefix tokens in postings by token, each entry carrying what the
//    bounds below read (size, slack, bucket mask), so a probe walks dense
//    lists and touches a cluster's own state only for the few that pass; a
//    join replaces the cluster's entries. The lists an item will walk are
//    asked for from memory before the walk, all at once.
//  - Items probe their own tokens in rank order. At item position i only
//    clusters with n - i >= a(n, s), that is s <= (25n - 33i) / 8, can still
//    have their rarest common token there.
//  - Positional filter: if the token is the rarest common one, the tokens
//    after it on either side bound the overlap. On the cluster's side that
//    is s - p >= a(n, s), or 25s - 33p >= 8n (the entry's "slack"), so
//    entries are listed by slack, largest first, and the walk stops at the
//    first too small: a cluster's common tokens sit late in its list and
//    are seldom walked at all.
//  - Bucket filter: tokens fall in 128 buckets by a hash of the rank; the
//    item's counts in the buckets the cluster occupies bound the overlap.
//  - The first entry of a cluster that passes marks its rarest possible
//    common token; the overlap is then counted exactly from there, the
//    candidates visited in creation order, and the first that accepts takes
//    the item. URL matches come from a URL index.

/// The similarity threshold as the exact fraction 8/25: integer arithmetic
/// keeps every bound exact.
constexpr size_t kThresholdNum = 8;
constexpr size_t kThresholdDen = 25;
static_assert(static_cast<double>(kThresholdNum) / kThresholdDen == kClusterSimilarityThreshold);

/// Smallest overlap a set of n tokens needs with any set to reach 8/25.
size_t minimumOverlap(size_t n) {
  return (kThresholdNum * n + kThresholdDen - 1) / kThresholdDen;
}

/// Length of the prefix that holds the rarest common token of similar sets.
size_t prefixLength(size_t n) {
  return n == 0 ? 0 : n - minimumOverlap(n) + 1;
}

/// Overlap two sets of these sizes need to reach 8/25: o / (a + b - o) >= 8/25
/// is 33 o >= 8 (a + b).
size_t requiredOverlap(size_t a, size_t b) {
  constexpr size_t kDen = kThresholdNum + kThresholdDen;
  return (kThresholdNum * (a + b) + kDen - 1) / kDen;
}

/// Calls visit(token) for every token of a text not yet lower-cased, as
/// forEachToken does for its lower case, which is built in scratch.
template <typename Visit>
void visitTokens(std::string_view text, std::string& scratch, Visit&& visit) {
  scratch.clear();
  appendLower(scratch, text);
  forEachToken(scratch, visit);
}

/// Tokens of every item's cluster text as sorted ranks (rarest token first),
/// and the number of distinct tokens.
struct RankedTokens {
  std::vector<std::vector<uint32_t>> perItem;
  size_t distinct = 0;
};

/// Token texts numbered in order of first sight: an open-addressed table of
/// slots keyed by a token's bytes themselves when it has at most eight (most
/// do), else by its longKey with the text kept aside for comparison.
class TokenNumbers {
 public:
  static constexpr uint32_t kStop = 0;  // the number shared by all stop words

  TokenNumbers() : slots_(size_t{1} << (64 - kFirstShift)) {
    for (std::string_view word : stopWordList()) number(word, kStop);
  }

  /// The token's number, giving it the next one when new.
  uint32_t number(std::string_view token) { return number(token, next_); }
  /// One more than the highest number given.
  uint32_t end() const { return next_; }

 private:
  static constexpr size_t kInline = 8;  // longest token keyed by its bytes
  static constexpr unsigned kFirstShift = 64 - 10;  // 1024 slots

  struct Slot {
    uint64_t key = 0;      // the bytes, zero-filled, or a longer token's longKey
    uint32_t length = 0;   // 0: empty (no token is)
    uint32_t id = 0;
    uint32_t offset = 0;   // of a longer token's text in text_
  };

  /// A key for a token of more than eight bytes: its first and last eight
  /// bytes mixed (texts alike in both are told apart by comparison).
  static uint64_t longKey(std::string_view s) {
    uint64_t head;
    uint64_t tail;
    std::memcpy(&head, s.data(), 8);
    std::memcpy(&tail, s.data() + s.size() - 8, 8);
    return (head * 0x9E3779B97F4A7C15ULL) ^ (tail + s.size()) * 0xC2B2AE3D27D4EB4FULL;
  }

  uint32_t number(std::string_view token, uint32_t idIfNew) {
    const bool byBytes = token.size() <= kInline;
    const uint64_t key = byBytes ? detail::packedBytes(token) : longKey(token);
    const auto length = static_cast<uint32_t>(token.size());
    const size_t mask = slots_.size() - 1;
    for (size_t i = slotOf(key); ; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.length == 0) return add(slot, token, key, idIfNew);
      if (slot.key == key && slot.length == length &&
          (byBytes || std::memcmp(text_.data() + slot.offset, token.data(), length) == 0)) {
        return slot.id;
      }
    }
  }

  /// The key's home slot: the top bits of a multiplicative hash, which
  /// every bit of the key moves.
  size_t slotOf(uint64_t key) const {
    return static_cast<size_t>((key * 0x9E3779B97F4A7C15ULL) >> shift_);
  }

  uint32_t add(Slot& slot, std::string_view token, uint64_t key, uint32_t id) {
    slot = Slot{key, static_cast<uint32_t>(token.size()), id, 0};
    if (token.size() > kInline) {
      slot.offset = static_cast<uint32_t>(text_.size());
      text_.append(token);
    }
    if (id == next_) ++next_;
    if (++count_ * 2 > slots_.size()) grow();
    return id;
  }

  void grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    --shift_;
    const size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.length == 0) continue;
      size_t i = slotOf(slot.key);
      while (slots_[i].length != 0) i = (i + 1) & mask;
      slots_[i] = slot;
    }
  }

  std::vector<Slot> slots_;  // 2^(64 - shift_) of them, at most half full
  unsigned shift_ = kFirstShift;
  std::string text_;         // texts of the tokens longer than kInline
  size_t count_ = 0;
  uint32_t next_ = 1;
};

/// The ranked tokens of the items at these positions, in this order.
RankedTokens rankTokens(const std::vector<evidenceItem>& items,
                        const std::vector<uint32_t>& order) {
  TokenNumbers numbers;
  RankedTokens out;
  out.perItem.resize(order.size());
  // Per token number: how many items hold it, and the last one seen to.
  struct Tally {
    uint32_t items = 0;
    uint32_t lastItem = UINT32_MAX;
  };
  std::vector<Tally> tallies(1);
  std::string scratch;
  std::vector<uint32_t> found;  // the current item's distinct tokens, kept at exact size below
  found.reserve(64);
  for (size_t i = 0; i < order.size(); ++i) {
    found.clear();
    auto add = [&](std::string_view token) {
      const uint32_t id = numbers.number(token);
      if (id == TokenNumbers::kStop) return;
      if (id == tallies.size()) tallies.emplace_back();
      Tally& tally = tallies[id];
      if (tally.lastItem == i) return;
      tally.lastItem = static_cast<uint32_t>(i);
      ++tally.items;
      found.push_back(id);
    };
    // The cluster text joins these parts with spaces, which no token spans,
    // so its tokens are the tokens of the parts.
    const evidenceItem& item = items[order[i]];
    visitTokens(item.Title, scratch, add);
    visitTokens(item.Excerpt, scratch, add);
    if (!item.Metadata.isObject() || !item.Metadata.object().empty()) {
      visitTokens(socialMetadataText(item.Metadata), scratch, add);
    }
    out.perItem[i].assign(found.begin(), found.end());
  }

  const uint32_t nextID = numbers.end();
  std::vector<uint32_t> byRarity(nextID - 1);
  std::iota(byRarity.begin(), byRarity.end(), 1);
  std::sort(byRarity.begin(), byRarity.end(), [&](uint32_t a, uint32_t b) {
    return tallies[a].items != tallies[b].items ? tallies[a].items < tallies[b].items : a < b;
  });
  std::vector<uint32_t> rank(nextID);
  for (uint32_t r = 0; r < byRarity.size(); ++r) rank[byRarity[r]] = r;
  for (std::vector<uint32_t>& list : out.perItem) {
    for (uint32_t& t : list) t = rank[t];
    std::sort(list.begin(), list.end());
  }
  out.distinct = byRarity.size();
  return out;
}

// The probe counts bits of bucket masks for almost every posting it walks.
// Without a popcount instruction in the target the builtin becomes a library
// call, so the default build counts with inline arithmetic; on x86-64 the
// probe is also built for processors with the instruction and chosen at run
// time.
#if defined(__x86_64__) && !defined(__POPCNT__) && (defined(__GNUC__) || defined(__clang__))
#define TIDEWIRE_POPCOUNT_DISPATCH 1
#endif

#if defined(__GNUC__) || defined(__clang__)
#define TIDEWIRE_ALWAYS_INLINE [[gnu::always_inline]] inline
#else
#define TIDEWIRE_ALWAYS_INLINE inline
#endif

/// Set bits of a word: the builtin when kHardware (the caller's target has
/// the instruction), else inline arithmetic.
template <bool kHardware>
TIDEWIRE_ALWAYS_INLINE size_t bitCount(uint64_t x) {
  if constexpr (kHardware) {
    return static_cast<size_t>(__builtin_popcountll(x));
  } else {
    x = x - ((x >> 1) & 0x5555555555555555ULL);
    x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
    return static_cast<size_t>((x * 0x0101010101010101ULL) >> 56);
  }
}

/// Whether the built target has a popcount instruction.
#if defined(__POPCNT__)
constexpr bool kTargetHasPopcount = true;
#else
constexpr bool kTargetHasPopcount = false;
#endif

#if defined(TIDEWIRE_POPCOUNT_DISPATCH)
/// Whether the processor running the program has a popcount instruction.
bool processorHasPopcount() {
  static const bool has = __builtin_cpu_supports("popcnt");
  return has;
}
#endif

/// Which of 128 buckets (by a hash of the rank) a set's tokens fall in, as
/// two words. Kept inline in every posting, so the probe bounds an overlap
/// without leaving the posting list: the tokens two sets share lie in
/// buckets both occupy, so the item's token counts summed over those
/// buckets bound the overlap.
struct BucketMask {
  std::array<uint64_t, 2> words{};

  static size_t bucket(uint32_t token) { return (token * 2654435761u) >> 25; }

  void set(size_t b) { words[b >> 6] |= uint64_t{1} << (b & 63); }
  void add(const BucketMask& o) {
    words[0] |= o.words[0];
    words[1] |= o.words[1];
  }
};

/// An item's token counts per bucket as levels: level k holds the buckets
/// with more than k tokens, so the counts summed over the buckets of a mask
/// are the popcounts of the levels masked.
class BucketLevels {
 public:
  explicit BucketLevels(const std::vector<uint32_t>& tokens) {
    std::array<uint32_t, 128> counts{};
    for (uint32_t t : tokens) {
      const size_t b = BucketMask::bucket(t);
      if (counts[b] == levels_.size()) levels_.emplace_back();
      levels_[counts[b]++].set(b);
    }
  }

  /// The buckets the item occupies.
  BucketMask mask() const { return levels_.empty() ? BucketMask{} : levels_[0]; }

  /// At least the number of tokens the item shares with a set occupying
  /// the buckets of `other`.
  template <bool kHardware>
  TIDEWIRE_ALWAYS_INLINE size_t sharedBound(const BucketMask& other) const {
    size_t n = 0;
    for (const BucketMask& level : levels_) {
      const uint64_t low = level.words[0] & other.words[0];
      const uint64_t high = level.words[1] & other.words[1];
      if ((low | high) == 0) break;  // higher levels are subsets of this one
      n += bitCount<kHardware>(low) + bitCount<kHardware>(high);
    }
    return n;
  }

 private:
  std::vector<BucketMask> levels_;
};

/// How many tokens fall in each of 128 buckets (by a hash of the rank). The
/// tokens two sets share in a bucket are at most the smaller count, so the
/// sum of the smaller counts bounds the overlap from above. Counts stop at
/// 255; the bound stays valid as long as one side of every bucket is exact,
/// which holds for items below 255 tokens per bucket (`exact`).
struct Histogram {
  static constexpr size_t kBuckets = 128;
  static constexpr uint8_t kFull = 255;
  std::array<uint8_t, kBuckets> counts{};
  bool exact = true;

  static size_t bucket(uint32_t token) { return (token * 2654435761u) >> 25; }

  static Histogram of(const std::vector<uint32_t>& tokens) {
    Histogram h;
    for (uint32_t t : tokens) {
      uint8_t& c = h.counts[bucket(t)];
      if (c == kFull) {
        h.exact = false;
      } else {
        ++c;
      }
    }
    return h;
  }
  void add(const Histogram& o) {
    for (size_t b = 0; b < kBuckets; ++b) {
      const unsigned sum = unsigned{counts[b]} + o.counts[b];
      counts[b] = static_cast<uint8_t>(sum > kFull ? kFull : sum);
    }
  }
  /// At least the number of tokens an exact item histogram shares with this one.
  size_t sharedBound(const Histogram& item) const {
#if defined(__SSE2__)
    // Byte-wise minimum and byte sums, sixteen buckets at a time.
    __m128i sum = _mm_setzero_si128();
    for (size_t b = 0; b < kBuckets; b += 16) {
      const __m128i mine = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counts.data() + b));
      const __m128i theirs =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(item.counts.data() + b));
      sum = _mm_add_epi64(sum, _mm_sad_epu8(_mm_min_epu8(mine, theirs), _mm_setzero_si128()));
    }
    return static_cast<size_t>(_mm_cvtsi128_si64(sum) +
                               _mm_cvtsi128_si64(_mm_unpackhi_epi64(sum, sum)));
#else
    unsigned n = 0;
    for (size_t b = 0; b < kBuckets; ++b) n += std::min(counts[b], item.counts[b]);
    return n;
#endif
  }
};

/// Clusters a batch's items in order. Clusters hold item positions while
/// the index is in use; the items move into their clusters once it is gone,
/// so the index and the clusters' items are never held at once.
class Clusterer {
 public:
  /// REQUIRES: items outlive the clusterer and stay in place until take().
  Clusterer(std::vector<evidenceItem>& items, size_t tokenCount)
      : items_(items), postings_(tokenCount) {}

  /// Adds the item at this position, whose cluster-text tokens are given.
  void add(uint32_t item, std::vector<uint32_t> tokens) {
    ++stamp_;
    candidates_.clear();
    const BucketLevels levels(tokens);
    const Histogram histogram = Histogram::of(tokens);
    collectURLMatches(items_[item].URL);
    probe(tokens, levels, histogram);
    const std::optional<uint32_t> target = firstAccepting(tokens);
    const uint32_t c = target ? *target : newCluster();
    join(c, item, std::move(tokens), levels.mask(), histogram);
  }

  /// The clusters, their items moved in; the index is let go first.
  std::vector<signalCluster> take() {
    letGoOfIndex();
    std::vector<signalCluster> clusters(members_.size());
    for (size_t c = 0; c < members_.size(); ++c) {
      std::vector<evidenceItem>& evidence = clusters[c].Evidence;
      evidence.reserve(members_[c].size());
      for (uint32_t item : members_[c]) evidence.push_back(std::move(items_[item]));
      members_[c] = {};
    }
    return clusters;
  }

 private:
  /// Probe state of one cluster for the current item; valid while `stamp`
  /// equals the item's stamp.
  struct Probe {
    uint32_t stamp = 0;
    uint32_t itemRest = 0;     // item position after the first prefix hit
    uint32_t clusterRest = 0;  // cluster position after the same token
    bool hit = false;          // a prefix token passed every bound
    bool byURL = false;        // holds the item's URL
  };

  /// The prefix entries of one token, listed by slack (25 size - 33
  /// position), largest first, then by cluster. An entry holds what the
  /// walk's bounds read (slack, size, bucket mask) and the cluster; the
  /// token's position in the cluster follows from slack and size.
  struct PostingList {
    struct Entry {
      int32_t slack;
      uint32_t size;       // of the cluster's token list
      BucketMask buckets;  // of the cluster
      uint32_t cluster;

      uint32_t position() const {
        return static_cast<uint32_t>((25 * int64_t{size} - slack) / 33);
      }
    };
    std::vector<Entry> entries;

    /// Where an entry of this slack and cluster is or would go.
    size_t lowerBound(int32_t slack, uint32_t cluster) const {
      size_t lo = 0, hi = entries.size();
      while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        const Entry& e = entries[mid];
        if (e.slack != slack ? e.slack > slack : e.cluster < cluster) {
          lo = mid + 1;
        } else {
          hi = mid;
        }
      }
      return lo;
    }
    void insert(const Entry& entry) {
      const auto at = static_cast<ptrdiff_t>(lowerBound(entry.slack, entry.cluster));
      entries.insert(entries.begin() + at, entry);
    }
    void erase(int32_t slack, uint32_t cluster) {
      const size_t at = lowerBound(slack, cluster);
      if (at == entries.size() || entries[at].slack != slack || entries[at].cluster != cluster) {
        return;
      }
      entries.erase(entries.begin() + static_cast<ptrdiff_t>(at));
    }
  };

  /// 25 size - 33 position; sizes stay far below the 85 million tokens
  /// where this would leave 32 bits.
  static int32_t slackOf(size_t size, size_t position) {
    return static_cast<int32_t>(25 * static_cast<int64_t>(size) -
                                33 * static_cast<int64_t>(position));
  }

  Probe& touch(uint32_t c) {
    Probe& p = probes_[c];
    if (p.stamp != stamp_) p = Probe{stamp_, 0, 0, false, false};
    return p;
  }

  void letGoOfIndex() {
    tokens_ = {};
    buckets_ = {};
    histograms_ = {};
    probes_ = {};
    postings_ = {};
    urlIndex_ = {};
    candidates_ = {};
  }

  void collectURLMatches(std::string_view url) {
    if (url.empty()) return;
    if (auto it = urlIndex_.find(url); it != urlIndex_.end()) {
      for (uint32_t c : it->second) {
        touch(c).byURL = true;
        candidates_.push_back(c);
      }
    }
  }

  /// Finds the clusters whose rarest token shared with the item may be the
  /// one at item position i: size, position and bucket bounds all allow the
  /// overlap the pair needs. A cluster similar enough to the item passes at
  /// its rarest shared token (which lies in both prefixes), so the first
  /// pass of a cluster marks that token and verification counts the rest.
  void probe(const std::vector<uint32_t>& tokens, const BucketLevels& levels,
             const Histogram& histogram) {
#if defined(TIDEWIRE_POPCOUNT_DISPATCH)
    if (processorHasPopcount()) return probeWithPopcount(tokens, levels, histogram);
#endif
    probeWith<kTargetHasPopcount>(tokens, levels, histogram);
  }

#if defined(TIDEWIRE_POPCOUNT_DISPATCH)
  __attribute__((target("popcnt"))) void probeWithPopcount(const std::vector<uint32_t>& tokens,
                                                           const BucketLevels& levels,
                                                           const Histogram& histogram) {
    probeWith<true>(tokens, levels, histogram);
  }
#endif

  template <bool kHardware>
  TIDEWIRE_ALWAYS_INLINE void probeWith(const std::vector<uint32_t>& tokens,
                                        const BucketLevels& levels, const Histogram& histogram) {
    const size_t n = tokens.size();
    const size_t smallest = minimumOverlap(n);  // s >= 8n/25
    // Item positions where a cluster of some size may still pass:
    // s <= (25n - 33i)/8 and s >= smallest.
    size_t probed = 0;
    while (probed < n && 25 * n >= 33 * probed && (25 * n - 33 * probed) / 8 >= smallest) {
      ++probed;
    }
    prefetchLists(tokens.data(), probed);
    for (size_t i = 0; i < probed; ++i) {
      const size_t largest = (25 * n - 33 * i) / 8;  // s <= (25n - 33i)/8
      const PostingList& list = postings_[tokens[i]];
      // s - p >= a(n, s) is 33 (s - p) >= 8 (n + s); n - i >= a(n, s) is
      // s <= largest.
      const int64_t leastSlack = 8 * static_cast<int64_t>(n);
      for (const PostingList::Entry& entry : list.entries) {
        if (entry.slack < leastSlack) break;
        const size_t size = entry.size;
        if (size < smallest || size > largest) continue;
        const size_t need = requiredOverlap(n, size);
        if (levels.sharedBound<kHardware>(entry.buckets) < need) continue;
        if (histogram.exact && histograms_[entry.cluster].sharedBound(histogram) < need) continue;
        Probe& p = touch(entry.cluster);
        if (p.byURL || p.hit) continue;
        p = Probe{stamp_, static_cast<uint32_t>(i + 1), entry.position() + 1, true, false};
        candidates_.push_back(entry.cluster);
      }
    }
  }

  /// Asks for the lists of these tokens and their first entries ahead of
  /// the walk: they lie far apart, and waiting for each in turn was most of
  /// a probe's time.
  void prefetchLists(const uint32_t* tokens, size_t count) const {
    for (size_t i = 0; i < count; ++i) __builtin_prefetch(&postings_[tokens[i]]);
    for (size_t i = 0; i < count; ++i) {
      const PostingList& list = postings_[tokens[i]];
      if (!list.entries.empty()) __builtin_prefetch(list.entries.data());
    }
  }

  /// The first candidate, in creation order, that accepts the item.
  std::optional<uint32_t> firstAccepting(const std::vector<uint32_t>& tokens) {
    std::sort(candidates_.begin(), candidates_.end());
    for (uint32_t c : candidates_) {
      const Probe& p = probes_[c];
      if (p.byURL) return c;
      const std::vector<uint32_t>& clusterTokens = tokens_[c];
      const size_t need = requiredOverlap(tokens.size(), clusterTokens.size());
      // The shared token at the first hit counts once; the rest follow it.
      if (need <= 1 ||
          sharedRanksReach(tokens, p.itemRest, clusterTokens, p.clusterRest, need - 1)) {
        return c;
      }
    }
    return std::nullopt;
  }

  uint32_t newCluster() {
    members_.emplace_back();
    tokens_.emplace_back();
    buckets_.emplace_back();
    histograms_.emplace_back();
    probes_.emplace_back();
    return static_cast<uint32_t>(members_.size() - 1);
  }

  void unlist(uint32_t c) {
    const std::vector<uint32_t>& old = tokens_[c];
    const size_t size = old.size();
    for (size_t i = 0, prefix = prefixLength(size); i < prefix; ++i) {
      postings_[old[i]].erase(slackOf(size, i), c);
    }
  }

  void list(uint32_t c) {
    const std::vector<uint32_t>& current = tokens_[c];
    const auto size = static_cast<uint32_t>(current.size());
    for (size_t i = 0, prefix = prefixLength(size); i < prefix; ++i) {
      postings_[current[i]].insert({slackOf(size, i), size, buckets_[c], c});
    }
  }

  void join(uint32_t c, uint32_t item, std::vector<uint32_t> tokens,
            const BucketMask& buckets, const Histogram& histogram) {
    if (tokens_[c].empty() && !tokens.empty()) {  // a new cluster takes the item's list
      buckets_[c].add(buckets);
      histograms_[c].add(histogram);
      tokens_[c] = std::move(tokens);
      list(c);
    } else if (!std::includes(tokens_[c].begin(), tokens_[c].end(), tokens.begin(), tokens.end())) {
      unlist(c);
      buckets_[c].add(buckets);
      histograms_[c].add(histogram);
      std::vector<uint32_t> merged;
      merged.reserve(tokens_[c].size() + tokens.size());
      std::set_union(tokens_[c].begin(), tokens_[c].end(), tokens.begin(), tokens.end(),
                     std::back_inserter(merged));
      tokens_[c] = std::move(merged);
      list(c);
    }
    const Probe& p = probes_[c];
    const bool holdsURL = p.stamp == stamp_ && p.byURL;
    const std::string& url = items_[item].URL;
    if (!url.empty() && !holdsURL) urlIndex_[url].push_back(c);
    members_[c].push_back(item);
  }

  std::vector<evidenceItem>& items_;
  std::vector<std::vector<uint32_t>> members_;                       // per cluster: items
  std::vector<std::vector<uint32_t>> tokens_;                        // per cluster: sorted ranks
  std::vector<BucketMask> buckets_;                                  // per cluster
  std::vector<Histogram> histograms_;                                // per cluster
  std::vector<Probe> probes_;                                        // per cluster
  std::vector<PostingList> postings_;                                // rank -> prefix entries
  // URL (the items' own text) -> clusters
  std::unordered_map<std::string_view, std::vector<uint32_t>> urlIndex_;
  std::vector<uint32_t> candidates_;
  uint32_t stamp_ = 0;
};

/// Positions of the items to cluster (those with a title or an excerpt) in
/// clustering order: news-search items first, then the others; each group by
/// publication text, equal keys in batch order. The items stay where they
/// are: each moves once, into its cluster.
std::vector<uint32_t> clusteringOrder(const std::vector<evidenceItem>& items) {
  struct Key {
    bool later;  // not from news search
    // The publication text's first sixteen bytes as two big-endian words,
    // zero-filled: they order keys as the texts do, or tie.
    std::array<uint64_t, 2> head;
    std::string_view published;
    uint32_t at;
    bool operator<(const Key& o) const {
      if (later != o.later) return o.later;
      if (head != o.head) return head < o.head;
      if (int c = published.compare(o.published); c != 0) return c < 0;
      return at < o.at;  // stable
    }
  };
  auto headOf = [](std::string_view text) {
    std::array<uint64_t, 2> head{};
    for (size_t i = 0; i < 16; ++i) {
      const uint64_t byte = i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
      head[i / 8] = head[i / 8] << 8 | byte;
    }
    return head;
  };
  std::vector<Key> keys;
  keys.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].Title.empty() && items[i].Excerpt.empty()) continue;
    const std::string_view published = items[i].PublishedAt;
    keys.push_back({items[i].Source != "news_search", headOf(published), published,
                    static_cast<uint32_t>(i)});
  }
  if (!std::is_sorted(keys.begin(), keys.end())) std::sort(keys.begin(), keys.end());
  std::vector<uint32_t> order;
  order.reserve(keys.size());
  for (const Key& key : keys) order.push_back(key.at);
  return order;
}

}  // namespace

std::vector<signalCluster> clusterItems(std::vector<evidenceItem> items) {
  const std::vector<uint32_t> order = clusteringOrder(items);
  RankedTokens ranked = rankTokens(items, order);
  Clusterer clusterer(items, ranked.distinct);
  for (size_t i = 0; i < order.size(); ++i) {
    clusterer.add(order[i], std::move(ranked.perItem[i]));
  }
  return clusterer.take();
}

}  // namespace tidewire
