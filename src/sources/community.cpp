/*
 * Fetches posts from two public sources, Reddit's search listing and the Hacker News search API,
 * and shapes them into the common item objects. For Reddit, the search URL is built from the
 * query, and the listing keeps only "t3" children whose permalink contains "/comments/" and whose
 * date is not outside from..to. These are sorted by score, and each one is mapped by mapReddit.
 * For Hacker News, a flattened query is sent with date and points filters, and hits whose title
 * has no query word as a whole word are dropped. A failed Reddit request yields no items and no
 * error, while a failed Hacker News request yields its error text.
 */
#include "sources/community.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "base/core/ascii.hpp"
#include "base/net/url.hpp"
#include "base/text/strings.hpp"
#include "base/time/time.hpp"
#include "sources/response_fields.hpp"

namespace tidewire {
namespace {

// redditRecord cuts each post's selftext to this many bytes with firstBytes.
constexpr size_t kSelfTextBytes = 500;
// Added to the "to" date's seconds, so the search covers the whole of that last day.
constexpr int64_t kSecondsPerDay = 86400;
constexpr const char* kRedditUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/124.0.0.0 Safari/537.36";

// "deep" gives 50, "quick" gives 10, and any other depth, including an empty one, gives 25.
int redditLimit(const std::string& depth) {
  return depth == "deep" ? 50 : depth == "quick" ? 10 : 25;
}

// Same scheme as redditLimit: 60, 15, or 30 for any other depth.
int hackerNewsHitsPerPage(const std::string& depth) {
  return depth == "deep" ? 60 : depth == "quick" ? 15 : 30;
}

std::string redditBase() {
  return baseURLFromEnv("TIDEWIRE_REDDIT_BASE", kRedditDefaultBase);
}

/// "YYYY-MM-DD" of Unix seconds above 0; null otherwise.
Value dateOfUnixSeconds(const Value& seconds) {
  int64_t whole = wholeNumber(seconds);
  // A missing, zero or negative timestamp gives a null date rather than the epoch.
  if (whole <= 0) return Value();
  return formatDate(fromUnix(whole));
}

Value firstNonEmptyText(const Value& record, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    std::string text = stringValue(record.get(key));
    if (!text.empty()) return text;
  }
  // An empty string rather than null, so the excerpt of a mapped item is always a string.
  return "";
}

/// A Reddit record of a post within the date range, or null.
Value redditRecord(const Value& post, const std::string& base, const std::string& from,
                   const std::string& to) {
  std::string permalink = stringValue(post.get("permalink"));
  if (permalink.empty() || !contains(permalink, "/comments/")) return Value();
  Value date = dateOfUnixSeconds(post.get("created_utc"));
  // The range check applies only to a string date, so a post without a usable timestamp is kept.
  // Comparing "YYYY-MM-DD" texts as strings gives their date order.
  if (date.isString() && (date.str() < from || date.str() > to)) return Value();

  std::string author = stringValue(post.get("author"));
  Value engagement{Object{}};
  engagement["score"] = wholeNumber(post.get("score"));
  engagement["num_comments"] = wholeNumber(post.get("num_comments"));
  // Copied unchanged, so it stays null when the post has no ratio.
  engagement["upvote_ratio"] = post.get("upvote_ratio");

  Value record{Object{}};
  record["title"] = stringValue(post.get("title"));
  record["url"] = base + permalink;
  record["author"] = author.empty() ? "[deleted]" : author;
  record["subreddit"] = stringValue(post.get("subreddit"));
  record["selftext"] = firstBytes(stringValue(post.get("selftext")), kSelfTextBytes);
  record["date"] = std::move(date);
  record["engagement"] = std::move(engagement);
  return record;
}

int64_t redditScore(const Value& record) {
  return wholeNumber(record.get("engagement").get("score"));
}

bool isASCIIWordByte(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

/// Whether word occurs in text between two ASCII word boundaries (the
/// literal pattern \bword\b).
bool containsWholeWord(std::string_view text, std::string_view word) {
  auto boundary = [&](size_t at) {
    bool before = at > 0 && isASCIIWordByte(text[at - 1]);
    bool after = at < text.size() && isASCIIWordByte(text[at]);
    // A boundary is a position where exactly one side is an ASCII word byte. For "go" in "go-lang"
    // both ends qualify, but in "google" the end does not, because 'o' follows. Bytes of non-ASCII
    // letters count as non-word, so they also form boundaries.
    return before != after;
  };
  // The search resumes at at + 1, so an occurrence that fails the boundary test does not hide a
  // later or overlapping one.
  for (size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
    if (boundary(at) && boundary(at + word.size())) return true;
  }
  return false;
}

const re2::RE2& showPrefix() {
  // Case-insensitive and compiled once. It matches only at the title's start, and it also takes
  // the colon and the white space around it.
  static const re2::RE2 pattern(R"((?i)^(Tell HN|Show HN|Ask HN|Launch HN)\s*:\s*)");
  return pattern;
}

Value hackerNewsRecord(const Value& hit, std::string title) {
  Value engagement{Object{}};
  engagement["points"] = wholeNumber(hit.get("points"));
  // The API's num_comments is stored under the key "comments".
  engagement["comments"] = wholeNumber(hit.get("num_comments"));
  Value record{Object{}};
  record["title"] = std::move(title);
  record["url"] = stringValue(hit.get("url"));
  record["author"] = stringValue(hit.get("author"));
  record["date"] = dateOfUnixSeconds(hit.get("created_at_i"));
  record["engagement"] = std::move(engagement);
  return record;
}

}  // namespace

std::vector<Value> searchRedditPublic(const std::string& query, const std::string& from,
                                      const std::string& to, const std::string& depth) {
  std::string base = redditBase();
  std::string url = base + "/search.json?q=" + queryEscape(query) +
                    "&sort=relevance&t=month&limit=" + std::to_string(redditLimit(depth)) +
                    "&raw_json=1";
  // The request has no body and a 15 second timeout.
  auto listing = httpJSON("GET", url, {{"User-Agent", kRedditUserAgent}}, std::nullopt,
                          std::chrono::seconds(15));
  // Any failure gives an empty list and drops the error, so collectReddit never reports one.
  if (!listing) return {};
  return parseRedditListing(*listing, base, from, to);
}

std::vector<Value> parseRedditListing(const Value& listing, const std::string& base,
                                      const std::string& from, const std::string& to) {
  std::vector<Value> records;
  for (const Value& child : objectsIn(listing.get("data").get("children"))) {
    const Value& kind = child.get("kind");
    if (!kind.isString() || kind.str() != "t3") continue;
    Value record = redditRecord(child.get("data"), base, from, to);
    if (!record.isNull()) records.push_back(std::move(record));
  }
  // stable_sort with a descending comparison: equal scores keep their listing order.
  std::stable_sort(records.begin(), records.end(),
                   [](const Value& a, const Value& b) { return redditScore(a) > redditScore(b); });
  return records;
}

std::string flattenQueryForAlgolia(const std::string& query) {
  std::vector<std::string> words;
  std::string word;
  for (char c : query) {
    // Commas, hyphens and ASCII white space all separate words, and runs of them collapse.
    // "foo-bar, baz" becomes "foo bar baz".
    if (c == ',' || c == '-' || isASCIISpace(c)) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return join(words, " ");
}

HackerNewsResponse searchHackerNews(const std::string& query, const std::string& from,
                                    const std::string& to, const std::string& depth) {
  std::string flattened = flattenQueryForAlgolia(query);
  std::vector<std::string> words = split(flattened, " ");
  QueryValues params;
  params.set("query", flattened);
  params.set("tags", "story");
  // An unparsable date becomes 0. The upper filter adds one day, so stories from the whole "to"
  // day pass, and "points>2" drops stories with two points or fewer.
  params.set("numericFilters",
             fmt::format("created_at_i>{},created_at_i<{},points>2", dateToUnix(from).value_or(0),
                         dateToUnix(to).value_or(0) + kSecondsPerDay));
  params.set("hitsPerPage", std::to_string(hackerNewsHitsPerPage(depth)));
  // Every word after the first is sent as optional, so a hit needs only the first word. Titles are
  // filtered locally afterwards.
  if (words.size() > 1) {
    params.set("optionalWords",
               join(std::vector<std::string>(words.begin() + 1, words.end()), " "));
  }
  std::string url = baseURLFromEnv("TIDEWIRE_HN_API_BASE", kHackerNewsDefaultAPIBase) +
                    "/api/v1/search?" + params.encode();
  auto response = httpJSON("GET", url, {}, std::nullopt, std::chrono::seconds(30));
  if (!response) {
    Value empty{Object{}};
    empty["hits"] = Value::emptyArray();
    // The response is still an object with an empty "hits" array, and the error text tells the
    // caller that it failed.
    return {std::move(empty), response.error().message};
  }
  return {std::move(*response), ""};
}

std::vector<Value> parseHackerNewsResponse(const Value& response, const std::string& query) {
  std::vector<Value> records;
  for (const Value& hit : objectsIn(response.get("hits"))) {
    std::string title = stringValue(hit.get("title"));
    // An empty query keeps every hit without testing its title.
    if (!query.empty() && !titleMatchesQuery(title, query)) continue;
    records.push_back(hackerNewsRecord(hit, std::move(title)));
  }
  return records;
}

bool titleMatchesQuery(const std::string& title, const std::string& query) {
  re2::StringPiece rest(title);
  // Consume removes the prefix only when it matches; otherwise rest still holds the whole title.
  re2::RE2::Consume(&rest, showPrefix());
  std::string lowered = toLower(std::string_view(rest.data(), rest.size()));
  std::string flattened = flattenQueryForAlgolia(toLower(query));
  // A query made only of separators, such as "-,-", flattens to empty but is not blank after trim,
  // so it matches nothing.
  if (flattened.empty()) return trim(query).empty();
  for (const std::string& word : split(flattened, " ")) {
    if (containsWholeWord(lowered, word)) return true;
  }
  return trim(query).empty();
}

Value mapReddit(const Value& record) {
  const Value& comments = record.get("top_comments");
  Value metadata{Object{}};
  // A missing or non-array top_comments becomes an empty array.
  metadata["top_comments"] = comments.isArray() ? comments : Value::emptyArray();
  Value item{Object{}};
  item["source"] = "reddit";
  item["title"] = record.get("title");
  item["url"] = record.get("url");
  item["author"] = record.get("author");
  item["container"] = record.get("subreddit");
  item["published_at"] = record.get("date");
  // The first non-empty text of selftext, body or snippet, or "" when all three are empty.
  item["excerpt"] = firstNonEmptyText(record, {"selftext", "body", "snippet"});
  item["engagement"] = objectOrEmpty(record.get("engagement"));
  item["metadata"] = std::move(metadata);
  return item;
}

Value mapHackerNews(const Value& record) {
  Value item{Object{}};
  item["source"] = "hackernews";
  item["title"] = record.get("title");
  item["url"] = record.get("url");
  item["author"] = record.get("author");
  // Every Hacker News item gets the same container: the site's host name.
  item["container"] = kHackerNewsHost;
  item["published_at"] = record.get("date");
  item["excerpt"] = firstNonEmptyText(record, {"text", "snippet"});
  item["engagement"] = objectOrEmpty(record.get("engagement"));
  item["metadata"] = Value(Object{});
  return item;
}

SourceItems collectReddit(const std::string& query, const std::string& from, const std::string& to,
                          const std::string& depth) {
  SourceItems found;
  for (const Value& record : searchRedditPublic(query, from, to, depth)) {
    found.items.push_back(mapReddit(record));
  }
  return found;
}

SourceItems collectHackerNews(const std::string& query, const std::string& from,
                              const std::string& to, const std::string& depth) {
  HackerNewsResponse searched = searchHackerNews(query, from, to, depth);
  // A failed search returns its error with no items, and parsing is skipped.
  if (!searched.error.empty()) return {{}, std::move(searched.error)};
  SourceItems found;
  // The original query is passed in, so the whole-word title filter applies to every hit.
  for (const Value& record : parseHackerNewsResponse(searched.response, query)) {
    found.items.push_back(mapHackerNews(record));
  }
  return found;
}

}  // namespace tidewire
