/*
 * Checks that tbsForRange turns a start and end date into a time-range code. One day gives qdr:d,
 * two to seven days give qdr:w, and eight days give qdr:m.
 */
#include "sources/news_search_range.hpp"

#include <gtest/gtest.h>

namespace tidewire {
namespace {

TEST(NewsSearchRange, TimeRangeParameterFollowsTheDaysCovered) {
  struct Case {
    const char* start;
    const char* end;
    const char* tbs;
  };
  const Case cases[] = {
      {"2026-01-05", "2026-01-06", "qdr:d"},
      {"2026-01-05", "2026-01-07", "qdr:w"},
      {"2026-01-05", "2026-01-12", "qdr:w"},
      {"2026-01-05", "2026-01-13", "qdr:m"},
      // An invalid date falls back to a week.
      {"2026-02-30", "2026-01-13", "qdr:w"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tbsForRange(c.start, c.end), c.tbs) << c.start << " .. " << c.end;
  }
}

}  // namespace
}  // namespace tidewire
