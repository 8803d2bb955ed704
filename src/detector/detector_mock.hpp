// The canned evidence of a mock run (--mock): what each mock source "finds"
// for a query, the two major-feed items and the one X trend. Every item is
// made from the query and the run's clock alone, so a mock run gives the same
// document on any machine and needs no network or credentials.
#pragma once

#include <string>
#include <vector>

#include "base/core/system.hpp"
#include "detector/detector_models.hpp"

namespace tidewire {

/// The mock items of one query: one news-search article when "news_search"
/// is among the sources, one X post when "x" is; nothing for other sources.
std::vector<evidenceItem> mockItems(const std::string& query, TimePoint now,
                                    const std::vector<std::string>& sources);
/// The two mock major-feed items.
std::vector<evidenceItem> mockFeedItems(TimePoint now);
/// The mock X trend, labelled with the profile's trends mode.
evidenceItem mockTrendItem(TimePoint now, const std::string& mode);

}  // namespace tidewire
