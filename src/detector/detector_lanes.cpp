/*
 * Picks a queue lane for a cluster and scores the lane's queue priority. signalLane checks the
 * cluster's distinct sources in a fixed order of precedence. It then swaps the chosen lane for its
 * _unmatched or _weak twin when the profile match falls below that lane's threshold in the
 * options. laneQueuePriority finds the lane by name in kLaneRules and adds up each weight times
 * the LaneInputs field that componentValue returns for it. The tables are constant, and calls
 * share no state.
 */
#include "detector/detector_lanes.hpp"

#include <algorithm>
#include <array>

#include "base/core/numbers.hpp"
#include "base/json/json.hpp"
#include "base/text/strings.hpp"

namespace tidewire {

namespace {

// Lanes and their queue-priority formulas: a weighted sum of component
// scores, summed in the listed order, times 100, then capped.
enum class Component { F, P, A, N, Q, M, J };

struct WeightedComponent {
  double weight;
  Component component;
};

// Only the first termCount entries of terms are summed; the rest of the array is zero-filled and
// never read.
struct LaneRule {
  std::string_view lane;
  std::array<WeightedComponent, 6> terms;
  size_t termCount;
  double cap;                  // kNoCap when the lane has none
  double capDemoteUnmatchedX;  // cap under the recurring-precision option
};

// Each table's weights add up to at most 1, so with inputs from 0 to 1 the sum times 100 stays far
// below this, and min leaves it unchanged.
constexpr double kNoCap = 1e9;
using C = Component;

constexpr std::array<WeightedComponent, 6> kXNewsTerms = {
    {{0.22, C::F}, {0.2, C::P}, {0.18, C::A}, {0.16, C::N}, {0.14, C::Q}, {0.1, C::M}}};
constexpr std::array<WeightedComponent, 6> kXPostsTerms = {
    {{0.22, C::F}, {0.2, C::M}, {0.18, C::P}, {0.16, C::A}, {0.14, C::N}, {0.1, C::Q}}};
constexpr std::array<WeightedComponent, 6> kMajorNewsWeights = {
    {{0.28, C::J}, {0.2, C::F}, {0.16, C::A}, {0.14, C::N}, {0.12, C::P}, {0.1, C::Q}}};
constexpr std::array<WeightedComponent, 6> kProfileRelevanceTerms = {
    {{0.22, C::A}, {0.2, C::F}, {0.18, C::N}, {0.16, C::P}, {0.14, C::Q}, {0.1, C::M}}};
constexpr std::array<WeightedComponent, 6> kWeakTerms = {
    {{0.18, C::F}, {0.16, C::A}, {0.14, C::N}, {0.1, C::Q}, {0.08, C::M}}};
constexpr std::array<WeightedComponent, 6> kTrendsUnmatchedTerms = {
    {{0.16, C::F}, {0.14, C::N}, {0.12, C::Q}, {0.1, C::M}}};
constexpr std::array<WeightedComponent, 6> kMajorNewsUnmatchedTerms = {
    {{0.18, C::J}, {0.16, C::F}, {0.14, C::A}, {0.12, C::N}, {0.08, C::Q}}};

// Example: x_posts with every input at 1 sums to 1.0, times 100 gives 100, and the cap brings it
// to 64. Only x_news_unmatched changes cap under the option: 66 is capped to 42 normally and to
// 39.9 with the option.
constexpr std::array<LaneRule, 10> kLaneRules = {{
    {"x_news", kXNewsTerms, 6, kNoCap, kNoCap},
    {"x_trends", kXNewsTerms, 6, kNoCap, kNoCap},
    {"x_posts", kXPostsTerms, 6, 64, 64},
    {"major_news", kMajorNewsWeights, 6, kNoCap, kNoCap},
    {"profile_relevance", kProfileRelevanceTerms, 6, kNoCap, kNoCap},
    {"x_posts_weak", kWeakTerms, 5, 39.9, 39.9},
    {"profile_relevance_weak", kWeakTerms, 5, 39.9, 39.9},
    {"x_news_unmatched", kWeakTerms, 5, 42, 39.9},
    {"x_trends_unmatched", kTrendsUnmatchedTerms, 4, 39.9, 39.9},
    {"major_news_unmatched", kMajorNewsUnmatchedTerms, 5, 39.9, 39.9},
}};

// The return after the switch covers a value outside the enum.
double componentValue(Component c, const LaneInputs& in) {
  switch (c) {
    case Component::F:
      return in.freshness;
    case Component::P:
      return in.profileMatch;
    case Component::A:
      return in.sourceAgreement;
    case Component::N:
      return in.novelty;
    case Component::Q:
      return in.sourceQuality;
    case Component::M:
      return in.momentum;
    case Component::J:
      return in.majorNews;
  }
  return 0;
}

bool containsSource(const std::vector<std::string>& sources, std::string_view source) {
  return std::find(sources.begin(), sources.end(), source) != sources.end();
}

}  // namespace

bool hasQueryTrendItem(const std::vector<evidenceItem>& items) {
  return std::any_of(items.begin(), items.end(), [](const evidenceItem& item) {
    return stringValue(item.Metadata.get("x_signal_type")) == "query_trend";
  });
}

bool isDemotedLane(std::string_view lane) {
  return endsWith(lane, "_unmatched") || endsWith(lane, "_weak");
}

// An exact-name linear scan; a name that matches no rule falls through to 0.
double laneQueuePriority(std::string_view lane, const LaneInputs& in, bool demoteUnmatchedX) {
  for (const LaneRule& rule : kLaneRules) {
    if (rule.lane != lane) continue;
    double sum = 0;
    for (size_t i = 0; i < rule.termCount; ++i) {
      sum += rule.terms[i].weight * componentValue(rule.terms[i].component, in);
    }
    const double cap = demoteUnmatchedX ? rule.capDemoteUnmatchedX : rule.cap;
    return roundN(std::min(sum * 100, cap), 1);
  }
  return 0;
}

std::string signalLane(const std::vector<evidenceItem>& items, double majorNews,
                       double profileMatch, const detectorOptions& opts) {
  // Distinct sources in first-seen order; the code uses their membership and, for the X-only case,
  // their count.
  std::vector<std::string> sources;
  for (const evidenceItem& item : items) {
    if (!containsSource(sources, item.Source)) sources.push_back(item.Source);
  }
  auto trendLane = [&] {
    return profileMatch < opts.XTrendsMinProfileMatch ? "x_trends_unmatched" : "x_trends";
  };
  // Any x_news item decides the lane even when other sources are present; after that, any x_trends
  // item does.
  if (containsSource(sources, "x_news")) {
    return profileMatch < opts.XNewsMinProfileMatch ? "x_news_unmatched" : "x_news";
  }
  if (containsSource(sources, "x_trends")) return trendLane();
  // A cluster of X posts alone goes to a trends lane when one post stands for a trending query,
  // and to the posts lane otherwise.
  if (sources.size() == 1 && sources[0] == "x") {
    if (hasQueryTrendItem(items)) return trendLane();
    return profileMatch < opts.XPostsMinProfileMatch ? "x_posts_weak" : "x_posts";
  }
  // Any positive major-news score sends the remaining clusters here before the fallback
  // profile-relevance lane.
  if (majorNews > 0) {
    return profileMatch < opts.MajorNewsMinProfileMatch ? "major_news_unmatched" : "major_news";
  }
  return profileMatch < opts.ProfileRelevanceMinProfileMatch ? "profile_relevance_weak"
                                                             : "profile_relevance";
}

}  // namespace tidewire
