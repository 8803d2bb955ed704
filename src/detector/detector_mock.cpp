/*
 * Builds fixed evidence items for mock runs from only the query, the run's clock and the requested
 * source names, with no network access. makeItem fills the seven text fields that every mock item
 * shares. mockItems, mockFeedItems and mockTrendItem then add source-specific engagement numbers
 * and metadata. Search items carry only the day from formatDate, while feed and trend items carry
 * the full rfc3339Nano timestamp of now.
 */
#include "detector/detector_mock.hpp"

#include <algorithm>
#include <string_view>

#include "base/text/hashing.hpp"
#include "base/text/strings.hpp"
#include "base/time/time.hpp"

namespace tidewire {
namespace {

constexpr const char* kMockNewsHost = "https://news.example.com";
constexpr const char* kXWebHost = "x.com";

// An exact, case-sensitive match, so "X" or " x" in the list yields no item.
bool listHas(const std::vector<std::string>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

evidenceItem makeItem(std::string source, std::string title, std::string url, std::string excerpt,
                      std::string author, std::string container, std::string publishedAt) {
  evidenceItem item;
  item.Source = std::move(source);
  item.Title = std::move(title);
  item.URL = std::move(url);
  item.Excerpt = std::move(excerpt);
  item.Author = std::move(author);
  item.Container = std::move(container);
  item.PublishedAt = std::move(publishedAt);
  return item;
}

evidenceItem mockFeedItem(TimePoint now, std::string title, std::string path, std::string excerpt,
                          int position) {
  evidenceItem item = makeItem("major_feed", std::move(title), std::string(kMockNewsHost) + path,
                               std::move(excerpt), "", "Example Major Feed", rfc3339Nano(now));
  item.Metadata["feed_title"] = "Example Major Feed";
  item.Metadata["feed_url"] = "mock://major-feed";
  item.Metadata["feed_position"] = position;
  return item;
}

}  // namespace

std::vector<evidenceItem> mockItems(const std::string& query, TimePoint now,
                                    const std::vector<std::string>& sources) {
  std::vector<evidenceItem> items;
  std::string today = formatDate(now);
  if (listHas(sources, "news_search")) {
    // The URL suffix is the first eight hex characters of sha1Hex(query), so a given query always
    // maps to the same article URL across runs.
    evidenceItem news =
        makeItem("news_search", "Regulators open inquiry tied to " + query,
                 std::string(kMockNewsHost) + "/news/" + sha1Hex(query).substr(0, 8),
                 "Officials are examining claims and compliance practices around " + query + ".",
                 "", "Example News", today);
    items.push_back(std::move(news));
  }
  if (listHas(sources, "x")) {
    // Hashing query + "x" rather than query gives the post a status suffix of its own rather than
    // reusing the article's.
    evidenceItem post =
        makeItem("x", "Experts are reacting to " + query,
                 std::string("https://") + kXWebHost + "/example/status/" +
                     sha1Hex(query + "x").substr(0, 8),
                 "Thread: the " + query + " inquiry is moving faster than vendors expected.",
                 "example", kXWebHost, today);
    // Fixed engagement counts, so scoring of mock runs sees the same numbers each time.
    post.Engagement["likes"] = 120;
    post.Engagement["reposts"] = 22;
    post.Engagement["replies"] = 9;
    items.push_back(std::move(post));
  }
  return items;
}

std::vector<evidenceItem> mockFeedItems(TimePoint now) {
  return {
      mockFeedItem(now, "Salesforce launches free AI customer service agents for startups",
                   "/major/salesforce-ai-agents",
                   "A major CRM vendor is targeting startup and SMB customer-support workflows "
                   "with free AI agents.",
                   1),
      mockFeedItem(now, "Pentagon launches task force for safe deployment of AI tools",
                   "/major/pentagon-ai-task-force",
                   "The Pentagon is studying how to deploy leading AI tools across sensitive "
                   "government workflows.",
                   2),
  };
}

// The title, URL and post-count text are fixed; only the timestamp and the mode vary between
// calls, and mode is stored as given without being checked.
evidenceItem mockTrendItem(TimePoint now, const std::string& mode) {
  evidenceItem item =
      makeItem("x_trends", "Meta Cuts 8,000 Jobs to Focus on AI Future",
               std::string("https://") + kXWebHost + "/search?q=Meta%20Cuts%208000%20Jobs&f=live",
               "Personalized X trend, 8.7K posts, trending for 5 hours.", "x-trends",
               std::string(kXWebHost) + "/trends", rfc3339Nano(now));
  item.Engagement["score"] = 500;
  item.Metadata["x_signal_type"] = "trend";
  item.Metadata["x_trend_mode"] = mode;
  item.Metadata["x_trend_post_count"] = "8.7K posts";
  return item;
}

}  // namespace tidewire
