/*
 * Tests the readers that pull fields out of a signal object. signalStorySizeBandValue turns a
 * stored band or score into a band name, and storySizeBandOrder ranks the five known bands.
 * signalDecayBucket reads the detector feature, and summarySignal projects a signal into a compact
 * record. normalizedURLKey builds a comparison key under which equivalent spellings of a URL
 * match. The last test generates URLs from a seeded generator to check that the plain-URL path and
 * the full parse produce the same key.
 */
#include "pipeline/signal_readers.hpp"

#include <gtest/gtest.h>

#include <iterator>
#include <random>

#include "pipeline/pipeline_test_util.hpp"

namespace tidewire {
namespace {

using testing::parsed;

// A stored band is trimmed and lowercased and wins over any score, and a band outside the five is
// kept as is. Scores from 0 to 1 split at 0.22, 0.45 and 0.7, so 0.2199 is low and 0.22 is
// moderate. Scores above 1 are read on a 0 to 100 scale. Numeric strings are parsed, and negatives
// or other shapes give "unknown".
TEST(SignalStorySizeBandValue, ReadsStoredBandOrScore) {
  struct Case {
    const char* signal;
    const char* band;
  } cases[] = {
      {R"({"mechanical_scores": {"story_size": 0.5}})", "high"},
      {R"({"mechanical_scores": {"story_size": 0.1}})", "low"},
      {R"({"mechanical_scores": {"story_size": 50}})", "high"},  // a 0 to 100 score
      {R"({"mechanical_scores": {"story_size": 1}})", "major"},  // 1 is the top, not 1%
      {R"({"mechanical_scores": {"story_size": 0.22}})", "moderate"},
      {R"({"mechanical_scores": {"story_size": 0.2199}})", "low"},
      {R"({"mechanical_scores": {"story_size": 0.45}})", "high"},
      {R"({"mechanical_scores": {"story_size": 0.7}})", "major"},
      {R"({"mechanical_scores": {"story_size": "0.3"}})", "moderate"},
      {R"({"story_size": {"score": 62}})", "high"},
      {R"({"story_size": {"score": null}})", "unknown"},
      {R"({"story_size": {"band": "HIGH", "score": 5}})", "high"},
      {R"({"story_size": {"band": " Major "}})", "major"},
      {R"({"story_size": {"band": "enormous"}})", "enormous"},
      {R"({"story_size": "big"})", "unknown"},
      {R"({"mechanical_scores": {"story_size": -3}})", "unknown"},
      {R"({})", "unknown"},
      {R"([1, 2])", "unknown"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(signalStorySizeBandValue(parsed(c.signal)), c.band) << c.signal;
  }
}

TEST(StorySizeBandOrder, OrdersTheFiveBandsAndZeroesOthers) {
  EXPECT_EQ(storySizeBandOrder("unknown"), 0);
  EXPECT_EQ(storySizeBandOrder("low"), 1);
  EXPECT_EQ(storySizeBandOrder("moderate"), 2);
  EXPECT_EQ(storySizeBandOrder("high"), 3);
  EXPECT_EQ(storySizeBandOrder("major"), 4);
  // Matching is exact-case, so "High" ranks 0 just as an unknown name does.
  EXPECT_EQ(storySizeBandOrder("High"), 0);
  EXPECT_EQ(storySizeBandOrder("enormous"), 0);
  EXPECT_TRUE(isStorySizeBand("unknown"));
  EXPECT_FALSE(isStorySizeBand("bogus"));
}

TEST(SignalDecayBucket, LowerCasesTheFeature) {
  // Only features.decay_bucket is read, trimmed and lowercased; a top-level decay_bucket is
  // ignored here, and a missing or non-object features gives "".
  EXPECT_EQ(signalDecayBucket(parsed(R"({"features": {"decay_bucket": " Week "}})")), "week");
  EXPECT_EQ(signalDecayBucket(parsed(R"({"features": {}})")), "");
  EXPECT_EQ(signalDecayBucket(parsed(R"({"features": "4hr"})")), "");
  EXPECT_EQ(signalDecayBucket(parsed(R"({"decay_bucket": "4hr"})")), "");
}

// Evidence URLs skip non-objects, entries without a url and empty urls, trim surrounding spaces
// and stop at five. Of the ten entries here, the first five usable ones are kept.
TEST(SummarySignal, KeepsFiveEvidenceURLsAndDefaultsShapes) {
  Value signal = parsed(R"({
    "id": "abc", "title": "Initech recall", "sources": ["news_search", "x"],
    "routing": {"lane": "x_posts", "queue_priority": 48},
    "features": {"decay_bucket": "4hr"},
    "evidence": [
      {"url": "https://a.example/1"}, {"url": ""}, "not an object", {"title": "no url"},
      {"url": "https://a.example/2"}, {"url": "https://a.example/3"},
      {"url": "https://a.example/4"}, {"url": " https://a.example/5 "},
      {"url": "https://a.example/6"}, {"url": "https://a.example/7"}
    ]
  })");
  Value expected = parsed(R"({
    "signal_id": "abc", "signal_title": "Initech recall", "sources": ["news_search", "x"],
    "routing": {"lane": "x_posts", "queue_priority": 48},
    "evidence_urls": ["https://a.example/1", "https://a.example/2", "https://a.example/3",
                      "https://a.example/4", "https://a.example/5"]
  })");
  EXPECT_EQ(toJSON(summarySignal(signal)), toJSON(expected));

  // The numeric id is kept as a number and the missing title becomes null. A non-list sources
  // becomes [] and a non-object routing becomes {}. With no usable URL, evidence_urls is null
  // rather than [].
  Value bare =
      parsed(R"({"id": 7, "routing": "x_posts", "sources": "x", "evidence": [{"url": ""}]})");
  EXPECT_EQ(toJSON(summarySignal(bare)),
            toJSON(parsed(R"({"signal_id": 7, "signal_title": null, "sources": [],
                              "routing": {}, "evidence_urls": null})")));
}

// The scheme and host are lowercased, whitespace is trimmed and trailing or doubled slashes are
// collapsed. Query parameters are sorted, the fragment is dropped, and utm_* parameters in any
// case, fbclid, gclid, mc_cid and mc_eid are removed.
TEST(NormalizedURLKey, EquivalentSpellingsShareAKey) {
  const char* base = "https://example.com/news/story?a=1&b=2";
  const char* same[] = {
      "https://example.com/news/story?a=1&b=2",
      "HTTPS://Example.COM/news/story?a=1&b=2",
      "https://example.com/news/story/?a=1&b=2",
      "https://example.com/news/story//?b=2&a=1",
      "https://example.com/news/story?b=2&a=1#comments",
      "  https://example.com/news/story?a=1&utm_source=x&b=2&utm_medium=social  ",
      "https://example.com/news/story?a=1&b=2&UTM_Campaign=spring&fbclid=abc",
      "https://example.com/news/story?gclid=1&a=1&mc_cid=2&b=2&mc_eid=3",
  };
  std::string key = normalizedURLKey(base);
  EXPECT_EQ(key, "https://example.com/news/story?a=1&b=2");
  for (const char* url : same) EXPECT_EQ(normalizedURLKey(url), key) << url;

  // Path case, a different scheme, a parameter value, any other parameter and an explicit port
  // each change the key.
  const char* different[] = {
      "https://example.com/News/story?a=1&b=2",  // path case matters
      "http://example.com/news/story?a=1&b=2",
      "https://example.com/news/story?a=1&b=3",
      "https://example.com/news/story?a=1&b=2&ref=homepage",
      "https://example.com:8443/news/story?a=1&b=2",
  };
  for (const char* url : different) EXPECT_NE(normalizedURLKey(url), key) << url;
}

TEST(NormalizedURLKey, RebuildsExactKeys) {
  struct Case {
    const char* url;
    const char* key;
  } cases[] = {
      {"https://Example.com", "https://example.com/"},
      {"https://example.com/", "https://example.com/"},
      {"https://example.com/a%20b/", "https://example.com/a%20b"},
      {"https://example.com/x?tag=b&tag=a", "https://example.com/x?tag=b&tag=a"},
      {"https://example.com/x?q=caf%C3%A9+bar", "https://example.com/x?q=caf%C3%A9+bar"},
      {"https://example.com/x?utm_source=feed", "https://example.com/x"},
      {"https://User@Example.com/x", "https://User@example.com/x"},
      {"Not A URL//", "not a url"},
      {"example.com/Path/", "example.com/path"},
      {"mailto:Press@Example.com", "mailto:press@example.com"},
      {"http://[::1", "http://[::1"},
      {"", ""},
      {"   ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalizedURLKey(c.url), c.key) << c.url;
}

// Plain URLs take a shortcut; a fragment never changes a key but sends the
// URL through the full parse, so the two must agree on every plain shape.
TEST(NormalizedURLKey, PlainURLsKeyAsTheFullParseDoes) {
  // Mixed-case schemes, hosts with a port or an empty port, and path pieces that include "//",
  // percent escapes and reserved characters.
  const std::string schemes[] = {"https", "HTTP", "ftp"};
  const std::string hosts[] = {"example.com", "News.Example.ORG", "a-b.c", "host:8080", "host:"};
  const std::string pieces[] = {"/", "a",  "B",   "9", "-", "_", ".",
                                "~", "//", "%41", ":", "@", "+", ","};
  // The fixed seed makes every run generate the same 2000 URLs, so a failure reproduces.
  std::mt19937 random(7);
  for (int round = 0; round < 2000; ++round) {
    std::string path;
    for (int k = static_cast<int>(random() % 8); k > 0; --k)
      path += pieces[random() % std::size(pieces)];
    std::string url = schemes[random() % std::size(schemes)] + "://" +
                      hosts[random() % std::size(hosts)] + (path.empty() ? "" : "/" + path);
    // Appending "#part" forces the full parse, whose key must equal the plain one.
    EXPECT_EQ(normalizedURLKey(url), normalizedURLKey(url + "#part")) << url;
  }
}

}  // namespace
}  // namespace tidewire
