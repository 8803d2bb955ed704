/*
 * Turns an X recent search into post items and, when the topic's hourly volume is high, into one
 * extra volume item. collectXPosts sends the search, then an hourly count request over 24 hours
 * for the same normalized query; summarizeCounts turns the buckets into totals, a velocity and a
 * trending flag. parseXResponse puts the volume record first, then one record per post joined to
 * its included author, and socialSignals decides which posts count as low reach. keepXItem drops
 * low-reach posts before mapX builds the items.
 */
#include "sources/x_posts.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>

#include <fmt/format.h>

#include "base/core/numbers.hpp"
#include "base/core/system.hpp"
#include "base/json/env_numbers.hpp"
#include "base/net/url.hpp"
#include "base/text/quote.hpp"
#include "base/text/strings.hpp"
#include "base/time/time.hpp"
#include "sources/response_fields.hpp"

namespace tidewire {
namespace {

// Queries are cut at 512 bytes after the operators are added; the last six hourly buckets form the
// recent window.
constexpr size_t kMaxQueryBytes = 512;
constexpr size_t kPostTextBytes = 500;
constexpr size_t kTitleBytes = 120;
constexpr int64_t kMaxTrendScore = 500;
constexpr size_t kRecentBuckets = 6;
constexpr int64_t kMinListed = 25;
constexpr const char* kNoToken = "X API bearer token not configured";
constexpr const char* kTweetFields =
    "created_at,public_metrics,author_id,conversation_id,referenced_tweets,lang,"
    "possibly_sensitive";
constexpr const char* kUserFields = "username,name,verified,is_identity_verified,public_metrics";

// Post engagement keys and the public_metrics keys they come from.
constexpr std::pair<const char*, const char*> kEngagementKeys[] = {
    {"likes", "like_count"},   {"reposts", "retweet_count"},    {"replies", "reply_count"},
    {"quotes", "quote_count"}, {"bookmarks", "bookmark_count"}, {"views", "impression_count"},
};

// Absent or non-numeric metrics read as 0.
int64_t metric(const Value& metrics, const char* key) {
  return wholeNumber(metrics.get(key));
}

/// What socialSignals judges a post by.
struct Reach {
  int64_t likes, reposts, replies, quotes, views, followers, listed;
  bool viewsReported, verified;
};

Reach readReach(const Value& post, const Value& author, bool verified) {
  // The view count is read from the post metrics themselves; its presence, not its size, decides
  // whether the author-based rules may apply.
  const Value* views = post.find("impression_count");
  return Reach{metric(post, "like_count"),
               metric(post, "retweet_count"),
               metric(post, "reply_count"),
               metric(post, "quote_count"),
               metric(post, "impression_count"),
               metric(author, "followers_count"),
               metric(author, "listed_count"),
               views != nullptr && !views->isNull(),
               verified};
}

struct SignalRule {
  const char* name;
  bool (*earned)(const Reach&);
};

// Thresholds are read from the environment each time a rule runs. The three author rules apply
// only when the post reports no view count. At the default threshold, 1 like and 2 replies total 3
// and earn post_engagement.
const SignalRule kSignalRules[] = {
    {"post_engagement",
     [](const Reach& r) {
       int64_t total =
           saturatingAdd(saturatingAdd(r.likes, r.reposts), saturatingAdd(r.replies, r.quotes));
       return total >= envInt("TIDEWIRE_X_MIN_ENGAGEMENT", 3);
     }},
    {"reshared", [](const Reach& r) { return r.reposts > 0 || r.quotes > 0; }},
    {"views", [](const Reach& r) { return r.views >= envInt("TIDEWIRE_X_MIN_VIEWS", 1000); }},
    {"author_followers",
     [](const Reach& r) {
       return !r.viewsReported && r.followers >= envInt("TIDEWIRE_X_MIN_AUTHOR_FOLLOWERS", 2000);
     }},
    {"author_listed", [](const Reach& r) { return !r.viewsReported && r.listed >= kMinListed; }},
    {"verified_author",
     [](const Reach& r) {
       return !r.viewsReported && r.verified &&
              r.followers >= envInt("TIDEWIRE_X_MIN_AUTHOR_FOLLOWERS", 2000);
     }},
};

Value postEngagement(const Value& metrics) {
  Value out{Object{}};
  // Missing or empty metrics give an empty object; otherwise all six keys appear, with absent ones
  // as 0.
  if (!metrics.isObject() || metrics.object().empty()) return out;
  for (const auto& [key, source] : kEngagementKeys) out[key] = metric(metrics, source);
  return out;
}

/// Included users by the text of their "id".
std::map<std::string, const Value*> indexUsers(const Value& response) {
  // The map points into the response, which must outlive it; a later user with the same id
  // replaces an earlier one.
  std::map<std::string, const Value*> users;
  const Value& list = response.get("includes").get("users");
  if (!list.isArray()) return users;
  for (const Value& user : list.array()) {
    if (user.isObject()) users[stringValue(user.get("id"))] = &user;
  }
  return users;
}

Value postRecord(const Value& post, const Value& author, const std::optional<Value>& summary) {
  std::string username = stringValue(author.get("username"));
  std::string id = stringValue(post.get("id"));
  Value postMetrics = objectOrEmpty(post.get("public_metrics"));
  Value authorMetrics = objectOrEmpty(author.get("public_metrics"));
  // Either flag makes the author verified; missing flags count as false.
  bool verified =
      truthy(author.get("verified"), false) || truthy(author.get("is_identity_verified"), false);
  std::vector<std::string> signals = socialSignals(postMetrics, authorMetrics, verified);
  std::string date = stringValue(post.get("created_at"));

  Value metadata{Object{}};
  metadata["x_signal_type"] = "post";
  metadata["x_author_followers"] = metric(authorMetrics, "followers_count");
  metadata["x_author_listed"] = metric(authorMetrics, "listed_count");
  metadata["x_author_verified"] = verified;
  // A post with no signals is marked low reach, which keepXItem later drops.
  metadata["x_low_reach"] = signals.empty();
  metadata["x_social_signals"] = Value(signals);
  metadata["x_query_counts"] = summary ? *summary : Value();

  Value record{Object{}};
  record["text"] = firstBytes(stringValue(post.get("text")), kPostTextBytes);
  // The link needs both the author's username and the post id; a post whose author is not included
  // gets an empty link.
  record["url"] = username.empty() || id.empty()
                      ? std::string()
                      : std::string(kXWebBase) + "/" + username + "/status/" + id;
  record["author_handle"] = username;
  record["date"] = date.empty() ? Value() : Value(date);
  record["engagement"] = postEngagement(postMetrics);
  record["metadata"] = std::move(metadata);
  return record;
}

int64_t sum(std::vector<int64_t>::const_iterator begin, std::vector<int64_t>::const_iterator end) {
  int64_t total = 0;
  // Saturating, so huge counts stop at the int64 maximum instead of wrapping.
  for (auto it = begin; it != end; ++it) total = saturatingAdd(total, *it);
  return total;
}

}  // namespace

std::string normalizeXQuery(const std::string& query) {
  std::string normalized = trim(query);
  std::vector<std::string> queued;
  // An existing lang: operator is left alone; otherwise English is added, so "rust" becomes "rust
  // lang:en -is:retweet -is:reply -is:nullcast".
  if (!contains(normalized, "lang:")) queued.push_back("lang:en");
  for (std::string_view op : {"-is:retweet", "-is:reply", "-is:nullcast"}) {
    // Containing the operator without its minus covers both spellings.
    if (!contains(normalized, op.substr(1))) queued.emplace_back(op);
  }
  if (!queued.empty()) {
    normalized += ' ';
    normalized += join(queued, " ");
  }
  // The cut comes last, so a query near 512 bytes can lose the added operators.
  return firstBytes(normalized, kMaxQueryBytes);
}

int xSearchMaxResults(const std::string& depth) {
  // deep gives 60, default 30 and quick 10; any other depth gives 0, which the clamp raises to 10.
  int wanted = depth == "deep" ? 60 : depth == "default" ? 30 : depth == "quick" ? 10 : 0;
  return std::clamp(wanted, 10, 100);
}

Value searchX(const std::string& query, const std::string& depth, const std::string& token) {
  if (token.empty()) return errorObject(kNoToken);
  QueryValues params;
  params.set("query", normalizeXQuery(query));
  params.set("max_results", std::to_string(xSearchMaxResults(depth)));
  params.set("sort_order", "relevancy");
  params.set("tweet.fields", kTweetFields);
  params.set("expansions", "author_id");
  params.set("user.fields", kUserFields);
  return apiGet("/2/tweets/search/recent?" + params.encode(), token);
}

std::optional<Value> recentCountSummary(const std::string& query, const std::string& token) {
  if (token.empty()) return std::nullopt;
  // The window ends on a whole second and starts 24 hours earlier.
  TimePoint end = std::chrono::floor<std::chrono::seconds>(now());
  QueryValues params;
  params.set("query", normalizeXQuery(query));
  params.set("granularity", "hour");
  params.set("start_time", isoZ(end - std::chrono::hours(24)));
  params.set("end_time", isoZ(end));
  Value response = apiGet("/2/tweets/counts/recent?" + params.encode(), token);
  const Value* error = response.find("error");
  // A counts failure yields no summary rather than an error: posts then get null query counts and
  // no volume item is made.
  if (error != nullptr && !error->isNull()) return std::nullopt;
  return summarizeCounts(response);
}

Value summarizeCounts(const Value& counts) {
  std::vector<int64_t> buckets;
  for (const Value& bucket : objectsIn(counts.get("data"))) {
    buckets.push_back(wholeNumber(bucket.get("tweet_count")));
  }
  // Worked example with 24 buckets, the last 6 at 5 and the first 18 at 1: total 48, recent 30,
  // recent mean 30/6 = 5, previous mean 1, velocity (5+1)/(1+1) = 3, and trending because 48 >= 25
  // and 30 >= 8.
  size_t recentFrom = buckets.size() > kRecentBuckets ? buckets.size() - kRecentBuckets : 0;
  int64_t total = sum(buckets.begin(), buckets.end());
  int64_t recent = sum(buckets.begin() + static_cast<ptrdiff_t>(recentFrom), buckets.end());
  // The recent mean always divides by six, even when fewer buckets came back; with six or fewer
  // buckets there is no previous window, and its mean is 0.
  double recentMean = buckets.empty() ? 0 : static_cast<double>(recent) / kRecentBuckets;
  double previousMean =
      recentFrom == 0
          ? 0
          : static_cast<double>(
                sum(buckets.begin(), buckets.begin() + static_cast<ptrdiff_t>(recentFrom))) /
                static_cast<double>(recentFrom);
  // Adding one to both means keeps the ratio defined when the previous window is zero: no previous
  // posts and 2 recent posts per hour give velocity 3.
  double velocity = (recentMean + 1) / (previousMean + 1);
  // Negative counts can push the divisor to zero; no velocity is then known.
  if (!std::isfinite(velocity)) velocity = 0;

  bool trending = total >= envInt("TIDEWIRE_X_TREND_MIN_24H", 25) &&
                  (recent >= envInt("TIDEWIRE_X_TREND_MIN_6H", 8) ||
                   velocity >= envFloat("TIDEWIRE_X_TREND_MIN_VELOCITY", 2.0));
  Value summary{Object{}};
  summary["total_24h"] = total;
  summary["recent_6h"] = recent;
  summary["previous_hourly_avg"] = roundN(previousMean, 2);
  summary["velocity"] = roundN(velocity, 2);
  summary["is_trending"] = trending;
  summary["bucket_count"] = buckets.size();
  return summary;
}

std::vector<std::string> socialSignals(const Value& postMetrics, const Value& authorMetrics,
                                       bool verified) {
  Reach reach = readReach(postMetrics, authorMetrics, verified);
  std::vector<std::string> names;
  for (const SignalRule& rule : kSignalRules) {
    // Signal names come out in table order.
    if (rule.earned(reach)) names.emplace_back(rule.name);
  }
  return names;
}

Value trendItem(const std::string& query, const Value& summary) {
  std::string trimmed = trim(query);
  const Value& recent = summary.get("recent_6h");
  const Value& total = summary.get("total_24h");
  Value engagement{Object{}};
  // The score is the 24h total held at 500; comments carry the 6h count.
  engagement["score"] = std::min(wholeNumber(total), kMaxTrendScore);
  engagement["comments"] = wholeNumber(recent);

  Value metadata{Object{}};
  metadata["x_signal_type"] = "query_trend";
  metadata["x_social_signals"] = Value(std::vector<std::string>{"query_volume"});
  metadata["x_query_counts"] = summary;

  Value record{Object{}};
  record["text"] = fmt::format(
      "X conversation volume for {} is elevated: {} posts in the last 6h, {} in the last 24h "
      "(velocity {}x).",
      quoteGo(trimmed), stringValue(recent), stringValue(total),
      stringValue(summary.get("velocity")));
  record["url"] = std::string(kXWebBase) + "/search?q=" + queryEscape(trimmed) + "&f=live";
  record["author_handle"] = "x-search";
  record["date"] = isoZ(now());
  record["engagement"] = std::move(engagement);
  record["metadata"] = std::move(metadata);
  return record;
}

std::vector<Value> parseXResponse(const Value& response, const std::string& query,
                                  const std::optional<Value>& summary) {
  std::vector<Value> records;
  // The volume record comes first, then the posts in response order.
  if (summary && truthy(summary->get("is_trending"), false)) {
    records.push_back(trendItem(query, *summary));
  }
  auto users = indexUsers(response);
  for (const Value& post : objectsIn(response.get("data"))) {
    auto author = users.find(stringValue(post.get("author_id")));
    // A post whose author_id matches no included user gets a null author: an empty handle and
    // link, and author metrics of 0.
    const Value& authorValue = author == users.end() ? Value::null() : *author->second;
    records.push_back(postRecord(post, authorValue, summary));
  }
  return records;
}

bool keepXItem(const Value& record) {
  const Value& metadata = record.get("metadata");
  const Value& type = metadata.get("x_signal_type");
  // The volume record is always kept; a post is kept unless it is flagged low reach.
  if (type.isString() && type.str() == "query_trend") return true;
  return !truthy(metadata.get("x_low_reach"), false);
}

Value mapX(const Value& record) {
  Value item{Object{}};
  item["source"] = "x";
  // The title is the first 120 bytes of the post text, which may split a character.
  item["title"] = firstBytes(stringValue(record.get("text")), kTitleBytes);
  item["url"] = record.get("url");
  item["author"] = record.get("author_handle");
  item["container"] = kXWebDomain;
  item["published_at"] = record.get("date");
  item["excerpt"] = record.get("text");
  item["engagement"] = objectOrEmpty(record.get("engagement"));
  item["metadata"] = objectOrEmpty(record.get("metadata"));
  return item;
}

SourceItems collectXPosts(const std::string& query, const std::string& depth,
                          const std::string& token) {
  Value response = searchX(query, depth, token);
  std::string error = stringValue(response.get("error"));
  // A failed search ends the source; the counts request is sent only after a search succeeds.
  if (!error.empty()) return {{}, error};
  std::optional<Value> summary = recentCountSummary(query, token);
  SourceItems found;
  for (const Value& record : parseXResponse(response, query, summary)) {
    if (keepXItem(record)) found.items.push_back(mapX(record));
  }
  return found;
}

}  // namespace tidewire
