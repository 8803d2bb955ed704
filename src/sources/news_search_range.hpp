// The news-search API's time-range parameter ("tbs") for a run's dates.
#pragma once

#include <string>
#include <string_view>

namespace tidewire {

/// "qdr:d" for a range of at most one day, "qdr:m" past a week, "qdr:w"
/// otherwise and when either date ("YYYY-MM-DD...") is invalid.
std::string tbsForRange(std::string_view start, std::string_view end);

}  // namespace tidewire
