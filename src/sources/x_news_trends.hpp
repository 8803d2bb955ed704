// The "x_news" and "x_trends" sources. X News returns story clusters that X
// assembled around a query; each story becomes one item whose engagement
// grows with the number of posts in its cluster. X Trends reads the trending
// topics of the places (WOEIDs) configured in the profile, once per run; each
// trend becomes one item.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/json/json.hpp"
#include "sources/http.hpp"

namespace tidewire {

/// The X News search response for a query (an X response object).
Value searchXNews(const std::string& query, const std::string& depth, int maxAgeHours,
                  const std::string& token);

/// Story records of an X News response, skipping stories without any text.
std::vector<Value> parseXNewsResponse(const Value& response, const std::string& query);

/// The distinct post identifiers of a story's cluster, in first-seen order.
std::vector<std::string> storyPostIDs(const Value& story);

/// Trend records of every configured place, and the failures of single
/// places joined by "; " (empty when none failed). Missing token and
/// unusable modes end the collection at once with their error.
struct XTrendsRaw {
  std::vector<Value> records;
  std::string error;
};
XTrendsRaw collectXTrendsRaw(const Value& settings, const std::string& depth,
                             const std::string& token);

/// A WOEID as sent: whole numbers in plain decimal, anything else as its
/// trimmed text ("" means skip).
std::string woeidString(const Value& value);

/// Trend records of one place's response (none when it carries an error).
std::vector<Value> parseTrendsResponse(const Value& response, const std::string& mode,
                                       const std::string& woeid, const std::string& label);

/// "8.7K posts" -> 8700, "1,234" -> 1234, "1M" -> 1000000; 0 without a number.
int64_t parseCountText(const std::string& text);

/// The item objects of a story record and of a trend record.
Value mapXNews(const Value& record);
Value mapXTrend(const Value& record);

/// The whole "x_news" source for one query: search, stories, item objects;
/// a failed search gives its error and no items.
SourceItems collectXNews(const std::string& query, const std::string& depth, int maxAgeHours,
                         const std::string& token);

}  // namespace tidewire
