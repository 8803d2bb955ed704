// The "major_feed" source: RSS and Atom feeds read from a URL or a local file
// and turned into plain entries (FeedEntry) or item objects. One streaming walker reads both formats
// (items and entries alike) in a single pass over the XML tokens, without a
// document tree, and stops reading as soon as the entry limit is reached.
// Titles and excerpts are cleaned of HTML by html_text (whose cleanText and
// unescapeHTML this header passes on to its users).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/result.hpp"
#include "base/json/json.hpp"
#include "sources/html_text.hpp"
#include "sources/http.hpp"

namespace tidewire {

/// Element nesting deeper than this fails the document: real feeds nest a
/// handful of levels, and expat keeps every open element in memory.
inline constexpr size_t kMaxFeedDepth = 1024;

/// Fields of one feed entry: lower-cased element name -> collected text.
using FeedFields = std::map<std::string, std::string>;

/// The "Accept" header sent when downloading a feed.
inline constexpr const char* kFeedAccept =
    "application/rss+xml, application/atom+xml, text/xml, */*";

/// One kept entry of a feed, its texts already cleaned: the fields of its
/// item object (feedEntryDict) without the object.
struct FeedEntry {
  std::string title;        // never empty: the excerpt's start when untitled
  std::string url;          // may be empty
  std::string excerpt;      // may be empty
  std::string container;    // the entry's source, else the feed title
  std::string publishedAt;  // RFC 3339; empty when absent or unreadable
  std::string feedTitle;    // the feed's own title, else the feed argument
  std::string feedURL;      // the feed argument
  int position = 0;         // 1-based among kept entries
};

/// The entries of one feed and an error text (empty on success).
struct FeedEntries {
  std::vector<FeedEntry> entries;
  std::string error;
};

/// The item object of an entry (source "major_feed", metadata with the
/// feed's position, title and URL).
Value feedEntryDict(const FeedEntry& entry);

/// Like collectFeed, as plain entries.
FeedEntries collectFeedEntries(const std::string& feed, int limit);

/// Like parseFeed, as plain entries.
Result<std::vector<FeedEntry>> parseFeedEntries(std::string_view document,
                                                const std::string& feed, int limit);

/// Reads one feed (an http/https URL, else a local path expanded with
/// expandPath) and returns at most `limit` item objects. A failure yields no
/// items and an error text "<kind>: <message>" where the kind names the
/// failing layer ("url error", "transport error", "error" for HTTP status
/// failures, "path error", "xml syntax error").
SourceItems collectFeed(const std::string& feed, int limit);

/// Walks a feed document and returns the item objects of its entries, at
/// most `limit` of them (no limit when limit <= 0); reading stops once the
/// limit is reached, so later damage in the document goes unnoticed.
/// Malformed XML, undefined entities, entity declarations, encodings other
/// than UTF-8 and nesting deeper than kMaxFeedDepth are errors
/// ("line L, column C: <reason>").
Result<std::vector<Value>> parseFeed(std::string_view document, const std::string& feed, int limit);

/// The item object of one entry, or nothing when it has neither a title nor
/// an excerpt. `position` is the 1-based position among kept entries.
std::optional<Value> feedItemDict(const FeedFields& fields, const std::string& feedTitle,
                                  const std::string& feed, int position);

}  // namespace tidewire
