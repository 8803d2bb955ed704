/*
 * Turns loose source item objects into evidenceItem records, and derives from items and clusters
 * the texts that other stages match on, plus the trimmed public JSON form of an item.
 * evidenceFromMap normalizes one item. text() and clusterText() join its fields with the words
 * found under the X News metadata keys, which socialMetadataText collects by walking values
 * recursively through appendMetadataText. The signalCluster methods fold these per-item results
 * over Evidence in order.
 */
#include "detector/detector_models.hpp"

#include <algorithm>
#include <set>
#include <string_view>
#include <utility>

#include "base/text/strings.hpp"
#include "detector/record_layout.hpp"

namespace tidewire {
namespace {

// A byte count, not characters: a 700-byte excerpt is published as its first 500 bytes.
constexpr size_t kPublicExcerptBytes = 500;

// Metadata keys whose values describe an X News story in words.
constexpr std::string_view kSocialMetadataKeys[] = {"x_news_category", "x_news_keywords",
                                                    "x_news_contexts"};

// Joins the parts that are not blank, each kept as it is.
std::string joinNonBlank(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view part : parts) {
    // Whitespace-only parts are skipped but kept parts are not trimmed, so (" a", "", "b") gives "
    // a b".
    if (trim(part).empty()) continue;
    if (!out.empty()) out += ' ';
    out += part;
  }
  return out;
}

// Lets an absent author, container or publication time appear as JSON null instead of an empty
// string.
Value nullIfEmpty(const std::string& text) {
  return text.empty() ? Value() : Value(text);
}

template <typename TextOf>
std::string joinItemTexts(const std::vector<evidenceItem>& items, TextOf textOf) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    // A space goes between every pair of items even when a text is empty, so two empty texts still
    // yield one space.
    if (i > 0) out += ' ';
    out += textOf(items[i]);
  }
  return out;
}

}  // namespace

evidenceItem evidenceFromMap(const Value& item) {
  evidenceItem ev;
  ev.Source = stringValue(item.get("source"));
  // An unnamed source is recorded as "unknown", so Source is never empty after this.
  if (ev.Source.empty()) ev.Source = "unknown";
  ev.Title = stringValue(item.get("title"));
  // The title falls back to the excerpt before trimming; only title, URL and excerpt are trimmed,
  // while author, container and published_at are kept as given.
  if (ev.Title.empty()) ev.Title = stringValue(item.get("excerpt"));
  ev.Title = trim(ev.Title);
  ev.URL = trim(stringValue(item.get("url")));
  ev.Excerpt = trim(stringValue(item.get("excerpt")));
  ev.Author = stringValue(item.get("author"));
  ev.Container = stringValue(item.get("container"));
  ev.PublishedAt = stringValue(item.get("published_at"));
  ev.Engagement = dictValue(item.get("engagement"));
  ev.Metadata = dictValue(item.get("metadata"));
  return ev;
}

std::string evidenceItem::text() const {
  return joinNonBlank({Title, Excerpt, Author, Container, socialMetadataText(Metadata)});
}

std::string evidenceItem::clusterText() const {
  return joinNonBlank({Title, Excerpt, socialMetadataText(Metadata)});
}

Value evidenceItem::publicDict() const {
  static const RecordLayout layout = {"author",  "container", "engagement",
                                      "excerpt", "metadata",  "published_at",
                                      "source",  "title",     "url"};
  // Metadata is published only when it is a non-empty object; otherwise its key is erased after
  // the other fields are written.
  const bool hasMetadata = Metadata.isObject() && !Metadata.object().empty();
  Value out = layout.make();
  RecordWriter w(out);
  w["author"] = nullIfEmpty(Author);
  w["container"] = nullIfEmpty(Container);
  w["engagement"] = dictValue(Engagement);
  w["excerpt"] = Excerpt.substr(0, std::min(Excerpt.size(), kPublicExcerptBytes));
  if (hasMetadata) w["metadata"] = Metadata;
  w["published_at"] = nullIfEmpty(PublishedAt);
  w["source"] = Source;
  w["title"] = Title;
  w["url"] = URL;
  if (!hasMetadata) out.object().erase("metadata");
  return out;
}

std::string socialMetadataText(const Value& metadata) {
  if (!metadata.isObject() || metadata.object().empty()) return "";
  std::vector<std::string> parts;
  for (std::string_view key : kSocialMetadataKeys) appendMetadataText(parts, metadata.get(key));
  return join(parts, " ");
}

void appendMetadataText(std::vector<std::string>& parts, const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Null:
      return;
    case Value::Kind::String: {
      std::string text = trim(value.str());
      if (!text.empty()) parts.push_back(std::move(text));
      return;
    }
    case Value::Kind::Array:
      for (const Value& element : value.array()) appendMetadataText(parts, element);
      return;
    case Value::Kind::Object: {
      // Objects built in insertion order still contribute in key order.
      std::vector<const Object::Member*> members;
      for (const auto& member : value.object()) members.push_back(&member);
      // Sorting member pointers by key leaves the stored object untouched; e.g.
      // {"b":"x","a":["y"," "]} yields ["y","x"], with the blank string dropped.
      std::sort(members.begin(), members.end(),
                [](const auto* a, const auto* b) { return a->first < b->first; });
      for (const auto* member : members) appendMetadataText(parts, member->second);
      return;
    }
    default: {
      // Numbers, booleans and other scalars go through stringValue; an empty result is dropped.
      std::string text = stringValue(value);
      if (!text.empty()) parts.push_back(std::move(text));
      return;
    }
  }
}

std::string signalCluster::text() const {
  return joinItemTexts(Evidence, [](const evidenceItem& item) { return item.text(); });
}

std::string signalCluster::clusterText() const {
  return joinItemTexts(Evidence, [](const evidenceItem& item) { return item.clusterText(); });
}

std::vector<std::string> signalCluster::sources() const {
  std::set<std::string> names;
  for (const evidenceItem& item : Evidence) names.insert(item.Source);
  return {names.begin(), names.end()};
}

std::string signalCluster::title() const {
  for (const evidenceItem& item : Evidence) {
    // A news_search title wins even when it is not the first item; with no such title, the first
    // item's title is used, possibly empty.
    if (item.Source == "news_search" && !item.Title.empty()) return item.Title;
  }
  return Evidence.empty() ? std::string() : Evidence.front().Title;
}

std::vector<std::string> signalCluster::urls() const {
  std::vector<std::string> out;
  for (const evidenceItem& item : Evidence) {
    if (!item.URL.empty()) out.push_back(item.URL);
  }
  return out;
}

std::string firstStringOf(const std::vector<Value>& values) {
  for (const Value& value : values) {
    std::string text = stringValue(value);
    if (!text.empty()) return text;
  }
  return "";
}

Value dictValue(const Value& value) {
  return value.isObject() ? value : Value(Object{});
}

}  // namespace tidewire
