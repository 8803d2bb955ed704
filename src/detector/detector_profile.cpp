/*
 * Builds monitor profiles from loose JSON objects by trying each field's alias keys in a fixed
 * order, and falls back to the default X News and X Trends objects whenever those settings are not
 * objects. profileFromFile reads the file and passes a top-level object to profileFromMap. The
 * member functions turn the filled fields into search queries, a single match text and the public
 * JSON form.
 */
#include "detector/detector_profile.hpp"

#include <initializer_list>
#include <string_view>
#include <utility>

#include "base/text/strings.hpp"
#include "detector/detector_models.hpp"

namespace tidewire {
namespace {

// The value of the first key present with a non-null value, read as a list
// of texts. A present but empty value still wins over later keys.
std::vector<std::string> listField(const Value& object,
                                   std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    const Value* value = object.find(key);
    // A null value counts as absent, so {"topics": null, "beats": ["a"]} gives ["a"].
    if (value != nullptr && !value->isNull()) return stringListValue(*value);
  }
  return {};
}

Value objectOr(const Value& value, Value fallback) {
  // Only an object is accepted; an array, a string or a missing key gives the fallback, which
  // keeps XNews and XTrends objects as the header requires.
  return value.isObject() ? dictValue(value) : std::move(fallback);
}

void appendAll(std::vector<std::string>& out, const std::vector<std::string>& items) {
  out.insert(out.end(), items.begin(), items.end());
}

}  // namespace

Value defaultXNews() {
  Value out = Value(Object{});
  out["enabled"] = true;
  return out;
}

Value defaultXTrends() {
  Value out = Value(Object{});
  out["mode"] = "none";
  out["woeids"] = Value(Array{});
  out["locations"] = Value(Array{});
  return out;
}

monitorProfile defaultProfile() {
  return monitorProfile{};
}

monitorProfile profileFromMap(const Value& object) {
  monitorProfile profile;
  if (!object.isObject()) return profile;
  profile.Company = firstString(object.get("company"), object.get("client"));
  profile.Description = stringValue(object.get("description"));
  profile.Topics = listField(object, {"topics", "beats"});
  profile.Competitors = listField(object, {"competitors"});
  profile.SearchTerms = listField(object, {"search_terms", "queries"});
  profile.FeedURLs = listField(object, {"feed_urls", "feeds", "rss_feeds"});
  profile.XNews = objectOr(object.get("x_news"), defaultXNews());
  profile.XTrends = objectOr(object.get("x_trends"), defaultXTrends());
  profile.Spokespeople = listField(object, {"spokespeople", "experts"});
  profile.Standing = listField(object, {"standing", "expertise"});
  profile.Exclusions = listField(object, {"exclusions", "do_not_tidewire"});
  return profile;
}

Result<monitorProfile> profileFromFile(const std::string& path) {
  auto decoded = readJSONAny(path);  // decoding errors name the file
  if (!decoded) return fail(decoded.error());
  if (decoded->isNull()) return defaultProfile();
  if (!decoded->isObject()) return fail("{} must contain a JSON object", path);
  return profileFromMap(*decoded);
}

std::string competitorQuery(std::string_view name) {
  std::string trimmed = trim(name);
  // A name that starts with a quote is taken as already quoted, and a single word needs no quotes:
  // "Acme" stays Acme. A name with a space is wrapped and its inner quotes escaped, so Big "Co"
  // Ltd becomes "Big \"Co\" Ltd".
  if (trimmed.empty() || trimmed.front() == '"' || trimmed.find(' ') == std::string::npos) {
    return trimmed;
  }
  std::string quoted = "\"";
  for (char c : trimmed) {
    if (c == '"') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::vector<std::string> monitorProfile::queryTerms() const {
  // Search terms replace topics and competitors entirely; they are not merged with them.
  if (!SearchTerms.empty()) return dedupeStrings(SearchTerms);
  std::vector<std::string> terms = Topics;
  for (const std::string& competitor : Competitors) terms.push_back(competitorQuery(competitor));
  return dedupeStrings(terms);
}

std::string monitorProfile::matchText() const {
  std::vector<std::string> parts{Company, Description};
  // Search terms and exclusions are left out of the match text. An empty Company or Description
  // still adds a separator, and trim removes that only at the ends.
  for (const auto* list : {&Topics, &Competitors, &FeedURLs, &Spokespeople, &Standing}) {
    appendAll(parts, *list);
  }
  return trim(join(parts, " "));
}

Value monitorProfile::publicDict() const {
  Value out = Value(Object{});
  // An empty company is written as null, and reading the dict back gives "" again, which keeps the
  // round trip equal.
  out["company"] = Company.empty() ? Value() : Value(Company);
  out["topics"] = Value(Topics);
  out["competitors"] = Value(Competitors);
  out["search_terms"] = Value(SearchTerms);
  out["feed_urls"] = Value(FeedURLs);
  out["spokespeople"] = Value(Spokespeople);
  out["standing"] = Value(Standing);
  out["exclusions"] = Value(Exclusions);
  out["x_news"] = XNews;
  out["x_trends"] = XTrends;
  return out;
}

}  // namespace tidewire
