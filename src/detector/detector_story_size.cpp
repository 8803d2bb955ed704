/*
 * Estimates how big a story is from the publication metadata of its evidence items. collectOutlets
 * scores each item from its traffic and authority figures, drops promotional publication types and
 * keeps the best-scoring item per domain key. totalOutlets folds those outlets into the strongest
 * score, a saturating spread and a combined size in 0..1. storySizeScore builds the full block
 * from the layout statics, writing keys in ascending order so each RecordWriter fill is one pass,
 * while storySizeOf reuses the same two steps to return only the score. Without any scored outlet,
 * both report the size as unknown.
 */
#include "detector/detector_story_size.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>

#include "base/core/numbers.hpp"
#include "base/net/url.hpp"
#include "base/text/strings.hpp"
#include "detector/detector_matching.hpp"
#include "detector/record_layout.hpp"

namespace tidewire {

namespace {

// Compared with the normalized key from publicationTypeKey, so " Paid-Post " matches "paid_post".
constexpr std::array<std::string_view, 6> kPromotionalTypes = {
    "newswire", "paid_post", "sponsored", "advertorial", "brand_content", "press_release"};

// The order is a priority: firstPresent takes the first key holding a non-null value, and if that
// value does not parse as a number the score is none, with no fall back to a later key.
constexpr std::array<std::string_view, 3> kTrafficKeys = {"estimated_monthly_organic_traffic",
                                                          "monthly_organic_traffic", "traffic"};
constexpr std::array<std::string_view, 4> kAuthorityKeys = {"domain_authority", "domainAuthority",
                                                            "domain_rating", "domainRating"};

// Caps only the top_outlets rows; the totals and known_outlet_count count every outlet.
constexpr size_t kTopOutlets = 5;

template <size_t N>
bool inTable(const std::array<std::string_view, N>& table, std::string_view value) {
  return std::find(table.begin(), table.end(), value) != table.end();
}

// Keys are listed in the same ascending order that storySizeScore writes them, so the writer finds
// each one by stepping forward from the last.
const RecordLayout& storySizeLayout() {
  static const RecordLayout layout = {"band",
                                      "basis",
                                      "components",
                                      "confidence",
                                      "known_authority_count",
                                      "known_outlet_count",
                                      "known_traffic_count",
                                      "score",
                                      "top_outlets"};
  return layout;
}
const RecordLayout& componentsLayout() {
  static const RecordLayout layout = {"coverage_spread", "major_news", "social_momentum",
                                      "source_quality", "strongest_outlet"};
  return layout;
}
const RecordLayout& outletRowLayout() {
  static const RecordLayout layout = {"domain",
                                      "domain_authority",
                                      "domain_authority_score",
                                      "estimated_monthly_organic_traffic",
                                      "outlet_score",
                                      "traffic_score"};
  return layout;
}

// The raw traffic and authority values are kept so that a row reports the number as found next to
// its derived score.
struct Outlet {
  std::string domain;
  double score = 0;
  std::optional<double> trafficScore;
  std::optional<double> authorityScore;
  Value traffic;    // raw value as found
  Value authority;  // raw value as found
};

/// The first of the keys present in the metadata with a non-null value.
template <size_t N>
const Value* firstPresent(const Value& metadata, const std::array<std::string_view, N>& keys) {
  for (std::string_view key : keys) {
    const Value* v = metadata.find(key);
    if (v && !v->isNull()) return v;
  }
  return nullptr;
}

Value numberOrNull(const Value& raw) {
  NumberResult n = numberValue(raw);
  return n.ok ? Value(n.value) : Value();
}

Value optionalRounded(const std::optional<double>& v, int places) {
  return v ? Value(roundN(*v, places)) : Value();
}

// A raw value that is not a number becomes null. For example, a raw authority of 45 gives
// domain_authority 45 and domain_authority_score 0.45.
Value outletRow(const Outlet& o) {
  Value row = outletRowLayout().make();
  RecordWriter w(row);
  w["domain"] = o.domain;
  w["domain_authority"] = numberOrNull(o.authority);
  w["domain_authority_score"] = optionalRounded(o.authorityScore, 3);
  w["estimated_monthly_organic_traffic"] = numberOrNull(o.traffic);
  w["outlet_score"] = roundN(o.score, 3);
  w["traffic_score"] = optionalRounded(o.trafficScore, 3);
  return row;
}

/// One outlet per key, in first-seen order; a later item replaces an outlet
/// only with a strictly higher outlet score.
std::vector<Outlet> collectOutlets(const std::vector<evidenceItem>& items) {
  // byDomain maps a domain key to its index in outlets, which keeps first-seen order while still
  // letting a better item replace an entry. On equal scores the earlier item stays.
  std::vector<Outlet> outlets;
  std::unordered_map<std::string, size_t> byDomain;
  for (const evidenceItem& item : items) {
    // Most items carry no outlet figures: those are ruled out before the
    // publication type is read.
    const std::optional<double> traffic = publicationTrafficScore(item.Metadata);
    const std::optional<double> authority = publicationAuthorityScore(item.Metadata);
    const std::optional<double> score = publicationOutletScore(traffic, authority);
    if (!score) continue;
    // A promotional item is skipped entirely, even with the highest score, so it never claims a
    // domain key.
    if (isPromotionalPublication(publicationTypeKey(item.Metadata))) continue;
    Outlet outlet;
    outlet.domain = publicationDomainKey(item);
    outlet.score = *score;
    outlet.trafficScore = traffic;
    outlet.authorityScore = authority;
    if (const Value* raw = firstPresent(item.Metadata, kTrafficKeys)) outlet.traffic = *raw;
    if (const Value* raw = firstPresent(item.Metadata, kAuthorityKeys)) outlet.authority = *raw;
    // emplace inserts only for a new domain; otherwise it->second is the index of the outlet
    // already kept.
    auto [it, inserted] = byDomain.emplace(outlet.domain, outlets.size());
    if (inserted) {
      outlets.push_back(std::move(outlet));
    } else if (outlet.score > outlets[it->second].score) {
      outlets[it->second] = std::move(outlet);
    }
  }
  return outlets;
}

/// What a story's outlets add up to.
struct OutletTotals {
  double strongest = 0;
  double spread = 0;  // 1 - e^(-mass/3), mass the sum of score^1.5
  double size = 0;    // 0..1
  int64_t trafficCount = 0;
  int64_t authorityCount = 0;
};

// Example with outlet scores 1.0 and 0.25: mass = 1 + 0.125 = 1.125, spread = 1 - e^-0.375 ≈
// 0.313, and size ≈ 0.55·0.313 + 0.45·1.0 ≈ 0.622, which is band "high" and score 62.2.
OutletTotals totalOutlets(const std::vector<Outlet>& outlets) {
  OutletTotals t;
  double mass = 0;
  for (const Outlet& o : outlets) {
    t.strongest = std::max(t.strongest, o.score);
    mass += std::pow(o.score, 1.5);
    t.trafficCount += o.trafficScore ? 1 : 0;
    t.authorityCount += o.authorityScore ? 1 : 0;
  }
  // No mass gives a spread of 0; a larger mass moves the spread toward 1 without ever reaching it.
  t.spread = 1 - std::exp(-mass / 3);
  t.size = clamp01(0.55 * t.spread + 0.45 * t.strongest);
  return t;
}

/// The block's "score": the size in percent, one decimal.
double blockScore(double size) {
  return roundN(size * 100, 1);
}

// Each threshold is inclusive, so a size of exactly 0.45 is "high".
std::string storySizeBand(double size) {
  if (size >= 0.7) return "major";
  if (size >= 0.45) return "high";
  if (size >= 0.22) return "moderate";
  return "low";
}

}  // namespace

double clamp01(double value) {
  if (value < 0) return 0;
  if (value > 1) return 1;
  return value;
}

// Uses the first of the two names whose string is non-empty, and gives "" when neither has one.
std::string publicationTypeKey(const Value& metadata) {
  std::string key;
  for (std::string_view name : {"publication_type", "publicationType"}) {
    key = stringValue(metadata.get(name));
    if (!key.empty()) break;
  }
  key = toLower(trim(key));
  std::replace(key.begin(), key.end(), '-', '_');
  return key;
}

bool isPromotionalPublication(std::string_view typeKey) {
  return inTable(kPromotionalTypes, typeKey);
}

// Example: 1,000,000 visits gives log10 = 6, so 6/9 ≈ 0.667, and 1e9 or more is clamped to 1.
// Values between 0 and 1 are raised to 1 before the log, which scores 0. NaN fails the > 0 test.
std::optional<double> publicationTrafficScore(const Value& metadata) {
  const Value* raw = firstPresent(metadata, kTrafficKeys);
  if (!raw) return std::nullopt;
  NumberResult n = numberValue(*raw);
  if (!n.ok || !(n.value > 0)) return std::nullopt;
  return clamp01(std::log10(std::max(1.0, n.value)) / 9);
}

std::optional<double> publicationAuthorityScore(const Value& metadata) {
  const Value* raw = firstPresent(metadata, kAuthorityKeys);
  if (!raw) return std::nullopt;
  NumberResult n = numberValue(*raw);
  if (!n.ok || !(n.value >= 0)) return std::nullopt;
  // Values up to 1 are taken as already on the 0..1 scale and larger ones as out of 100: 0.8 stays
  // 0.8, 45 becomes 0.45 and 150 is clamped to 1.
  return clamp01(n.value > 1 ? n.value / 100 : n.value);
}

std::optional<double> publicationOutletScore(std::optional<double> traffic,
                                             std::optional<double> authority) {
  // Example: traffic 0.667 and authority 0.45 give 0.567 + 0.0675 ≈ 0.634.
  if (traffic && authority) return clamp01(0.85 * *traffic + 0.15 * *authority);
  if (traffic) return clamp01(*traffic);
  if (authority) return clamp01(*authority);
  return std::nullopt;
}

std::string publicationDomainKey(const evidenceItem& item) {
  // The URL host comes first so that items from the same site merge. An unparsable URL or an empty
  // host falls through to the container and then the source.
  if (auto url = parseURL(item.URL)) {
    std::string host = url->hostname();
    if (!host.empty()) return toLower(host);
  }
  if (!item.Container.empty()) return toLower(item.Container);
  return toLower(item.Source);
}

Value storySizeScore(const std::vector<evidenceItem>& items, double sourceQuality, double majorNews,
                     double momentum) {
  std::vector<Outlet> outlets = collectOutlets(items);
  // With no outlet, spread and strongest are erased from the components rather than set to null,
  // the score is null and the band is "unknown".
  if (outlets.empty()) {
    Value components = componentsLayout().make();
    components.object().erase("coverage_spread");
    components.object().erase("strongest_outlet");
    RecordWriter c(components);
    c["major_news"] = roundN(majorNews, 3);
    c["social_momentum"] = roundN(momentum, 3);
    c["source_quality"] = roundN(sourceQuality, 3);

    Value block = storySizeLayout().make();
    RecordWriter w(block);
    w["band"] = "unknown";
    w["basis"] = "publication_metadata_missing";
    w["components"] = std::move(components);
    w["confidence"] = "low";
    w["known_authority_count"] = 0;
    w["known_outlet_count"] = 0;
    w["known_traffic_count"] = 0;
    w["score"] = Value();
    w["top_outlets"] = Value::emptyArray();
    return block;
  }

  const OutletTotals totals = totalOutlets(outlets);

  // The totals are already computed, so the sort affects only the rows. stable_sort keeps
  // first-seen order among equal scores, so the same input always yields the same top rows.
  std::stable_sort(outlets.begin(), outlets.end(),
                   [](const Outlet& a, const Outlet& b) { return a.score > b.score; });
  Value rows = Value::emptyArray();
  for (size_t i = 0; i < outlets.size() && i < kTopOutlets; ++i) {
    rows.push_back(outletRow(outlets[i]));
  }

  Value components = componentsLayout().make();
  RecordWriter c(components);
  c["coverage_spread"] = roundN(totals.spread, 3);
  c["major_news"] = roundN(majorNews, 3);
  c["social_momentum"] = roundN(momentum, 3);
  c["source_quality"] = roundN(sourceQuality, 3);
  c["strongest_outlet"] = roundN(totals.strongest, 3);

  Value block = storySizeLayout().make();
  RecordWriter w(block);
  w["band"] = storySizeBand(totals.size);
  w["basis"] = "publication_metadata";
  w["components"] = std::move(components);
  // Medium confidence needs at least one traffic figure; authority figures alone stay low.
  w["confidence"] = totals.trafficCount > 0 ? "medium" : "low";
  w["known_authority_count"] = totals.authorityCount;
  w["known_outlet_count"] = static_cast<int64_t>(outlets.size());
  w["known_traffic_count"] = totals.trafficCount;
  w["score"] = blockScore(totals.size);
  w["top_outlets"] = std::move(rows);
  return block;
}

StorySizeScore storySizeOf(const std::vector<evidenceItem>& items) {
  const std::vector<Outlet> outlets = collectOutlets(items);
  if (outlets.empty()) return {};
  // Dividing by 100 gives the block's rounded percent as a fraction: a size of 0.6224 becomes 62.2
  // and then 0.622. The flag is set only on this path, and without outlets a default-constructed
  // result is returned.
  return {blockScore(totalOutlets(outlets).size) / 100, true};
}

}  // namespace tidewire
