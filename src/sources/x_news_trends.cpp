/*
 * Turns X News story clusters and per-place X Trends into item objects. News runs in one pass:
 * collectXNews searches, parseXNewsResponse builds a record per story that has text, and mapXNews
 * reshapes each record. Trends run in three steps: planXTrends settles the mode and places,
 * requestXTrends fetches and parses each place on its own, and joinXTrends merges the results in
 * plan order. Both kinds of record share one shape, so mapXRecord builds the items of both.
 */
#include "sources/x_news_trends.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <set>

#include <fmt/format.h>

#include "base/core/system.hpp"
#include "base/net/url.hpp"
#include "base/text/strings.hpp"
#include "base/time/time.hpp"
#include "sources/response_fields.hpp"

namespace tidewire {
namespace {

// Byte caps for titles and story text, and the score ceiling both sources share; a story earns ten
// points per cluster post.
constexpr size_t kTitleBytes = 120;
constexpr size_t kStoryTextBytes = 1200;
constexpr int64_t kMaxScore = 500;
constexpr int64_t kPointsPerPost = 10;
constexpr const char* kNoToken = "X API bearer token not configured";
constexpr const char* kNewsFields =
    "id,name,summary,hook,contexts,cluster_posts_results,updated_at,keywords,category";

// Unknown depths get the middle value: 10 stories here, or 20 trends below.
int newsResultsForDepth(const std::string& depth) {
  return depth == "deep" ? 20 : depth == "quick" ? 5 : 10;
}

int trendsForDepth(const std::string& depth) {
  return depth == "deep" ? 50 : depth == "quick" ? 10 : 20;
}

// Item links are a live search on the X web site for the given terms, URL-escaped.
std::string liveSearchURL(const std::string& terms) {
  return std::string(kXWebBase) + "/search?q=" + queryEscape(terms) + "&f=live";
}

/// The places of location trends, labelled by position in "locations".
std::vector<TrendsPlace> trendsPlaces(const Value& settings) {
  std::vector<TrendsPlace> places;
  const Value& woeids = settings.get("woeids");
  if (!woeids.isArray()) return places;
  std::vector<std::string> labels = stringListValue(settings.get("locations"));
  // Labels pair with WOEIDs by index, counted before any entry is skipped, so an empty WOEID does
  // not shift later labels; a missing label falls back to the WOEID.
  for (size_t i = 0; i < woeids.array().size(); ++i) {
    std::string woeid = woeidString(woeids.array()[i]);
    if (woeid.empty()) continue;
    std::string label = i < labels.size() ? labels[i] : woeid;
    places.push_back({woeid, std::move(label)});
  }
  return places;
}

std::string joinNonBlank(const std::vector<std::string>& parts, std::string_view sep) {
  std::vector<std::string> kept;
  for (const std::string& part : parts) {
    if (!trim(part).empty()) kept.push_back(part);
  }
  return join(kept, sep);
}

Value storyEngagement(size_t posts) {
  Value engagement{Object{}};
  auto count = static_cast<int64_t>(posts);
  // Worked numbers: 0 posts give score 10 and no comments, 3 posts give 30 with comments 3, and 60
  // posts give 600, held at 500.
  engagement["score"] = posts == 0 ? kPointsPerPost : std::min(kPointsPerPost * count, kMaxScore);
  if (posts > 0) engagement["comments"] = count;
  return engagement;
}

Value storyRecord(const Value& story, const std::string& query, const std::string& name,
                  const std::string& hook, const std::string& summary) {
  std::vector<std::string> postIDs = storyPostIDs(story);
  Value metadata{Object{}};
  metadata["x_signal_type"] = "story_cluster";
  metadata["x_news_id"] = firstAny(story, {"id", "rest_id"});
  metadata["x_news_category"] = story.get("category");
  metadata["x_news_keywords"] = valueOrEmptyArray(story.get("keywords"));
  metadata["x_news_contexts"] = objectOrEmpty(story.get("contexts"));
  metadata["x_news_cluster_post_ids"] = Value(postIDs);
  metadata["x_news_cluster_post_count"] = postIDs.size();
  metadata["x_news_disclaimer"] = story.get("disclaimer");

  Value record{Object{}};
  // Without a name the title is the hook's first 120 bytes; the text joins name, hook and summary,
  // skipping blank ones, then cuts at 1200 bytes.
  record["title"] = !name.empty() ? name : firstBytes(hook, kTitleBytes);
  record["text"] = firstBytes(joinNonBlank({name, hook, summary}, " "), kStoryTextBytes);
  // The link searches for the story name, else for the trimmed query that found the story.
  record["url"] = liveSearchURL(!name.empty() ? name : trim(query));
  record["author_handle"] = "x-news";
  record["date"] = story.get("updated_at");
  record["engagement"] = storyEngagement(postIDs.size());
  record["metadata"] = std::move(metadata);
  return record;
}

/// The post count text of a trend and the value it came from.
std::pair<std::string, const Value*> postCountSource(const Value& trend) {
  // post_count is tried before tweet_count; the first key with non-empty text supplies both the
  // text and its value.
  for (const char* key : {"post_count", "tweet_count"}) {
    std::string text = stringValue(trend.get(key));
    if (!text.empty()) return {text, &trend.get(key)};
  }
  return {"", nullptr};
}

Value trendRecord(const Value& trend, const std::string& name, const std::string& mode,
                  const std::string& woeid, const std::string& label) {
  auto [countText, countValue] = postCountSource(trend);
  // A numeric count is truncated as it is; a text count is parsed, so "8.7K posts" gives 8700,
  // which the score then holds at 500.
  int64_t count = countValue == nullptr    ? 0
                  : countValue->isNumber() ? wholeNumber(*countValue)
                                           : parseCountText(countText);
  std::string details = joinNonBlank({stringValue(trend.get("category")), countText,
                                      stringValue(trend.get("trending_since")), label},
                                     ", ");
  Value engagement{Object{}};
  if (count > 0) engagement["score"] = std::min(count, kMaxScore);

  Value metadata{Object{}};
  metadata["x_signal_type"] = "trend";
  metadata["x_trend_mode"] = mode;
  metadata["x_trend_woeid"] = woeid;
  metadata["x_trend_location"] = label.empty() ? Value() : Value(label);
  metadata["x_trend_category"] = trend.get("category");
  metadata["x_trend_post_count"] = countText;
  metadata["x_trend_since"] = trend.get("trending_since");

  Value record{Object{}};
  record["title"] = name;
  // With no details the text is "Name. ", which trimming turns into "Name.".
  record["text"] = trim(name + ". " + details);
  record["url"] = liveSearchURL(name);
  record["author_handle"] = "x-trends";
  record["date"] = isoZ(now());
  record["engagement"] = std::move(engagement);
  record["metadata"] = std::move(metadata);
  return record;
}

Value mapXRecord(const Value& record, const char* source, const std::string& container) {
  std::string title = stringValue(record.get("title"));
  Value item{Object{}};
  item["source"] = source;
  // A record without a title takes its text's first 120 bytes; otherwise the title value is copied
  // unchanged.
  item["title"] = title.empty() ? firstBytes(stringValue(record.get("text")), kTitleBytes)
                                : record.get("title");
  item["url"] = record.get("url");
  item["author"] = record.get("author_handle");
  item["container"] = container;
  item["published_at"] = record.get("date");
  item["excerpt"] = record.get("text");
  item["engagement"] = objectOrEmpty(record.get("engagement"));
  item["metadata"] = objectOrEmpty(record.get("metadata"));
  return item;
}

const re2::RE2& countPattern() {
  // Built once on first use. Matches the first number, with optional decimals and an optional k or
  // m suffix; the input is lower-cased first, so K and M match too.
  static const re2::RE2 pattern(R"((\d+(?:\.\d+)?)\s*([km]?))");
  return pattern;
}

}  // namespace

Value searchXNews(const std::string& query, const std::string& depth, int maxAgeHours,
                  const std::string& token) {
  // Without a token no request is sent; the error object has the same shape apiGet returns on
  // failure.
  if (token.empty()) return errorObject(kNoToken);
  QueryValues params;
  params.set("query", trim(query));
  params.set("max_results", std::to_string(newsResultsForDepth(depth)));
  params.set("max_age_hours", std::to_string(maxAgeHours));
  params.set("news.fields", kNewsFields);
  return apiGet("/2/news/search?" + params.encode(), token);
}

std::vector<std::string> storyPostIDs(const Value& story) {
  std::vector<std::string> ids;
  std::set<std::string> seen;
  for (const Value& post : objectsIn(story.get("cluster_posts_results"))) {
    std::string id = stringValue(post.get("post_id"));
    if (id.empty()) id = stringValue(post.get("id"));
    // post_id is preferred over id, and ids already seen are skipped, so a repeated post counts
    // once toward the engagement score.
    if (!id.empty() && seen.insert(id).second) ids.push_back(id);
  }
  return ids;
}

std::vector<Value> parseXNewsResponse(const Value& response, const std::string& query) {
  std::vector<Value> records;
  for (const Value& story : objectsIn(response.get("data"))) {
    std::string name = stringValue(story.get("name"));
    std::string hook = stringValue(story.get("hook"));
    std::string summary = stringValue(story.get("summary"));
    // Stories with none of name, hook or summary have nothing to show and are skipped.
    if (name.empty() && hook.empty() && summary.empty()) continue;
    records.push_back(storyRecord(story, query, name, hook, summary));
  }
  return records;
}

std::string woeidString(const Value& value) {
  if (value.isInt()) return std::to_string(value.integer());
  if (value.isDouble()) {
    double d = value.number();
    // Whole doubles print without a fraction, 2459115.0 as "2459115"; adding 0.0 turns -0.0 into
    // 0.0, so it prints "0", not "-0". Non-whole or non-finite values fall through to their text.
    if (std::isfinite(d) && d == std::trunc(d)) return fmt::format("{:.0f}", d + 0.0);
  }
  return stringValue(value);
}

XTrendsPlan planXTrends(const Value& settings, const std::string& token) {
  XTrendsPlan plan;
  plan.mode = toLower(stringValue(settings.get("mode")));
  // Checks run in this order, so a missing token is reported even for an unsupported mode; modes
  // compare lower-cased, and an empty mode is reported as unsupported.
  if (token.empty()) {
    plan.error = "x_trends requires X_BEARER_TOKEN or TWITTER_BEARER_TOKEN";
  } else if (plan.mode == "personalized") {
    plan.error =
        "personalized x_trends requires user-context OAuth; app-only bearer tokens can use "
        "location trends";
  } else if (plan.mode != "location") {
    plan.error = "Unsupported x_trends mode: " + plan.mode;
  } else {
    // A location plan may have no places; joinXTrends then returns no records and no error.
    plan.places = trendsPlaces(settings);
  }
  return plan;
}

XTrendsRaw requestXTrends(const TrendsPlace& place, const std::string& mode,
                          const std::string& depth, const std::string& token) {
  Value response = apiGet(fmt::format("/2/trends/by/woeid/{}?max_trends={}",
                                      pathEscape(place.woeid), trendsForDepth(depth)),
                          token);
  std::string error = stringValue(response.get("error"));
  // apiGet does not fail as such, so a non-empty error key is the only failure signal; that place
  // then gives no records.
  if (!error.empty()) return {{}, error};
  return {parseTrendsResponse(response, mode, place.woeid, place.label), ""};
}

XTrendsRaw joinXTrends(const XTrendsPlan& plan, std::vector<XTrendsRaw> perPlace) {
  // The plan's error replaces every per-place result.
  if (!plan.error.empty()) return {{}, plan.error};
  XTrendsRaw out;
  std::vector<std::string> failures;
  // Results pair with places by index, and the loop stops at the shorter list. A failing place
  // adds "<woeid>: <error>" while the other places' records are still kept: places 1 and 2, with 2
  // failing "timeout", give the records of 1 and the error "2: timeout".
  for (size_t i = 0; i < plan.places.size() && i < perPlace.size(); ++i) {
    if (!perPlace[i].error.empty()) {
      failures.push_back(plan.places[i].woeid + ": " + perPlace[i].error);
      continue;
    }
    std::move(perPlace[i].records.begin(), perPlace[i].records.end(),
              std::back_inserter(out.records));
  }
  out.error = join(failures, "; ");
  return out;
}

std::vector<Value> parseTrendsResponse(const Value& response, const std::string& mode,
                                       const std::string& woeid, const std::string& label) {
  std::vector<Value> records;
  const Value* error = response.find("error");
  // A response carrying a non-null error gives no records, even when it also has data.
  if (error != nullptr && !error->isNull()) return records;
  for (const Value& trend : objectsIn(response.get("data"))) {
    std::string name = stringValue(trend.get("trend_name"));
    if (name.empty()) continue;
    records.push_back(trendRecord(trend, name, mode, woeid, label));
  }
  return records;
}

int64_t parseCountText(const std::string& text) {
  std::string cleaned = toLower(trim(text));
  // Commas are removed before matching, so "1,234" reads as 1234.
  cleaned.erase(std::remove(cleaned.begin(), cleaned.end(), ','), cleaned.end());
  std::string number, unit;
  if (!re2::RE2::PartialMatch(cleaned, countPattern(), &number, &unit)) return 0;
  double value = std::strtod(number.c_str(), nullptr);
  if (unit == "k") value *= 1000;
  if (unit == "m") value *= 1000000;
  // strtod gives infinity for overlong digit runs: the count saturates.
  if (std::isinf(value)) return std::numeric_limits<int64_t>::max();
  // wholeNumber truncates toward zero, so "1.5" gives 1 and "2.5k" gives 2500.
  return wholeNumber(Value(value));
}

Value mapXNews(const Value& record) {
  // The container is the X domain followed by /news here and by /trends below.
  return mapXRecord(record, "x_news", std::string(kXWebDomain) + "/news");
}

Value mapXTrend(const Value& record) {
  return mapXRecord(record, "x_trends", std::string(kXWebDomain) + "/trends");
}

SourceItems collectXNews(const std::string& query, const std::string& depth, int maxAgeHours,
                         const std::string& token) {
  Value response = searchXNews(query, depth, maxAgeHours, token);
  std::string error = stringValue(response.get("error"));
  // A failed search ends the source with its error and no items.
  if (!error.empty()) return {{}, error};
  SourceItems found;
  for (const Value& record : parseXNewsResponse(response, query)) {
    found.items.push_back(mapXNews(record));
  }
  return found;
}

}  // namespace tidewire
