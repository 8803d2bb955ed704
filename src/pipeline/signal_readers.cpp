/*
 * Reads loose signal records into stable values: story size band names and ranks, the short
 * summary the pipeline steps list, and a URL comparison key. The band comes from an explicit
 * story_size.band when set. Otherwise it is derived from signalStorySizeScore through
 * kBandThresholds. normalizedURLKey tries a fast path for query-less plain URLs first, and only
 * then does a full parse that rewrites scheme, host, path, fragment and query.
 */
#include "pipeline/signal_readers.hpp"

#include <array>
#include <optional>
#include <utility>

#include "base/net/url.hpp"
#include "base/text/strings.hpp"
#include "detector/detector_recall.hpp"

namespace tidewire {
namespace {

// The index is the band's rank. "unknown" ranks 0, the same as any name not listed.
constexpr std::array<std::string_view, 5> kBandOrder = {"unknown", "low", "moderate", "high",
                                                        "major"};

/// Story size thresholds (0 to 1) of the bands above "low", largest first.
constexpr std::array<std::pair<double, std::string_view>, 3> kBandThresholds = {{
    {0.7, "major"},
    {0.45, "high"},
    {0.22, "moderate"},
}};

// Caps evidence_urls in summarySignal.
constexpr size_t kSummaryURLLimit = 5;

constexpr std::array<std::string_view, 4> kTrackingParameters = {"fbclid", "gclid", "mc_cid",
                                                                 "mc_eid"};

// Matching ignores case, so "UTM_Source" and "FBCLID" both count as tracking parameters.
bool isTrackingParameter(std::string_view name) {
  std::string lower = toLower(name);
  if (startsWith(lower, "utm_")) return true;
  for (auto tracking : kTrackingParameters) {
    if (lower == tracking) return true;
  }
  return false;
}

std::string trimTrailingSlashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

/// The key of a URL of the plain shape without a query (see plainURL): the
/// URL lower-cased up to its path, with trailing slashes trimmed. Anything
/// else yields nullopt and takes the full parse.
std::optional<std::string> plainURLKey(std::string_view url) {
  auto plain = plainURL(url);
  if (!plain || plain->hasQuery) return std::nullopt;
  std::string_view path = plain->path;
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string key = asciiLower(url.substr(0, url.size() - plain->path.size()));
  key += path.empty() ? "/" : path;
  return key;
}

}  // namespace

int storySizeBandOrder(std::string_view band) {
  for (size_t i = 0; i < kBandOrder.size(); ++i) {
    if (kBandOrder[i] == band) return static_cast<int>(i);
  }
  return 0;
}

bool isStorySizeBand(std::string_view band) {
  for (auto name : kBandOrder) {
    if (name == band) return true;
  }
  return false;
}

Value summarySignal(const Value& signal) {
  Value summary = Value(Object{});
  summary["signal_id"] = signal.get("id");
  summary["signal_title"] = signal.get("title");
  summary["sources"] = valueOrEmptyArray(signal.get("sources"));
  const Value& routing = signal.get("routing");
  summary["routing"] = routing.isObject() ? routing : Value(Object{});
  Value urls;
  for (const Value& evidence : objectsIn(signal.get("evidence"))) {
    // The loop stops once five URLs are kept, and evidence with a blank URL adds nothing.
    if (urls.isArray() && urls.array().size() >= kSummaryURLLimit) break;
    std::string url = stringValue(evidence.get("url"));
    if (!url.empty()) urls.push_back(Value(std::move(url)));
  }
  summary["evidence_urls"] = std::move(urls);
  return summary;
}

// An explicit band is returned without checking it against kBandOrder.
std::string signalStorySizeBandValue(const Value& signal) {
  std::string band = toLower(stringValue(signal.get("story_size").get("band")));
  if (!band.empty()) return band;
  StorySizeScore size = signalStorySizeScore(signal);
  if (!size.known) return "unknown";
  // Thresholds are checked largest first, so the first one met wins. For example, a score of 0.5
  // gives "high", 0.22 gives "moderate", and 0.1 falls through to "low".
  for (const auto& [threshold, name] : kBandThresholds) {
    if (size.score >= threshold) return std::string(name);
  }
  return "low";
}

std::string signalDecayBucket(const Value& signal) {
  return toLower(stringValue(signal.get("features").get("decay_bucket")));
}

std::string normalizedURLKey(std::string_view url) {
  std::string text = trim(url);
  if (text.empty()) return "";
  if (auto plain = plainURLKey(text)) return std::move(*plain);
  auto parsed = parseURL(text);
  // Text that fails to parse or has no host keys as itself, lower-cased, with trailing slashes
  // removed.
  if (!parsed || parsed->hostname().empty()) return trimTrailingSlashes(toLower(text));

  URL key = *parsed;
  key.scheme = toLower(key.scheme);
  key.host = toLower(key.host);
  key.fragment.clear();
  key.rawFragment.clear();

  std::string path = trimTrailingSlashes(key.escapedPath());
  if (path.empty()) path = "/";
  auto decoded = pathUnescape(path);
  // The decoded path goes into path while rawPath keeps the escaped form. When decoding fails, the
  // escaped text is used for both.
  key.path = decoded ? *decoded : path;
  key.rawPath = path;

  QueryValues query = key.query();
  QueryValues kept;
  for (const auto& [name, values] : query) {
    if (isTrackingParameter(name)) continue;
    for (const auto& value : values) kept.add(name, value);
  }
  key.rawQuery = kept.encode();
  // Clearing forceQuery drops a bare trailing "?", so "a?" and "a" key the same.
  key.forceQuery = false;
  return key.string();
}

}  // namespace tidewire
