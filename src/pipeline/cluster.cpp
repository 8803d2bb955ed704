/*
 * Implements the cluster step. Each input signal becomes a Candidate holding its id, evidence URL
 * keys and significant title tokens, computed once. Candidates are sorted by id and grouped
 * greedily, so group creation order and cluster_index follow id order, with equal ids kept in
 * input order. In each group, pickRepresentative chooses the signal to keep and the other members
 * become duplicates; with --drop-stale, a stale low-band representative is set aside instead of
 * kept. The output document carries the representatives under "signals" with a summary of counts
 * and settings, and copies the monitor, relevance, diagnostics and source error fields from the
 * input.
 */
#include "pipeline/cluster.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <numeric>
#include <utility>

#include "base/core/system.hpp"
#include "base/term/flags.hpp"
#include "base/term/ui.hpp"
#include "base/text/strings.hpp"
#include "base/time/time.hpp"
#include "detector/detector_matching.hpp"
#include "detector/rank_lists.hpp"
#include "detector/detector_recall.hpp"
#include "detector/detector_select.hpp"
#include "pipeline/cluster_index.hpp"
#include "pipeline/signal_readers.hpp"
#include "pipeline/step_io.hpp"

namespace tidewire {
namespace {

/// Words too common in headlines to say two titles tell the same story.
constexpr std::array<std::string_view, 61> kTitleStopWords = {
    "the",     "a",      "an",    "of",    "to",   "in",       "on",     "for",     "and",
    "or",      "with",   "as",    "at",    "by",   "from",     "is",     "are",     "be",
    "new",     "this",   "that",  "its",   "has",  "have",     "will",   "into",    "over",
    "after",   "amid",   "out",   "get",   "said", "says",     "how",    "why",     "what",
    "can",     "also",   "more",  "their", "our",  "your",     "you",    "not",     "but",
    "it's",    "about",  "up",    "down",  "off",  "launches", "launch", "unveils", "announces",
    "reveals", "brings", "makes", "adds",  "gets", "sets",     "first",
};

/// Decay buckets of a youngest item older than a day.
constexpr std::array<std::string_view, 2> kStaleBuckets = {"week", "month"};
// Used when --stale-max-band is not given and when its value is not a band name.
constexpr std::string_view kDefaultStaleMaxBand = "moderate";
// Tokens of one or two characters never count as significant.
constexpr size_t kMinTokenLength = 3;

bool isTitleStopWord(std::string_view token) {
  return std::find(kTitleStopWords.begin(), kTitleStopWords.end(), token) != kTitleStopWords.end();
}

/// A signal with the keys it is grouped by, computed once.
struct Candidate {
  // An empty id is never listed among a cluster's member ids.
  std::string id;
  Value signal;
  std::set<std::string> urlKeys;
  // Cleared by rankedTitles once the ranks are taken.
  std::set<std::string> titleTokens;
};

/// Whether a candidate with these ranked title tokens joins a possible
/// group, whose seed's ranked title tokens are given.
bool joinsGroup(const std::vector<uint32_t>& titleRanks, const GroupIndex::Possible& group,
                const std::vector<uint32_t>& seedRanks, const TitleRule& rule) {
  // A shared URL key with any earlier member of the group is enough to join, whatever the titles.
  if (group.sharesURLKey) return true;
  // Titles are compared only with the seed, never with later members, so title-only joins cannot
  // drift away from the group's first story.
  return rule.holds(sharedRanks(titleRanks, seedRanks), titleRanks.size(), seedRanks.size());
}

/// Each candidate's significant title tokens, ranked rarest first. The
/// tokens themselves are let go: the ranks stand in for them from here on.
std::vector<std::vector<uint32_t>> rankedTitles(std::vector<Candidate>& candidates) {
  TitleTokenRanks ranks;
  // Every candidate is counted before finish, since a token's rank depends on how many titles in
  // the whole input use it.
  for (const Candidate& candidate : candidates) ranks.count(candidate.titleTokens);
  ranks.finish();
  std::vector<std::vector<uint32_t>> ranked;
  ranked.reserve(candidates.size());
  for (Candidate& candidate : candidates) {
    ranked.push_back(ranks.ranksOf(candidate.titleTokens));
    candidate.titleTokens = {};
  }
  return ranked;
}

/// The candidates by id, equal ids in input order. The order is found on
/// indices, so each candidate is moved once.
std::vector<Candidate> orderedByID(std::vector<Candidate> candidates) {
  std::vector<uint32_t> order(candidates.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t a, uint32_t b) { return candidates[a].id < candidates[b].id; });
  std::vector<Candidate> ordered;
  ordered.reserve(candidates.size());
  for (uint32_t i : order) ordered.push_back(std::move(candidates[i]));
  return ordered;
}

/// Each candidate joins the first group, in creation order, that takes it, or
/// seeds a new one. The index narrows the groups tested to those that can
/// take it, which leaves the first one unchanged.
std::vector<clusterGroup> groupSignals(std::vector<Candidate> candidates, double titleOverlap,
                                       int64_t minShared) {
  const TitleRule rule{titleOverlap, minShared};
  // The ranks are computed up front and indexed by the same position i as the id-ordered
  // candidates.
  const std::vector<std::vector<uint32_t>> titleRanks = rankedTitles(candidates);
  GroupIndex index(rule);
  std::vector<clusterGroup> groups;
  std::vector<size_t> seeds;  // group -> the candidate that seeded it
  for (size_t i = 0; i < candidates.size(); ++i) {
    Candidate& candidate = candidates[i];
    // The returned list lives in the index and is rebuilt by the next call, so it is used up
    // before the index is changed below.
    const auto& possible = index.possibleGroups(candidate.urlKeys, titleRanks[i]);
    // The possible groups come sorted by group number, which is creation order, so the first that
    // passes is the oldest group that takes the candidate.
    auto found = std::find_if(possible.begin(), possible.end(), [&](const auto& group) {
      return joinsGroup(titleRanks[i], group, titleRanks[seeds[group.group]], rule);
    });
    uint32_t home = 0;
    if (found != possible.end()) {
      home = found->group;
    } else {
      home = static_cast<uint32_t>(groups.size());
      groups.emplace_back();
      seeds.push_back(i);
      // Only a seed's title is indexed: candidates that join later add URL keys but never title
      // postings.
      index.addSeed(home, titleRanks[i]);
    }
    // Every member's URL keys are indexed, so a later candidate can join through any member's URL,
    // not just the seed's.
    for (const std::string& key : candidate.urlKeys) index.addURLKey(home, key);
    groups[home].signals.push_back(std::move(candidate.signal));
  }
  return groups;
}

// Member ids leave out blank ids and every member sharing the representative's id, then are
// sorted. With ids b, a, c and representative a, member_ids is [b, c], cluster_size is 3, and
// member_count and duplicate_count are both 2.
Value clusterRecord(const std::string& representativeId, size_t index, const clusterGroup& group) {
  std::vector<std::string> memberIds;
  for (const Value& member : group.signals) {
    std::string id = stringValue(member.get("id"));
    if (!id.empty() && id != representativeId) memberIds.push_back(std::move(id));
  }
  std::sort(memberIds.begin(), memberIds.end());
  Value record = Value(Object{});
  record["cluster_id"] = representativeId;
  record["cluster_index"] = index;
  record["cluster_size"] = group.signals.size();
  record["role"] = "representative";
  record["member_count"] = memberIds.size();
  record["duplicate_count"] = memberIds.size();
  record["member_ids"] = Value(memberIds);
  return record;
}

// The entry keeps the representative's summary and cluster record, plus a rationale naming its
// decay bucket, the window hours as formatted by formatTextNumber, and its band.
Value preGatedEntry(const Value& representative, Value record, const std::string& band,
                    double windowHours) {
  Value entry = summarySignal(representative);
  entry["cluster"] = std::move(record);
  entry["pre_gate_reason"] = "stale_low_value";
  entry["pre_gate_rationale"] = fmt::format(
      "decay_bucket={} is outside the {}h window and story_size band={} is at or below the "
      "stale-max-band; skipped expensive story-origin retrieval",
      signalDecayBucket(representative), formatTextNumber(windowHours), band);
  return entry;
}

}  // namespace

int cmdCluster(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
               std::ostream& err) {
  FlagSet flags("cluster", err);
  std::string candidatesPath;
  std::string output;
  double titleOverlap = 0;
  int64_t minSharedTokens = 0;
  bool dropStale = false;
  double windowHours = 0;
  std::string staleMaxBand;
  flags.stringFlag("candidates", &candidatesPath, "", "Relevant candidates JSON");
  flags.stringFlag("output", &output, "", "Output path");
  flags.floatFlag("title-overlap", &titleOverlap, 0.6,
                  "Overlap-coefficient threshold on significant title tokens to treat two "
                  "signals as the same story");
  flags.intFlag("min-shared-tokens", &minSharedTokens, 2,
                "Minimum shared significant title tokens required to merge two signals");
  flags.boolFlag("drop-stale", &dropStale, false,
                 "Deterministically pre-gate low-story-size signals whose detector decay is well "
                 "outside the window");
  flags.floatFlag("window-hours", &windowHours, 24,
                  "Freshness window in hours (used only to label the stale pre-gate)");
  flags.stringFlag("stale-max-band", &staleMaxBand, std::string(kDefaultStaleMaxBand),
                   "Highest story-size band eligible for the stale pre-gate drop "
                   "(low|moderate|high|major); larger stories always get researched");
  // parseStepFlags yields an exit status when the command has to stop here.
  if (auto status = parseStepFlags(flags, args, err)) return *status;

  if (candidatesPath.empty()) return failf(err, "--candidates is required");
  // Non-finite settings cannot be written back into the JSON summary.
  if (!std::isfinite(titleOverlap)) return failf(err, "--title-overlap must be a finite number");
  if (!std::isfinite(windowHours)) return failf(err, "--window-hours must be a finite number");
  auto candidates = readStepJSONMap(candidatesPath, in);
  if (!candidates) return failf(err, "{}", candidates.error().message);

  // The band is trimmed and lower-cased here, as clusterCandidates expects.
  return finishStep(clusterCandidates(std::move(*candidates), minSharedTokens, dropStale,
                                      toLower(trim(staleMaxBand)), titleOverlap, windowHours),
                    output, out, err);
}

Value clusterCandidates(Value candidates, int64_t minSharedTokens, bool dropStale,
                        const std::string& staleMaxBand, double titleOverlap, double windowHours) {
  // Zero or a negative minimum becomes 2, the flag default, so titles sharing no token can never
  // merge.
  if (minSharedTokens < 1) minSharedTokens = 2;

  // The signals are taken out as objects; the other input fields are read from candidates later,
  // when the document is built.
  std::vector<Value> signals = takeObjects(candidates, "signals");
  std::vector<Candidate> read;
  read.reserve(signals.size());
  for (Value& signal : signals) {
    Candidate candidate;
    candidate.id = stringValue(signal.get("id"));
    candidate.urlKeys = signalURLKeys(signal);
    candidate.titleTokens = significantTitleTokens(stringValue(signal.get("title")));
    candidate.signal = std::move(signal);
    read.push_back(std::move(candidate));
  }
  size_t inputCount = read.size();
  std::vector<clusterGroup> groups =
      groupSignals(orderedByID(std::move(read)), titleOverlap, minSharedTokens);

  Array representatives;
  Array duplicates;
  Array preGated;
  std::map<std::string, int64_t> bands;
  for (size_t index = 0; index < groups.size(); ++index) {
    clusterGroup& group = groups[index];
    // This reference points into group.signals, which stays untouched until the representative is
    // moved out below.
    const Value& representative = pickRepresentative(group.signals);
    std::string representativeId = stringValue(representative.get("id"));
    std::string band = signalStorySizeBandValue(representative);
    // Bands are counted for every group, including those later pre-gated.
    countKey(bands, band);

    Value record = clusterRecord(representativeId, index, group);
    for (const Value& member : group.signals) {
      // Any member whose id equals the representative's is skipped, so such a member appears in
      // neither list.
      if (stringValue(member.get("id")) == representativeId) continue;
      Value duplicate = summarySignal(member);
      duplicate["cluster_id"] = representativeId;
      duplicate["representative_id"] = representativeId;
      duplicates.push_back(std::move(duplicate));
    }
    if (dropStale && staleEligible(representative, band, staleMaxBand)) {
      preGated.push_back(preGatedEntry(representative, std::move(record), band, windowHours));
    } else {
      // The group is done with: its representative moves into the output.
      Value kept = std::move(group.signals[&representative - group.signals.data()]);
      kept["cluster"] = std::move(record);
      representatives.push_back(std::move(kept));
    }
    group = clusterGroup{};  // what is written of the group is taken
  }

  Value summary = Value(Object{});
  summary["input_signal_count"] = inputCount;
  // Counts every group, kept or pre-gated, so it equals representative_count plus pre_gated_count.
  summary["cluster_count"] = groups.size();
  summary["representative_count"] = representatives.size();
  summary["duplicate_count"] = duplicates.size();
  summary["pre_gated_count"] = preGated.size();
  summary["title_overlap"] = titleOverlap;
  summary["min_shared_tokens"] = Value(static_cast<long long>(minSharedTokens));
  summary["drop_stale"] = dropStale;
  summary["stale_max_band"] = staleMaxBand;
  summary["story_size_bands"] = countsValue(bands);

  Value document = Value(Object{});
  document["version"] = 1;
  // The timestamp makes two runs on the same input differ in this field.
  document["generated_at"] = rfc3339Nano(now());
  document["monitor"] = objectOrEmpty(candidates.get("monitor"));
  document["signals"] = Value(std::move(representatives));
  document["clustering"] = std::move(summary);
  document["clustered_duplicates"] = Value(std::move(duplicates));
  document["pre_gated_stale"] = Value(std::move(preGated));
  document["coarse_relevance"] = candidates.get("coarse_relevance");
  document["detector_diagnostics"] = objectOrEmpty(candidates.get("detector_diagnostics"));
  document["source_errors"] = objectOrEmpty(candidates.get("source_errors"));
  return document;
}

// A single pass keeps the best signal so far; with equal priorities and sizes, ids b and a resolve
// to a. Ties are decided by exact floating-point equality, so values that differ only by rounding
// are not tied.
const Value& pickRepresentative(const std::vector<Value>& signals) {
  const Value* best = &signals.front();
  double bestPriority = queuePriority(*best).value;
  double bestSize = signalStorySizeScore(*best).score;
  for (size_t i = 1; i < signals.size(); ++i) {
    const Value& signal = signals[i];
    double priority = queuePriority(signal).value;
    double size = signalStorySizeScore(signal).score;
    bool better = priority > bestPriority;
    if (priority == bestPriority) {
      better = size > bestSize ||
               (size == bestSize && stringValue(signal.get("id")) < stringValue(best->get("id")));
    }
    if (better) {
      best = &signal;
      bestPriority = priority;
      bestSize = size;
    }
  }
  return *best;
}

bool staleEligible(const Value& representative, const std::string& band,
                   const std::string& staleMaxBand) {
  std::string bucket = signalDecayBucket(representative);
  // Only a decay bucket of "week" or "month" qualifies; any other bucket keeps the story.
  if (std::find(kStaleBuckets.begin(), kStaleBuckets.end(), bucket) == kStaleBuckets.end()) {
    return false;
  }
  // An unknown limit falls back to "moderate" rather than failing.
  std::string_view limit =
      isStorySizeBand(staleMaxBand) ? std::string_view(staleMaxBand) : kDefaultStaleMaxBand;
  // Example: with limit moderate, a low or moderate band is eligible and a high one is not.
  return storySizeBandOrder(band) <= storySizeBandOrder(limit);
}

std::set<std::string> signalURLKeys(const Value& signal) {
  std::set<std::string> keys;
  // A set drops repeated keys, so two evidence links to the same normalised URL count once.
  for (const Value& evidence : objectsIn(signal.get("evidence"))) {
    std::string key = normalizedURLKey(stringValue(evidence.get("url")));
    if (!key.empty()) keys.insert(std::move(key));
  }
  return keys;
}

std::set<std::string> significantTitleTokens(std::string_view title) {
  std::set<std::string> significant;
  // Lower-casing first lets the lower-case stop word lists match a word however it is capitalised.
  const std::string lower = toLower(title);
  forEachToken(lower, [&](std::string_view token) {
    // For example, "ai" is dropped for its length and "launches" as a title stop word, whatever
    // the general stop word list holds.
    if (token.size() >= kMinTokenLength && !isStopWord(token) && !isTitleStopWord(token)) {
      significant.emplace(token);
    }
  });
  return significant;
}

}  // namespace tidewire
