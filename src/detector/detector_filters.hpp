// Item filters and publication times: the age filter and the hygiene filter
// that every evidence batch passes before clustering, the lenient reading of
// publication times, and the item ages and freshness score that scoring
// builds on.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/system.hpp"
#include "detector/detector_models.hpp"

namespace tidewire {

/// Reads a publication time: RFC 3339 (with or without fraction, "Z" or a
/// "+hh:mm" offset), a "+hhmm" offset, or a bare "YYYY-MM-DD" read as
/// midnight UTC; failing those, the first ten characters as a bare date.
/// nullopt when the text holds no time.
std::optional<TimePoint> parseTime(std::string_view text);

/// Hours from published to now; 0 for a time in the future.
double ageHours(TimePoint published, TimePoint now);

/// Keeps the items published at most maxAgeHours before now, and every item
/// whose time does not parse. A limit of 0 or less keeps everything.
std::vector<evidenceItem> filterItemsByAge(const std::vector<evidenceItem>& items, TimePoint now,
                                           double maxAgeHours);
/// The same, moving the kept items instead of copying them.
std::vector<evidenceItem> filterItemsByAge(std::vector<evidenceItem>&& items, TimePoint now,
                                           double maxAgeHours);

/// Why an item is not news: "owned_docs_or_help", "product_or_ecommerce_page",
/// "seo_landing_page", or "" to keep it. Social and community sources are
/// never rejected.
std::string hygieneRejectionReason(const evidenceItem& item);

/// The survivors of the hygiene filter and how many items each reason dropped.
struct HygieneResult {
  std::vector<evidenceItem> kept;
  std::map<std::string, int64_t> rejections;
};

/// Drops the items with a rejection reason, keeping order. When disabled,
/// every item is kept and the counts are empty.
HygieneResult filterItemsByHygiene(std::vector<evidenceItem> items, bool enabled);

/// The ages in hours of the items whose publication time parses, youngest
/// first. An empty list means no item had a parsable time.
std::vector<double> minAgeHours(const std::vector<evidenceItem>& items, TimePoint now);

/// Freshness from 0.05 to 1 by the youngest age: 0.35 without ages, 1 within
/// 4 hours, 0.86 within a day, then falling linearly over the lookback.
double freshnessScore(const std::vector<double>& ages, double lookbackDays);

}  // namespace tidewire
