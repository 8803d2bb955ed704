/*
 * Picks the API's day, week or month range code from the whole days between the run's two dates.
 */
#include "sources/news_search_range.hpp"

#include "base/time/time.hpp"

namespace tidewire {

std::string tbsForRange(std::string_view start, std::string_view end) {
  auto days = wholeDaysBetween(start, end);
  if (!days) return "qdr:w";
  if (*days <= 1) return "qdr:d";
  if (*days > 7) return "qdr:m";
  return "qdr:w";
}

}  // namespace tidewire
