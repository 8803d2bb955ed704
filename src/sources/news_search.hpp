// The "news_search" source: one request to the Corvantis news-search API per
// planned query, and the response reader that turns each usable result into
// an item object. The reader accepts the several container keys and field
// names the service uses, and drops syndicated copies of articles.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/json/json.hpp"
#include "sources/http.hpp"

namespace tidewire {

/// Base URL used when CORVANTIS_API_BASE is empty.
inline constexpr const char* kNewsSearchDefaultBase = "https://api.corvantis.com";
/// Endpoint path used when CORVANTIS_NEWS_PATH is empty.
inline constexpr const char* kNewsSearchDefaultPath = "/v1/news/search";

/// Searches news for one query between two dates ("YYYY-MM-DD") asking for
/// `num` results. Reads CORVANTIS_API_KEY, CORVANTIS_API_BASE and
/// CORVANTIS_NEWS_PATH from the run configuration. Without a key it returns
/// nothing and no error; a failed request returns no items and its message.
SourceItems searchNews(const std::string& query, const std::string& from, const std::string& to,
                       int num, const std::map<std::string, std::string>& config);

/// Item objects of a decoded response, in response order.
std::vector<Value> parseNewsResponse(const Value& response);

/// Whether a result is a syndicated copy, judged by its publication type
/// (from the metadata copy first, then from the result itself).
bool isNewsSearchSyndicationPublication(const Value& metadata, const Value& result);

}  // namespace tidewire
