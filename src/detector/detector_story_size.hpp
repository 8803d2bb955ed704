// Story size: how big a story is, judged from the publication metadata of
// the outlets that carry it (monthly organic traffic and domain authority),
// and the outlet helpers behind it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.hpp"
#include "detector/detector_models.hpp"
#include "detector/detector_recall.hpp"

namespace tidewire {

/// The "story_size" block of a signal record from the outlets' metadata; the
/// three given scores are copied into its components.
Value storySizeScore(const std::vector<evidenceItem>& items, double sourceQuality, double majorNews,
                     double momentum);

/// The block's "score" as a fraction (unknown without outlet metadata),
/// without building the block.
StorySizeScore storySizeOf(const std::vector<evidenceItem>& items);

/// Publication type, trimmed, lower case, "-" as "_"; "" when not given.
std::string publicationTypeKey(const Value& metadata);
/// Whether a publication type is promotional (newswire, sponsored, ...).
bool isPromotionalPublication(std::string_view typeKey);
/// log10(monthly visits) / 9 limited to 0..1; none without positive traffic.
std::optional<double> publicationTrafficScore(const Value& metadata);
/// Authority on a 0..1 scale (values above 1 divided by 100); none when
/// absent, negative or not a number.
std::optional<double> publicationAuthorityScore(const Value& metadata);
/// 0.85 traffic + 0.15 authority when both exist, else the one that exists.
std::optional<double> publicationOutletScore(std::optional<double> traffic,
                                             std::optional<double> authority);
/// The outlet key: URL host, else container, else source; lower case.
std::string publicationDomainKey(const evidenceItem& item);

/// Limits a number to 0..1.
double clamp01(double value);

}  // namespace tidewire
