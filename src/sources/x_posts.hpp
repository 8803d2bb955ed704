// The "x" source: recent X post search for one query. Alongside the search,
// the hourly post counts of the same query over the last 24 hours are read;
// when that volume is rising, a synthetic query-volume trend record leads the
// posts. Posts without any sign of reach are dropped. Reach and trend
// thresholds come from TIDEWIRE_X_* environment variables.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json/json.hpp"
#include "sources/http.hpp"

namespace tidewire {

/// The query sent to X: trimmed, with "lang:en", "-is:retweet", "-is:reply"
/// and "-is:nullcast" appended unless the query already says otherwise, cut
/// to its first 512 bytes.
std::string normalizeXQuery(const std::string& query);

/// Posts asked for at a depth: quick 10, default 30, deep 60, kept in 10..100.
int xSearchMaxResults(const std::string& depth);

/// The recent-search response for a query (an X response object: an "error"
/// text on failure, and without a token).
Value searchX(const std::string& query, const std::string& depth, const std::string& token);

/// The counts summary of the query's last 24 hours; nullopt without a token
/// or when the counts request fails.
std::optional<Value> recentCountSummary(const std::string& query, const std::string& token);

/// "total_24h", "recent_6h", "previous_hourly_avg", "velocity",
/// "is_trending" and "bucket_count" of a counts response.
Value summarizeCounts(const Value& counts);

/// Post records of a search response, the query-volume trend record first
/// when the summary says the query is trending.
std::vector<Value> parseXResponse(const Value& response, const std::string& query,
                                  const std::optional<Value>& summary);

/// The names of the reach signals a post earned, in a fixed order.
std::vector<std::string> socialSignals(const Value& postMetrics, const Value& authorMetrics,
                                       bool verified);

/// The synthetic query-volume trend record.
Value trendItem(const std::string& query, const Value& summary);

/// Trend records are always kept; posts unless marked low reach.
bool keepXItem(const Value& record);

/// The item object of a post or trend record.
Value mapX(const Value& record);

/// The whole "x" source for one query: search, counts, records, reach
/// filter and item objects; a failed search gives its error and no items.
SourceItems collectXPosts(const std::string& query, const std::string& depth,
                          const std::string& token);

}  // namespace tidewire
