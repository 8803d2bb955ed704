/*
 * Tests the detector's evidence model. evidenceFromMap turns a loose JSON value into an
 * evidenceItem, and the tests then check that item's text, clusterText and publicDict views. They
 * also check the sources, title, urls and texts that signalCluster derives from its items, and the
 * firstString and dictValue helpers. Most tests are case tables reduced to one string by describe
 * or compact, then compared with an expected line, with the case name streamed into any failure.
 * The item helper sets only source, title and url, so cluster tests control exactly what each item
 * contributes.
 */
#include "detector/detector_models.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

#include <string>
#include <vector>

namespace tidewire {
namespace {

using testing::compact;
using testing::json;

// The item fields as one comparable line.
std::string describe(const evidenceItem& item) {
  // Joins the nine fields with '|' in a fixed order, so each empty string field shows as adjacent
  // bars. The two JSON objects go through compact, so empty ones print as {}. Example: an empty
  // input reads unknown, six empty fields, then {}|{}.
  return item.Source + "|" + item.Title + "|" + item.URL + "|" + item.Excerpt + "|" + item.Author +
         "|" + item.Container + "|" + item.PublishedAt + "|" + compact(item.Engagement) + "|" +
         compact(item.Metadata);
}

// Every field other than source, title and url keeps its default, so an item built here adds no
// author, container, excerpt or metadata to a cluster's text.
evidenceItem item(std::string source, std::string title, std::string url = "") {
  evidenceItem ev;
  ev.Source = std::move(source);
  ev.Title = std::move(title);
  ev.URL = std::move(url);
  return ev;
}

TEST(EvidenceFromMap, BuildsFieldsFromLooseObject) {
  struct Case {
    const char* name;
    const char* object;
    const char* expected;
  };
  // Non-object or empty input gives source unknown and empty objects, and a numeric source is
  // stringified. String fields are trimmed, and a blank title takes the trimmed excerpt.
  // Engagement or metadata of the wrong JSON type becomes {}.
  const Case cases[] = {
      {"empty object", "{}", "unknown|||||||{}|{}"},
      {"not an object", "[1,2]", "unknown|||||||{}|{}"},
      {"numeric source", R"({"source": 42})", "42|||||||{}|{}"},
      {"all fields",
       R"({"source":"x","title":" Big news ","url":" https://a.test/1 ","excerpt":" body ",
           "author":"ann","container":"Paper","published_at":"2025-06-10T08:00:00Z",
           "engagement":{"likes":3},"metadata":{"feed_position":2}})",
       "x|Big news|https://a.test/1|body|ann|Paper|2025-06-10T08:00:00Z|{\"likes\":3}|"
       "{\"feed_position\":2}"},
      {"excerpt stands in for a missing title", R"({"title":"","excerpt":"  the body  "})",
       "unknown|the body||the body||||{}|{}"},
      {"wrongly typed objects become empty", R"({"engagement":[1,2],"metadata":"text"})",
       "unknown|||||||{}|{}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe(evidenceFromMap(json(c.object))), c.expected) << c.name;
  }
}

// Changing the input after the call must leave the item unchanged, which shows the item holds its
// own copies of engagement and metadata rather than references into the source value.
TEST(EvidenceFromMap, CopiesObjectsSoLaterChangesDoNotReachTheItem) {
  Value source = json(R"({"title":"t","engagement":{"likes":1},"metadata":{"a":"b"}})");
  evidenceItem ev = evidenceFromMap(source);
  source["engagement"]["likes"] = 99;
  source["metadata"]["a"] = "changed";
  EXPECT_EQ(compact(ev.Engagement), R"({"likes":1})");
  EXPECT_EQ(compact(ev.Metadata), R"({"a":"b"})");
}

// Only the x_news category, keywords and contexts keys are read, and they are emitted in that
// order whatever their order in the input. Object values come out in sorted key order, so b before
// a yields "one two". Numbers and booleans are stringified, nested arrays and objects are walked,
// and blank strings and nulls are dropped after trimming.
TEST(SocialMetadataText, WalksCategoryKeywordsAndContexts) {
  struct Case {
    const char* metadata;
    const char* expected;
  };
  const Case cases[] = {
      {"{}", ""},
      {"null", ""},
      {R"({"other":"ignored"})", ""},
      {R"({"x_news_keywords":{"b":"two","a":"one"}})", "one two"},
      {R"({"x_news_category":3})", "3"},
      {R"({"x_news_category":true})", "true"},
      {R"({"x_news_contexts":[{"z":" last "},["inner"," "],null],"x_news_category":"Tech",
          "x_news_keywords":["ai","  "]})",
       "Tech ai last inner"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(socialMetadataText(json(c.metadata)), c.expected) << c.metadata;
  }
}

// This object is built key by key with b first, so the expected "one two" shows socialMetadataText
// sorts keys itself instead of following the order the object was filled in.
TEST(SocialMetadataText, OrdersKeysOfInsertionOrderedObjects) {
  Value keywords = Value::record();
  keywords["b"] = "two";
  keywords["a"] = "one";
  Value metadata = Value::emptyObject();
  metadata["x_news_keywords"] = keywords;
  EXPECT_EQ(socialMetadataText(metadata), "one two");
}

// text joins title, excerpt, author, container and the metadata text with single spaces, skipping
// blank parts. clusterText leaves out author and container, as the everything case shows: "T E A C
// Cat" against "T E Cat".
TEST(EvidenceItemText, JoinsNonBlankParts) {
  struct Case {
    const char* name;
    const char* object;
    const char* text;
    const char* clusterText;
  };
  const Case cases[] = {
      {"title and container", R"({"title":"Launch","container":"Paper"})", "Launch Paper",
       "Launch"},
      {"everything",
       R"({"title":"T","excerpt":"E","author":"A","container":"C",
           "metadata":{"x_news_category":"Cat"}})",
       "T E A C Cat", "T E Cat"},
      {"blank author is dropped", R"({"title":"T","author":"   "})", "T", "T"},
      {"nothing", "{}", "", ""},
  };
  for (const Case& c : cases) {
    evidenceItem ev = evidenceFromMap(json(c.object));
    EXPECT_EQ(ev.text(), c.text) << c.name;
    EXPECT_EQ(ev.clusterText(), c.clusterText) << c.name;
  }
}

// With only source and title set, publicDict writes a fixed key set. Unset author, container and
// published_at become null, excerpt and url stay empty strings, engagement is {}, and no metadata
// key appears. Once set, metadata is written, engagement keeps its string values, and a 600-byte
// excerpt is cut to its first 500.
TEST(EvidenceItemPublicDict, WritesFixedKeysWithNullsAndCut) {
  evidenceItem ev = evidenceFromMap(json(R"({"source":"news_search","title":"T"})"));
  EXPECT_EQ(compact(ev.publicDict()),
            R"({"author":null,"container":null,"engagement":{},"excerpt":"",)"
            R"("published_at":null,"source":"news_search","title":"T","url":""})");

  ev.Author = "ann";
  ev.Container = "Paper";
  ev.PublishedAt = "2025-06-10";
  ev.Metadata = json(R"({"feed_position":1})");
  ev.Engagement = json(R"({"likes":"7"})");
  ev.Excerpt = std::string(600, 'e');
  Value dict = ev.publicDict();
  EXPECT_EQ(dict.get("author").str(), "ann");
  EXPECT_EQ(dict.get("container").str(), "Paper");
  EXPECT_EQ(dict.get("published_at").str(), "2025-06-10");
  EXPECT_EQ(dict.get("excerpt").str(), std::string(500, 'e'));
  EXPECT_EQ(compact(dict.get("metadata")), R"({"feed_position":1})");
  EXPECT_EQ(compact(dict.get("engagement")), R"({"likes":"7"})");
}

// The cut is a plain byte count. 499 ASCII bytes followed by a two-byte character leave only the
// character's first byte, so the result is 500 bytes ending mid-character. An excerpt of exactly
// 500 bytes comes back unchanged.
TEST(EvidenceItemPublicDict, CutsExcerptInBytesNotCharacters) {
  evidenceItem ev;
  ev.Excerpt = std::string(499, 'a') + "\xc3\xa9" + "tail";  // "é" straddles byte 500
  std::string cut(ev.publicDict().get("excerpt").str());
  EXPECT_EQ(cut.size(), 500u);
  EXPECT_EQ(cut, std::string(499, 'a') + "\xc3");

  ev.Excerpt = std::string(500, 'b');
  EXPECT_EQ(ev.publicDict().get("excerpt").str(), ev.Excerpt);
}

// sources are unique and sorted. title prefers the news_search item's non-empty title over the
// earlier x title. urls keeps every non-empty url, duplicates included. text puts one space
// between item texts even when a text is empty, hence the double and trailing spaces.
TEST(SignalCluster, DerivesSourcesTitleUrlsAndTexts) {
  signalCluster cluster;
  cluster.Evidence = {item("x", "post about launch", "https://u.test"), item("news_search", ""),
                      item("news_search", "Headline", ""), item("x", "", "https://u.test")};
  EXPECT_EQ(cluster.sources(), (std::vector<std::string>{"news_search", "x"}));
  EXPECT_EQ(cluster.title(), "Headline");
  EXPECT_EQ(cluster.urls(), (std::vector<std::string>{"https://u.test", "https://u.test"}));
  // Items without text still contribute their separator.
  EXPECT_EQ(cluster.text(), "post about launch  Headline ");
  EXPECT_EQ(cluster.clusterText(), "post about launch  Headline ");
}

// With no news_search title to use, title takes the first item's title as is, which is empty in
// the second cluster even though another item exists.
TEST(SignalCluster, TitleFallsBackToFirstItem) {
  signalCluster cluster;
  cluster.Evidence = {item("x", "first"), item("reddit", "second")};
  EXPECT_EQ(cluster.title(), "first");
  cluster.Evidence = {item("x", ""), item("news_search", "")};
  EXPECT_EQ(cluster.title(), "");
}

// firstString returns the first argument whose string form is not blank: the blank company is
// skipped and the number 5 becomes "5". It returns empty when none qualifies. firstStringOf does
// the same over a list.
TEST(LooseHelpers, FirstStringAndDictValue) {
  Value obj = json(R"({"company":"  ","client":"Acme","n":5})");
  EXPECT_EQ(firstString(obj.get("company"), obj.get("client")), "Acme");
  EXPECT_EQ(firstString(obj.get("missing"), obj.get("n"), obj.get("client")), "5");
  EXPECT_EQ(firstString(obj.get("missing")), "");
  EXPECT_EQ(firstStringOf({Value(), Value("x")}), "x");

  // dictValue returns an object that can be changed without touching the original.
  Value copy = dictValue(obj);
  copy["client"] = "changed";
  EXPECT_EQ(obj.get("client").str(), "Acme");
  // Null, arrays, strings and numbers each turn into an empty object rather than failing.
  for (const char* other : {"null", "[1]", "\"text\"", "3"}) {
    Value made = dictValue(json(other));
    ASSERT_TRUE(made.isObject()) << other;
    EXPECT_TRUE(made.object().empty()) << other;
  }
}

}  // namespace
}  // namespace tidewire
