// Monitor profile: what one brand cares about (name, topics, competitors,
// search terms, feeds, X News / X Trends settings, spokespeople, standing,
// exclusions), read from a loose JSON object with its alias keys, plus the
// queries and match text a run derives from it and its public JSON form.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/core/result.hpp"
#include "base/json/json.hpp"

namespace tidewire {

/// {"enabled": true}: X News on unless the profile says otherwise.
Value defaultXNews();
/// {"locations": [], "mode": "none", "woeids": []}: X Trends off.
Value defaultXTrends();

/// A monitor profile. A default-constructed profile is the default profile:
/// empty texts and lists, the two default X objects.
struct monitorProfile {
  std::string Company;
  std::string Description;
  std::vector<std::string> Topics;
  std::vector<std::string> Competitors;
  std::vector<std::string> SearchTerms;
  std::vector<std::string> FeedURLs;
  Value XNews = defaultXNews();      // always an object
  Value XTrends = defaultXTrends();  // always an object
  std::vector<std::string> Spokespeople;
  std::vector<std::string> Standing;
  std::vector<std::string> Exclusions;

  /// The search queries the profile contributes: the deduplicated search
  /// terms when there are any, else topics then competitorQuery of each
  /// competitor, deduplicated.
  std::vector<std::string> queryTerms() const;
  /// Company, description, topics, competitors, feed URLs, spokespeople and
  /// standing joined with single spaces and trimmed ("" for an empty profile).
  std::string matchText() const;
  /// The ten-key public form ("company" null when empty; no description).
  /// profileFromMap(publicDict()) gives the same profile less its description.
  Value publicDict() const;

  friend bool operator==(const monitorProfile&, const monitorProfile&) = default;
};

/// The profile used when no profile path is given.
monitorProfile defaultProfile();

/// Builds a profile from a loose object by the alias rules; never fails.
/// A non-object value gives the default profile.
monitorProfile profileFromMap(const Value& object);

/// Reads a profile JSON file ("~/" expanded). Returns the file system's
/// error, or the decoder's error after the path; a top-level value other than
/// an object or null is a decoding error; a top-level null gives the default
/// profile.
Result<monitorProfile> profileFromFile(const std::string& path);

/// A competitor name as a search query: trimmed, and wrapped in double
/// quotes (inner quotes escaped) when it holds a space and does not already
/// begin with a double quote.
std::string competitorQuery(std::string_view name);

}  // namespace tidewire
