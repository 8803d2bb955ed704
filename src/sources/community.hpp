// The two public community sources, which need no credentials: "reddit"
// reads Reddit's search listing for a query and keeps link posts of the run's
// date range, highest score first; "hackernews" asks the Hacker News search
// API for stories of the date range and keeps those whose title mentions a
// query word. Base URLs come from TIDEWIRE_REDDIT_BASE and
// TIDEWIRE_HN_API_BASE (trailing "/" removed).
#pragma once

#include <string>
#include <vector>

#include "base/json/json.hpp"
#include "sources/http.hpp"

namespace tidewire {

inline constexpr const char* kRedditDefaultBase = "https://www.reddit.com";
inline constexpr const char* kHackerNewsDefaultAPIBase = "https://hn.algolia.com";
/// The Hacker News site's host name, the container of its items.
inline constexpr const char* kHackerNewsHost = "news.ycombinator.com";

/// Reddit records of a query between two "YYYY-MM-DD" dates, highest score
/// first (ties keep the listing's order). Failures give an empty list.
std::vector<Value> searchRedditPublic(const std::string& query, const std::string& from,
                                      const std::string& to, const std::string& depth);

/// Link-post records of a decoded Reddit search listing whose dates fall
/// between from and to, highest score first; item URLs start with base.
std::vector<Value> parseRedditListing(const Value& listing, const std::string& base,
                                      const std::string& from, const std::string& to);

/// The decoded Hacker News search response, and an error text (empty on
/// success; the response is then {"hits": []}).
struct HackerNewsResponse {
  Value response;
  std::string error;
};
HackerNewsResponse searchHackerNews(const std::string& query, const std::string& from,
                                    const std::string& to, const std::string& depth);

/// Records of the hits whose title mentions the query, in the API's order.
std::vector<Value> parseHackerNewsResponse(const Value& response, const std::string& query);

/// Whether a query word occurs as a whole word in the title (after an
/// "Ask HN:"-style prefix); a blank query matches everything.
bool titleMatchesQuery(const std::string& title, const std::string& query);

/// "," and "-" become blanks, white space collapses, ends are trimmed.
std::string flattenQueryForAlgolia(const std::string& query);

/// The item objects of a Reddit and of a Hacker News record.
Value mapReddit(const Value& record);
Value mapHackerNews(const Value& record);

/// The whole "reddit" source for one query (never an error).
SourceItems collectReddit(const std::string& query, const std::string& from, const std::string& to,
                          const std::string& depth);
/// The whole "hackernews" source for one query: a failed search gives its
/// error and no items.
SourceItems collectHackerNews(const std::string& query, const std::string& from,
                              const std::string& to, const std::string& depth);

}  // namespace tidewire
