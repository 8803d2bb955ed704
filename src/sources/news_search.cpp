/*
 * Builds one news-search POST from the run configuration and turns the decoded reply into item
 * objects. searchNews resolves the key, base and path, then sends the query, the result count, a
 * fixed US/English locale and the range code from tbsForRange, and passes the JSON to
 * parseNewsResponse. The parser reads each result through lists of alternative field names. It
 * drops results with neither title nor snippet and those whose publication type marks a syndicated
 * copy, and fills metadata.raw_source with the outlet when the result gives none.
 */
#include "sources/news_search.hpp"

#include <algorithm>
#include <chrono>

#include "base/text/strings.hpp"
#include "base/time/time.hpp"
#include "sources/news_search_range.hpp"

namespace tidewire {
namespace {

std::string configValue(const std::map<std::string, std::string>& config, const std::string& key) {
  auto it = config.find(key);
  return it == config.end() ? "" : it->second;
}

/// The outlet of a result: a text, or the name (else domain) of an object.
Value outletCandidate(const Value& result) {
  Value outlet = firstAny(result, {"source", "publication", "publisher", "site"});
  // An outlet given as an object is reduced to its name, else its domain; any other outlet passes
  // through as it is.
  if (outlet.isObject()) return firstAny(outlet, {"name", "domain"});
  return outlet;
}

}  // namespace

bool isNewsSearchSyndicationPublication(const Value& metadata, const Value& result) {
  std::string type;
  // The first non-empty type wins: metadata before the result, and the snake_case key before the
  // camelCase one.
  for (const Value* holder : {&metadata, &result}) {
    for (const char* key : {"publication_type", "publicationType"}) {
      if (type.empty()) type = stringValue(holder->get(key));
    }
  }
  if (type.empty()) return false;
  type = toLower(trim(type));
  // Normalized so spellings compare alike: " Syndication-Partner " becomes "syndication_partner"
  // and matches the prefix test.
  std::replace(type.begin(), type.end(), '-', '_');
  return type == "syndicated" || type == "syndication" || startsWith(type, "syndication_") ||
         endsWith(type, "_syndication");
}

std::vector<Value> parseNewsResponse(const Value& response) {
  std::vector<Value> items;
  Value results = firstArray(response, {"items", "results", "news", "organic"});
  if (!results.isArray()) return items;
  for (const Value& result : results.array()) {
    if (!result.isObject()) continue;
    std::string title = stringValue(firstAny(result, {"title", "headline", "name"}));
    std::string snippet =
        stringValue(firstAny(result, {"snippet", "summary", "description", "content"}));
    // A result with neither text has nothing to show; when only the title is missing, the snippet
    // stands in for it below.
    if (title.empty() && snippet.empty()) continue;
    std::string url = stringValue(firstAny(result, {"url", "link"}));
    Value outlet = outletCandidate(result);
    std::string date = stringValue(
        firstAny(result, {"published_at", "publishedAt", "published", "date", "created_at"}));
    Value author = firstAny(result, {"author", "byline"});

    const Value& given = result.get("metadata");
    Value metadata = given.isObject() ? given : Value(Object{});
    // The check runs on the metadata copy, so a metadata value that is not an object counts as no
    // metadata.
    if (isNewsSearchSyndicationPublication(metadata, result)) continue;
    const Value* rawSource = metadata.find("raw_source");
    // A raw_source the service already set is kept; only an absent or null one gets the outlet.
    if (rawSource == nullptr || rawSource->isNull()) metadata["raw_source"] = outlet;

    Value item{Object{}};
    item["source"] = "news_search";
    item["title"] = title.empty() ? snippet : title;
    item["url"] = url;
    item["author"] = author.isNull() ? Value() : Value(stringValue(author));
    item["container"] = textOrNull(stringValue(outlet));
    item["published_at"] = date.empty() ? Value() : Value(normalizeLooseDate(date));
    item["excerpt"] = snippet;
    item["engagement"] = Value(Object{});
    item["metadata"] = std::move(metadata);
    items.push_back(std::move(item));
  }
  return items;
}

SourceItems searchNews(const std::string& query, const std::string& from, const std::string& to,
                       int num, const std::map<std::string, std::string>& config) {
  std::string key = configValue(config, "CORVANTIS_API_KEY");
  // Without a key no request is sent, and the source reports neither items nor an error.
  if (key.empty()) return {};
  std::string base = configValue(config, "CORVANTIS_API_BASE");
  if (base.empty()) base = kNewsSearchDefaultBase;
  while (!base.empty() && base.back() == '/') base.pop_back();
  std::string path = configValue(config, "CORVANTIS_NEWS_PATH");
  if (path.empty()) path = kNewsSearchDefaultPath;

  Value body{Object{}};
  body["q"] = query;
  body["num"] = num;
  body["gl"] = "us";
  body["hl"] = "en";
  body["tbs"] = tbsForRange(from, to);
  auto response = httpJSON("POST", base + path, {{"Authorization", "Bearer " + key}}, body,
                           std::chrono::seconds(30));
  // Only the message is kept, without the layer name that describe() would add.
  if (!response) return {{}, response.error().message};
  return {parseNewsResponse(*response), ""};
}

}  // namespace tidewire
