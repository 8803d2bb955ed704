// The "x_news" and "x_trends" sources. X News returns story clusters that X
// assembled around a query; each story becomes one item whose engagement
// grows with the number of posts in its cluster. X Trends reads the trending
// topics of the places (WOEIDs) configured in the profile, once per run; each
// trend becomes one item. Reading trends is split in three steps (plan, one
// request per place, join) so that a run can request the places at once.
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

/// One place whose trends are read: the WOEID as sent and its label (the
/// configured location at the same position, else the WOEID).
struct TrendsPlace {
  std::string woeid;
  std::string label;
};

/// What reading X Trends takes, settled before any request: the error that
/// ends the source at once (no token, a mode other than "location"), or the
/// lower-cased mode and the places in configured order (entries whose WOEID
/// is empty are skipped; "woeids" that is not a list gives none).
struct XTrendsPlan {
  std::string error;
  std::string mode;
  std::vector<TrendsPlace> places;
};
XTrendsPlan planXTrends(const Value& settings, const std::string& token);

/// The trend records of one place, or the error of its request (no records
/// then). Places are independent, so a run may request them at once.
struct XTrendsRaw {
  std::vector<Value> records;
  std::string error;
};
XTrendsRaw requestXTrends(const TrendsPlace& place, const std::string& mode,
                          const std::string& depth, const std::string& token);

/// The whole source from the plan and each place's result (by position in
/// plan.places): the records in configured order, and the failures as
/// "<woeid>: <error>" joined by "; " (empty when none failed); the plan's
/// own error when it has one.
XTrendsRaw joinXTrends(const XTrendsPlan& plan, std::vector<XTrendsRaw> perPlace);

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
