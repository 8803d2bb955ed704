/*
 * Turns a cluster of evidence items into a scored signal record. scoreSignal analyses the
 * cluster's text once and derives seven component scores from the sources, URLs, ages, engagement
 * counters, profile terms and major-feed positions. It then picks a lane and builds the routing
 * block, where a known story size can lift a demoted lane's queue priority. It builds either a
 * slim record holding only what selection reads or a full record with evidence, features, safety
 * flags and the story-size block. completeRecord later upgrades a slim record to the full form
 * while keeping any keys the run added to it.
 */
#include "detector/detector_scoring.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include <re2/re2.h>

#include "base/core/numbers.hpp"
#include "base/core/system.hpp"
#include "base/text/hashing.hpp"
#include "base/text/patterns.hpp"
#include "base/text/strings.hpp"
#include "detector/detector_filters.hpp"
#include "detector/detector_matching.hpp"
#include "detector/detector_recall.hpp"
#include "detector/record_layout.hpp"

namespace tidewire {

namespace {

// ---- Fixed tables ---------------------------------------------------------------

struct SourceWeight {
  std::string_view source;
  double weight;
};
// Looked up linearly by exact source name; the source-quality score averages these weights over
// items.
constexpr std::array<SourceWeight, 7> kSourceWeights = {{{"news_search", 0.95},
                                                         {"major_feed", 0.88},
                                                         {"x_news", 0.86},
                                                         {"hackernews", 0.72},
                                                         {"x", 0.7},
                                                         {"x_trends", 0.68},
                                                         {"reddit", 0.62}}};
// Weight for any source name absent from kSourceWeights.
constexpr double kUnknownSourceWeight = 0.5;

// Each term counts once if it matches the analysed text; 0.22 per hit saturates at five hits (5 ×
// 0.22 = 1.1, capped at 1).
constexpr std::array<std::string_view, 28> kMajorNewsTerms = {
    "acquire",   "acquired", "acquisition", "antitrust",  "ban",           "billion", "breach",
    "contract",  "deal",     "funding",     "hack",       "investigation", "ipo",     "lawsuit",
    "launch",    "launched", "layoffs",     "merger",     "outage",        "probe",   "regulation",
    "regulator", "ruling",   "sec",         "settlement", "shutdown",      "sues",    "valuation"};

// Entities count 0.18 per hit, so six distinct entity hits reach the cap of 1.
constexpr std::array<std::string_view, 17> kMajorEntities = {
    "amazon", "anthropic", "apple",  "doj",         "ftc",      "google",
    "meta",   "microsoft", "nvidia", "openai",      "pentagon", "salesforce",
    "sec",    "spacex",    "tesla",  "white house", "xai"};

// clang-format off
// In this order: at each position the first alternative that matches wins.
constexpr std::array<std::string_view, 49> kHardSafetyTerms = {
    "humanitarian crisis", "sexual violence", "missing child", "missing person", "mass shooting",
    "terror attack", "child abuse", "hate crime", "war crime", "earthquake", "genocide",
    "hostage", "assault", "bombing", "murder", "abuse", "rape", "missing people",
    "missing persons", "school shooting", "killed", "kills", "killing", "fatal", "fatally",
    "fatalities", "deaths", "casualties", "no survivors", "dead", "wildfire", "wildfires",
    "explosion", "blast", "manslaughter", "homicide", "massacre", "airstrike", "airstrikes",
    "stabbing", "stabbed", "shot dead", "shooting", "suicide", "overdose", "plane crash",
    "car crash", "fatal crash", "deadly",
};
// clang-format on

constexpr std::array<std::string_view, 10> kEngagementKeys = {
    "score",   "num_comments", "comments",  "likes", "reposts",
    "replies", "quotes",       "bookmarks", "views", "points"};

// At most this many evidence items are written to a record, full or slim, taken in cluster order.
constexpr size_t kEvidenceShown = 8;
// Only the first five URLs enter the signal ID key, so later evidence does not change the ID.
constexpr size_t kIDUrls = 5;
constexpr size_t kIDTextBytes = 400;
// Freshness window for the major-news score, fixed at a week whatever the run's lookback.
constexpr double kMajorNewsLookbackDays = 7;

// ---- Record layouts ---------------------------------------------------------------

const RecordLayout& recordLayout() {
  // Keys of a full record in alphabetical order; scoreSignal fills each of them.
  static const RecordLayout layout = {"evidence", "features", "id",         "mechanical_scores",
                                      "routing",  "sources",  "story_size", "title"};
  return layout;
}
/// The part of a record that selection reads.
const RecordLayout& selectionLayout() {
  // Same keys as the full record minus sources, story_size and title.
  static const RecordLayout layout = {"evidence", "features", "id", "mechanical_scores",
                                      "routing"};
  return layout;
}
const RecordLayout& featuresLayout() {
  // age_hours is erased after filling when the cluster has no ages.
  static const RecordLayout layout = {"age_hours",       "decay_bucket", "evidence_count",
                                      "profile_matches", "safety_flags", "seen_before",
                                      "seen_urls",       "source_count"};
  return layout;
}
const RecordLayout& routingLayout() {
  // recall_guard is erased unless the story-size floor raised the priority.
  static const RecordLayout layout = {"demoted", "lane", "queue_priority", "recall_guard"};
  return layout;
}
const RecordLayout& scoresLayout() {
  static const RecordLayout layout = {"freshness",      "major_news",    "momentum",
                                      "novelty",        "profile_match", "source_agreement",
                                      "source_quality", "story_size"};
  return layout;
}
const RecordLayout& flagLayout() {
  static const RecordLayout layout = {"note", "term", "type"};
  return layout;
}

// ---- Small helpers ----------------------------------------------------------------

double sourceWeight(std::string_view source) {
  for (const SourceWeight& w : kSourceWeights) {
    if (w.source == source) return w.weight;
  }
  return kUnknownSourceWeight;
}

bool containsSource(const std::vector<std::string>& sources, std::string_view source) {
  return std::find(sources.begin(), sources.end(), source) != sources.end();
}

// An X-trend cluster has its profile match forced to 0 in scoreSignal when no profile term
// matched.
bool isXTrendCluster(const std::vector<evidenceItem>& items,
                     const std::vector<std::string>& sources) {
  if (containsSource(sources, "x_trends")) return true;
  return sources.size() == 1 && sources[0] == "x" && hasQueryTrendItem(items);
}

// No URLs gives a neutral 0.5 and all seen gives 0.1; otherwise it is the unseen share, e.g. 2
// unseen of 3 URLs gives 0.667.
double noveltyScore(const std::vector<std::string>& urls, const Value& seen) {
  if (urls.empty()) return 0.5;
  size_t unseen = 0;
  for (const std::string& url : urls) {
    if (!seen.find(url)) ++unseen;
  }
  if (unseen == 0) return 0.1;
  return static_cast<double>(unseen) / static_cast<double>(urls.size());
}

// Two sources give 0.88 and three or more give 1.0; a lone major_feed or news_search gets a little
// credit, and any other lone source (or none) gets 0.25.
double sourceAgreementScore(const std::vector<std::string>& sources) {
  if (sources.size() >= 3) return 1.0;
  if (sources.size() == 2) return 0.88;
  if (sources.size() == 1 && sources[0] == "major_feed") return 0.5;
  if (sources.size() == 1 && sources[0] == "news_search") return 0.42;
  return 0.25;
}

// Averages per item, not per source: two news_search items and one reddit item give (0.95 + 0.95 +
// 0.62) / 3 = 0.84.
double sourceQualityScore(const std::vector<evidenceItem>& items) {
  if (items.empty()) return 0;
  double total = 0;
  for (const evidenceItem& item : items) total += sourceWeight(item.Source);
  return total / static_cast<double>(items.size());
}

// Buckets the first age as the youngest, in hours: 3.5 falls in "4hr" and 100 in "week" (168
// hours).
std::string decayBucket(const std::vector<double>& ages) {
  if (ages.empty()) return "unknown";
  const double youngest = ages.front();
  if (youngest <= 1) return "30min";
  if (youngest <= 4) return "4hr";
  if (youngest <= 24) return "24hr";
  if (youngest <= 168) return "week";
  return "month";
}

// Unlike noveltyScore, an empty URL list counts as not seen before.
bool allSeen(const std::vector<std::string>& urls, const Value& seen) {
  if (urls.empty()) return false;
  return std::all_of(urls.begin(), urls.end(),
                     [&](const std::string& url) { return seen.find(url) != nullptr; });
}

// Copies the seen-store record of each cluster URL present there, keyed by URL.
Value seenSubset(const std::vector<std::string>& urls, const Value& seen) {
  Value subset = Value::emptyObject();
  for (const std::string& url : urls) {
    if (const Value* record = seen.find(url)) subset[url] = *record;
  }
  return subset;
}

template <size_t N>
std::vector<PreparedTerm> prepareTerms(const std::array<std::string_view, N>& table) {
  return std::vector<PreparedTerm>(table.begin(), table.end());
}

// Only major_feed items count; the smallest feed_position among them sets the position factor, and
// a missing or non-numeric position counts as 999. The weights sum to 1; e.g. position 5 (0.82),
// freshness 0.5, two news terms and one entity give 0.361 + 0.12 + 0.088 + 0.022 = 0.590.
double majorNewsFromText(const std::vector<evidenceItem>& items, const std::vector<double>& ages,
                         const AnalyzedText& text) {
  // Positions cut toward zero; compared as doubles so that any number, however
  // large, keeps its order.
  constexpr double kMissingPosition = 999;
  bool anyFeedItem = false;
  double bestPosition = kMissingPosition;
  for (const evidenceItem& item : items) {
    if (item.Source != "major_feed") continue;
    NumberResult n = numberValue(item.Metadata.get("feed_position"));
    // NaN is treated as missing, and 3.9 truncates to 3 and so still earns the full factor.
    const double position = n.ok && !std::isnan(n.value) ? std::trunc(n.value) : kMissingPosition;
    bestPosition = anyFeedItem ? std::min(bestPosition, position) : position;
    anyFeedItem = true;
  }
  if (!anyFeedItem) return 0;

  double positionFactor = 0.42;
  // Positions above 25 and missing ones keep the 0.42 floor.
  if (bestPosition <= 3) {
    positionFactor = 1.0;
  } else if (bestPosition <= 10) {
    positionFactor = 0.82;
  } else if (bestPosition <= 25) {
    positionFactor = 0.64;
  }
  // Prepared once on first use and shared by every later call.
  static const std::vector<PreparedTerm> newsTerms = prepareTerms(kMajorNewsTerms);
  static const std::vector<PreparedTerm> entities = prepareTerms(kMajorEntities);
  auto hits = [&](const std::vector<PreparedTerm>& terms) {
    return static_cast<double>(std::count_if(
        terms.begin(), terms.end(), [&](const PreparedTerm& t) { return termMatches(t, text); }));
  };
  const double score = 0.44 * positionFactor + 0.24 * freshnessScore(ages, kMajorNewsLookbackDays) +
                       0.2 * std::min(1.0, 0.22 * hits(newsTerms)) +
                       0.12 * std::min(1.0, 0.18 * hits(entities));
  return std::min(1.0, score);
}

// ---- Safety ---------------------------------------------------------------------

const RE2& hardSafetyPattern() {
  // One case-insensitive alternation of all terms, each escaped and bounded by word boundaries,
  // compiled once; at any position the earlier listed term wins, so "mass shooting" is reported
  // rather than "shooting".
  static const std::unique_ptr<RE2> pattern = [] {
    std::vector<std::string> escaped;
    escaped.reserve(kHardSafetyTerms.size());
    for (std::string_view term : kHardSafetyTerms) escaped.push_back(RE2::QuoteMeta(term));
    return std::move(mustRegexes({"(?i)\\b(" + join(escaped, "|") + ")\\b"})[0]);
  }();
  return *pattern;
}

Value safetyFlag(std::string_view type, std::string_view note, std::string_view term) {
  Value flag = flagLayout().make();
  RecordWriter w(flag);
  w["note"] = note;
  w["term"] = term;
  w["type"] = type;
  return flag;
}

// Takes already-lowercased text. Each hard term yields one flag, however often it appears, with
// the note text kept as written. Exclusions are then matched as case-insensitive substrings
// without word boundaries, and blank exclusions are skipped.
Array safetyFlagsOfLower(const std::string& lower, const std::vector<std::string>& exclusions) {
  Array flags;
  const RE2& pattern = hardSafetyPattern();
  std::vector<std::string> flagged;
  re2::StringPiece match;
  size_t pos = 0;
  while (pos <= lower.size() &&
         pattern.Match(lower, pos, lower.size(), RE2::UNANCHORED, &match, 1)) {
    // Resumes after each match; an empty match steps one byte further so the loop cannot stall at
    // one position.
    const size_t end = static_cast<size_t>(match.data() - lower.data()) + match.size();
    pos = match.empty() ? end + 1 : end;
    std::string term = trim(std::string_view(match.data(), match.size()));
    // Duplicates are compared after trimming, so repeats of the same term produce no further
    // flags.
    if (term.empty() || std::find(flagged.begin(), flagged.end(), term) != flagged.end()) continue;
    flagged.push_back(term);
    flags.push_back(safetyFlag(
        "hard_safety_term", "Review against tragedy and human-suffering tidewiring rules.", term));
  }
  for (const std::string& exclusion : exclusions) {
    if (trim(exclusion).empty()) continue;
    if (contains(lower, toLower(exclusion))) {
      // The flag carries the exclusion as the profile spells it, not its lowercased form.
      flags.push_back(
          safetyFlag("profile_exclusion", "Matched a monitor-profile exclusion.", exclusion));
    }
  }
  return flags;
}

// ---- Record assembly ----------------------------------------------------------------

Value publicEvidence(const std::vector<evidenceItem>& items) {
  Value evidence = Value::emptyArray();
  const size_t shown = std::min(items.size(), kEvidenceShown);
  for (size_t i = 0; i < shown; ++i) evidence.push_back(items[i].publicDict());
  return evidence;
}

/// publicEvidence with only the "url" of each item.
Value evidenceURLsShown(const std::vector<evidenceItem>& items) {
  Value evidence = Value::emptyArray();
  const size_t shown = std::min(items.size(), kEvidenceShown);
  for (size_t i = 0; i < shown; ++i) {
    Value item = Value::emptyObject();
    item["url"] = items[i].URL;
    evidence.push_back(std::move(item));
  }
  return evidence;
}

// Unrounded component scores; rounding to three places happens only when they are written into a
// record.
struct Scores {
  double freshness = 0;
  double novelty = 0;
  double agreement = 0;
  double quality = 0;
  double momentum = 0;
  double profileMatch = 0;
  double majorNews = 0;
};

Value mechanicalScores(const Scores& s, const StorySizeScore& storySize) {
  Value scores = scoresLayout().make();
  RecordWriter w(scores);
  w["freshness"] = roundN(s.freshness, 3);
  w["major_news"] = roundN(s.majorNews, 3);
  w["momentum"] = roundN(s.momentum, 3);
  w["novelty"] = roundN(s.novelty, 3);
  w["profile_match"] = roundN(s.profileMatch, 3);
  w["source_agreement"] = roundN(s.agreement, 3);
  w["source_quality"] = roundN(s.quality, 3);
  // Without a known story size the key is removed rather than left in the record.
  if (storySize.known) {
    w["story_size"] = roundN(storySize.score, 3);
  } else {
    scores.object().erase("story_size");
  }
  return scores;
}

/// The "mechanical_scores" selection reads: major news for its floor,
/// profile match and story size for its recall pass.
Value selectionScores(const Scores& s, const StorySizeScore& storySize) {
  Value scores = Value::emptyObject();
  scores.object().reserve(3);
  scores["major_news"] = roundN(s.majorNews, 3);
  scores["profile_match"] = roundN(s.profileMatch, 3);
  if (storySize.known) scores["story_size"] = roundN(storySize.score, 3);
  return scores;
}

// Starts from the lane's queue priority; for a demoted lane with a known story size,
// storyRecallQueueFloor may supply a floor. The floor can only raise the priority, which is then
// rounded to one place and marked with recall_guard.
Value routing(const std::string& lane, const Scores& s, const StorySizeScore& storySize,
              const detectorOptions& opts) {
  LaneInputs in;
  in.freshness = s.freshness;
  in.profileMatch = s.profileMatch;
  in.sourceAgreement = s.agreement;
  in.novelty = s.novelty;
  in.sourceQuality = s.quality;
  in.momentum = s.momentum;
  in.majorNews = s.majorNews;
  double priority = laneQueuePriority(lane, in, opts.DemoteUnmatchedX);
  const bool demoted = isDemotedLane(lane);

  bool guarded = false;
  if (demoted && storySize.known) {
    if (auto floor = storyRecallQueueFloor(storySize.score, s.profileMatch)) {
      priority = roundN(std::max(priority, *floor), 1);
      guarded = true;
    }
  }
  Value out = routingLayout().make();
  RecordWriter w(out);
  w["demoted"] = demoted;
  w["lane"] = lane;
  w["queue_priority"] = priority;
  if (guarded) {
    w["recall_guard"] = "large_story_remote_relevance";
  } else {
    out.object().erase("recall_guard");
  }
  return out;
}

// age_hours comes from the first age, matching decayBucket; flags are taken by value and moved
// into the record.
Value features(const signalCluster& cluster, const std::vector<std::string>& sources,
               const std::vector<std::string>& urls, const Value& seen,
               const std::vector<double>& ages, const std::vector<std::string>& matches,
               Array flags) {
  Value f = featuresLayout().make();
  RecordWriter w(f);
  if (!ages.empty()) w["age_hours"] = roundN(ages.front(), 2);
  w["decay_bucket"] = decayBucket(ages);
  w["evidence_count"] = static_cast<int64_t>(cluster.Evidence.size());
  w["profile_matches"] = Value(matches);
  w["safety_flags"] = Value(std::move(flags));
  w["seen_before"] = allSeen(urls, seen);
  w["seen_urls"] = seenSubset(urls, seen);
  w["source_count"] = static_cast<int64_t>(sources.size());
  if (ages.empty()) f.object().erase("age_hours");
  return f;
}

}  // namespace

// Key is the title plus up to five URLs joined by '|', e.g. "T|u1|u2". If that is empty or only
// bars (empty title and empty URLs), the first 400 bytes of text are used instead. The ID is the
// first 16 hex characters of the key's SHA-1.
std::string signalID(std::string_view title, const std::vector<std::string>& urls,
                     std::string_view text) {
  std::string key(title);
  for (size_t i = 0; i < urls.size() && i < kIDUrls; ++i) {
    key += '|';
    key += urls[i];
  }
  if (key.find_first_not_of('|') == std::string::npos) {
    key = std::string(text.substr(0, kIDTextBytes));
  }
  return sha1Hex(key).substr(0, 16);
}

// Lowercases once, then shares the scan used by scoreSignal.
Array safetyFlags(std::string_view text, const std::vector<std::string>& exclusions) {
  return safetyFlagsOfLower(toLower(text), exclusions);
}

// Sums log(1 + v) over every positive numeric counter of every item, divided by 24 and capped at
// 1; score 100 and comments 20 give (4.615 + 3.045) / 24 ≈ 0.319.
double engagementScore(const std::vector<evidenceItem>& items) {
  double sum = 0;
  for (const evidenceItem& item : items) {
    // Feed items carry no counters: nothing to look up.
    if (!item.Engagement.isObject() || item.Engagement.object().empty()) continue;
    for (std::string_view key : kEngagementKeys) {
      NumberResult n = numberValue(item.Engagement.get(key));
      if (n.ok && n.value > 0) sum += std::log(1 + n.value);
    }
  }
  return std::min(1.0, sum / 24);
}

// Returns early without any text analysis when no item is from major_feed; otherwise it builds a
// cluster from the items to obtain their text.
double majorNewsScore(const std::vector<evidenceItem>& items, const std::vector<double>& ages) {
  if (std::none_of(items.begin(), items.end(),
                   [](const evidenceItem& item) { return item.Source == "major_feed"; })) {
    return 0;
  }
  signalCluster cluster{items};
  return majorNewsFromText(items, ages, analyzeText(cluster.text()));
}

// Text, sources, URLs and ages are derived once and shared by every score; detail selects the slim
// selection record or the full record.
Value scoreSignal(const signalCluster& cluster, const Value& seen, TimePoint now,
                  const monitorProfile& profile, const detectorOptions& opts,
                  RecordDetail detail) {
  const bool full = detail == RecordDetail::Full;
  const std::vector<evidenceItem>& items = cluster.Evidence;
  const std::string text = cluster.text();
  const AnalyzedText analyzed = analyzeText(text);
  const std::vector<std::string> sources = cluster.sources();
  const std::vector<std::string> urls = cluster.urls();
  const std::vector<double> ages = minAgeHours(items, now);

  Scores s;
  s.freshness = freshnessScore(ages, static_cast<double>(opts.LookbackDays));
  s.novelty = noveltyScore(urls, seen);
  s.agreement = sourceAgreementScore(sources);
  s.quality = sourceQualityScore(items);
  s.momentum = engagementScore(items);
  ProfileMatch match = matchProfile(analyzed, profile);
  const std::vector<std::string>& matches = match.terms;
  s.profileMatch = match.score;
  // An X-trend cluster earns no profile credit unless some profile term actually matched.
  if (isXTrendCluster(items, sources) && matches.empty()) s.profileMatch = 0;
  s.majorNews = majorNewsFromText(items, ages, analyzed);

  // The story size block is built for full records only; selection reads
  // its score, which storySizeOf gives alike.
  Value storySize;
  StorySizeScore size;
  // The full path reads the block's score on a 0–100 scale, e.g. 72 becomes 0.72; a non-numeric
  // score leaves size at its default.
  if (full) {
    storySize = storySizeScore(items, s.quality, s.majorNews, s.momentum);
    if (const Value& score = storySize.get("score"); score.isNumber()) {
      size = StorySizeScore{score.number() / 100, true};
    }
  } else {
    size = storySizeOf(items);
  }
  const std::string lane = signalLane(items, s.majorNews, s.profileMatch, opts);
  const std::string title = cluster.title();
  // The slim record carries the same id and routing as the full one, so completeRecord can later
  // replace it in place.
  if (!full) {
    Value record = selectionLayout().make();
    RecordWriter w(record);
    // Only the URLs of the shown evidence, under the same eight-item limit.
    w["evidence"] = evidenceURLsShown(items);
    Value& f = w["features"];
    f["profile_matches"] = Value(matches);
    f["seen_before"] = allSeen(urls, seen);
    w["id"] = signalID(title, urls, text);
    w["mechanical_scores"] = selectionScores(s, size);
    w["routing"] = routing(lane, s, size, opts);
    return record;
  }

  Value record = recordLayout().make();
  RecordWriter w(record);
  w["evidence"] = publicEvidence(items);
  w["features"] = features(cluster, sources, urls, seen, ages, matches,
                           safetyFlagsOfLower(analyzed.lower(), profile.Exclusions));
  w["id"] = signalID(title, urls, text);
  w["mechanical_scores"] = mechanicalScores(s, size);
  w["routing"] = routing(lane, s, size, opts);
  w["sources"] = Value(sources);
  w["story_size"] = std::move(storySize);
  w["title"] = title;
  return record;
}

// Rebuilds the full record, then keeps from the slim record only the keys the full record lacks;
// every key both share takes the freshly scored value.
void completeRecord(Value& record, const signalCluster& cluster, const Value& seen, TimePoint now,
                    const monitorProfile& profile, const detectorOptions& opts) {
  Value full = scoreSignal(cluster, seen, now, profile, opts, RecordDetail::Full);
  for (auto& [key, value] : record.object()) {
    if (!full.object().contains(key)) full[key] = std::move(value);  // what the run added
  }
  record = std::move(full);
}

}  // namespace tidewire
