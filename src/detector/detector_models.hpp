// Evidence items and signal clusters: the item record every source adapter's
// loose item object becomes, the texts that filters, clustering and scoring
// derive from items and clusters, and the public JSON form of an item.
#pragma once

#include <string>
#include <vector>

#include "base/json/json.hpp"

namespace tidewire {

/// One piece of evidence returned by a source (article, feed entry, post,
/// trend, thread). A plain value type: cheap to move, safe to copy.
struct evidenceItem {
  std::string Source;                  // "news_search", "x", ...; "unknown" when not named
  std::string Title;                   // never blank when Excerpt is not blank
  std::string URL;                     // may be empty
  std::string Excerpt;                 // may be empty
  std::string Author;                  // may be empty
  std::string Container;               // publication, feed, subreddit; may be empty
  std::string PublishedAt;             // as the source gave it; may be unparsable
  Value Engagement = Value(Object{});  // always an object
  Value Metadata = Value(Object{});    // always an object

  /// Title, excerpt, author, container and social metadata text, blanks
  /// dropped, joined with single spaces.
  std::string text() const;
  /// Like text() but with title, excerpt and social metadata text only.
  std::string clusterText() const;
  /// The public JSON object shown inside signal records (excerpt cut to its
  /// first 500 bytes, empty author/container/published_at as null, metadata
  /// only when non-empty).
  Value publicDict() const;
};

/// Builds an item from a loose item object; never fails. The engagement and
/// metadata objects are copied (other kinds give empty objects).
evidenceItem evidenceFromMap(const Value& item);

/// The X News category, keywords and contexts of a metadata object as one
/// text (object values in key order, numbers as text); "" when empty.
std::string socialMetadataText(const Value& metadata);
/// Appends the non-blank texts found in value (recursively) to parts.
void appendMetadataText(std::vector<std::string>& parts, const Value& value);

/// Items judged to be about the same story, in the order they joined.
/// Never empty once built by clustering.
struct signalCluster {
  std::vector<evidenceItem> Evidence;

  /// Every item's text() joined with single spaces (empty texts included).
  std::string text() const;
  /// Every item's clusterText() joined with single spaces.
  std::string clusterText() const;
  /// Distinct Source values in ascending byte order.
  std::vector<std::string> sources() const;
  /// The first non-empty news_search title, else the first item's title.
  std::string title() const;
  /// Every non-empty URL in item order, duplicates kept.
  std::vector<std::string> urls() const;
};

/// The stringValue of the first value whose stringValue is not empty; "".
std::string firstStringOf(const std::vector<Value>& values);

/// firstStringOf for any number of loose values:
/// `firstString(obj.get("company"), obj.get("client"))`.
template <typename... Values>
std::string firstString(const Values&... values) {
  std::string out;
  ((out.empty() ? static_cast<void>(out = stringValue(values)) : static_cast<void>(0)), ...);
  return out;
}

/// A shallow copy of an object; a new empty object for any other value.
Value dictValue(const Value& value);

}  // namespace tidewire
