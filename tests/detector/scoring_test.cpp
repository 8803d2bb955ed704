/*
 * Pins the numbers of the scoring stage. For a cluster of evidence items, scoreSignal builds a
 * record with evidence, features, mechanical scores, routing and a story-size block, and the
 * helpers it uses are tested alone with hand-built inputs. Expected values are worked out from the
 * weights and thresholds the scoring applies, so any changed constant shows up as an exact
 * mismatch. Other tests check that a record built for selection carries what passesSelectionFloor
 * reads and that completeRecord turns it into the full record.
 */
#include "detector/detector_scoring.hpp"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/core/numbers.hpp"
#include "base/core/system.hpp"
#include "base/text/hashing.hpp"
#include "base/text/strings.hpp"
#include "base/time/time.hpp"
#include "detector/detector_select.hpp"

namespace tidewire {
namespace {

const TimePoint kNow = fromUnix(1777636800);  // 2026-05-01T12:00:00Z

// Only source, title, URL and publish time are set. Engagement, metadata, excerpt and container
// keep their defaults, and many expectations below depend on that.
evidenceItem item(std::string source, std::string title, std::string url = "",
                  std::string publishedAt = "") {
  evidenceItem i;
  i.Source = std::move(source);
  i.Title = std::move(title);
  i.URL = std::move(url);
  i.PublishedAt = std::move(publishedAt);
  return i;
}

signalCluster cluster(std::vector<evidenceItem> items) {
  return signalCluster{std::move(items)};
}

/// Compact JSON of a value and of an expected JSON text, for whole-record checks.
std::string compact(const Value& v) {
  return toJSONCompact(v);
}
// Reparses the expected text so comparisons ignore its layout; a parse error fails the test and
// yields an empty string.
std::string compactText(const std::string& json) {
  auto parsed = parseJSON(json);
  EXPECT_TRUE(parsed.has_value()) << json;
  return parsed ? toJSONCompact(*parsed) : "";
}

double num(const Value& record, std::string_view block, std::string_view key) {
  return record.get(block).get(key).number();
}

TEST(Sha1Hex, KnownDigests) {
  // Signal ids are built on sha1Hex, so its digests of the empty string and of abc are fixed
  // first.
  EXPECT_EQ(sha1Hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(ScoreSignal, SingleUndatedNewsItemGivesTheNeutralRecord) {
  const Value record =
      scoreSignal(cluster({item("news_search", "Acme opens lab", "https://news.example.com/a")}),
                  Value::emptyObject(), kNow, monitorProfile{}, detectorOptions{});
  // The id is the first 16 hex characters of the SHA-1 of the title and URL joined by a bar.
  const std::string id = sha1Hex("Acme opens lab|https://news.example.com/a").substr(0, 16);
  EXPECT_EQ(compact(record), compactText(R"({
    "id": ")" + id + R"(",
    "title": "Acme opens lab",
    "sources": ["news_search"],
    "evidence": [{"author": null, "container": null, "engagement": {}, "excerpt": "",
                  "published_at": null, "source": "news_search", "title": "Acme opens lab",
                  "url": "https://news.example.com/a"}],
    "features": {"decay_bucket": "unknown", "evidence_count": 1, "profile_matches": [],
                 "safety_flags": [], "seen_before": false, "seen_urls": {}, "source_count": 1},
    "mechanical_scores": {"freshness": 0.35, "major_news": 0, "momentum": 0, "novelty": 1,
                          "profile_match": 0.4, "source_agreement": 0.42, "source_quality": 0.95},
    "routing": {"demoted": false, "lane": "profile_relevance", "queue_priority": 53.9},
    "story_size": {"band": "unknown", "basis": "publication_metadata_missing",
                   "components": {"major_news": 0, "social_momentum": 0, "source_quality": 0.95},
                   "confidence": "low", "known_authority_count": 0, "known_outlet_count": 0,
                   "known_traffic_count": 0, "score": null, "top_outlets": []}
  })"));
}

TEST(ScoreSignal, AgreementAndQualityFromSources) {
  struct Case {
    std::vector<std::string> sources;
    double agreement, quality;
  };
  // Agreement depends on distinct sources, not repeats. Three give 1.0 and two give 0.88. One
  // gives 0.5 for major_feed, 0.42 for news_search and 0.25 otherwise. Quality is the mean
  // per-item weight, so a repeated source counts each time, and an unknown source weighs 0.5.
  const std::vector<Case> cases = {
      {{"news_search", "x", "reddit"}, 1.0, (0.95 + 0.7 + 0.62) / 3},
      {{"news_search", "news_search", "x"}, 0.88, (0.95 + 0.95 + 0.7) / 3},
      {{"major_feed"}, 0.5, 0.88},
      {{"news_search"}, 0.42, 0.95},
      {{"hackernews", "hackernews"}, 0.25, 0.72},
      {{"x_news"}, 0.25, 0.86},
      {{"x_trends"}, 0.25, 0.68},
      {{"mystery"}, 0.25, 0.5},
  };
  for (const Case& c : cases) {
    std::vector<evidenceItem> items;
    for (const std::string& s : c.sources) items.push_back(item(s, "same story words here"));
    const Value record = scoreSignal(cluster(items), Value::emptyObject(), kNow, monitorProfile{},
                                     detectorOptions{});
    EXPECT_EQ(num(record, "mechanical_scores", "source_agreement"), c.agreement) << c.sources[0];
    // Quality is rounded to three places; the agreement values come out exact.
    EXPECT_EQ(num(record, "mechanical_scores", "source_quality"), roundN(c.quality, 3))
        << c.sources[0];
  }
}

TEST(ScoreSignal, NoveltyAndSeenFeatures) {
  Value seen = Value::emptyObject();
  seen["https://e.com/1"] = Value::emptyObject();
  seen["https://e.com/1"]["first_seen_at"] = "2026-04-30T00:00:00Z";
  // An entry holding an empty object still counts as seen.
  seen["https://e.com/2"] = Value::emptyObject();

  struct Case {
    std::vector<std::string> urls;
    double novelty;
    bool seenBefore;
    size_t seenCount;
  };
  // Novelty is the share of items whose URL is unseen, counted per item: one unseen item of three
  // gives 1/3. A cluster whose URLs are all seen gets 0.1 rather than 0, and an item with no URL
  // gives 0.5. seen_before is set only when every item was seen, and seen_urls lists each distinct
  // seen URL once.
  const std::vector<Case> cases = {
      {{"https://e.com/1", "https://e.com/2"}, 0.1, true, 2},
      {{"https://e.com/1", "https://e.com/1", "https://e.com/3"}, roundN(1.0 / 3, 3), false, 1},
      {{"https://e.com/3"}, 1.0, false, 0},
      {{""}, 0.5, false, 0},
  };
  for (const Case& c : cases) {
    std::vector<evidenceItem> items;
    for (const std::string& u : c.urls) items.push_back(item("x", "story words", u));
    const Value record =
        scoreSignal(cluster(items), seen, kNow, monitorProfile{}, detectorOptions{});
    EXPECT_EQ(num(record, "mechanical_scores", "novelty"), c.novelty) << c.urls[0];
    EXPECT_EQ(record.get("features").get("seen_before").boolean(), c.seenBefore) << c.urls[0];
    EXPECT_EQ(record.get("features").get("seen_urls").object().size(), c.seenCount) << c.urls[0];
  }
  // seen_urls copies the stored entry for each URL as it is.
  const Value record = scoreSignal(cluster({item("x", "a b", "https://e.com/1")}), seen, kNow,
                                   monitorProfile{}, detectorOptions{});
  EXPECT_EQ(record.get("features").get("seen_urls").get("https://e.com/1"),
            seen.get("https://e.com/1"));
}

TEST(ScoreSignal, AgeFreshnessAndDecayBucket) {
  struct Case {
    std::string publishedAt;
    int64_t lookbackDays;
    std::string bucket;
    double ageHours, freshness;
  };
  // Ages are hours before kNow, rounded to two places: 3h 0m 36s gives 3.01, and a date with no
  // time is read as midnight, giving 732. Up to one hour falls in 30min, 3.01 in 4hr, 10 in 24hr,
  // 100 in week and 732 in month. With a seven-day lookback, 100 hours gives 1 - 100/168, and the
  // oldest case bottoms out at 0.05.
  const std::vector<Case> cases = {
      {"2026-05-01T11:30:00Z", 1, "30min", 0.5, 1.0},
      {"2026-05-01T11:00:00Z", 1, "30min", 1, 1.0},
      {"2026-05-01T08:59:24Z", 1, "4hr", 3.01, 1.0},
      {"2026-05-01T02:00:00Z", 1, "24hr", 10, 0.86},
      {"2026-04-27T08:00:00Z", 7, "week", 100, roundN(1 - 100.0 / 168, 3)},
      {"2026-04-01", 7, "month", 732, 0.05},
  };
  for (const Case& c : cases) {
    detectorOptions opts;
    opts.LookbackDays = c.lookbackDays;
    const Value record = scoreSignal(cluster({item("x", "words", "", c.publishedAt)}),
                                     Value::emptyObject(), kNow, monitorProfile{}, opts);
    EXPECT_EQ(record.get("features").get("decay_bucket").str(), c.bucket) << c.publishedAt;
    EXPECT_EQ(num(record, "features", "age_hours"), c.ageHours) << c.publishedAt;
    EXPECT_EQ(num(record, "mechanical_scores", "freshness"), c.freshness) << c.publishedAt;
  }
}

// Evidence shows the first eight items in cluster order, while evidence_count counts all twelve.
TEST(ScoreSignal, EvidenceShowsEightOfTwelve) {
  std::vector<evidenceItem> items;
  for (int i = 0; i < 12; ++i) items.push_back(item("x", "t" + std::to_string(i)));
  const Value record =
      scoreSignal(cluster(items), Value::emptyObject(), kNow, monitorProfile{}, detectorOptions{});
  EXPECT_EQ(record.get("evidence").array().size(), 8u);
  EXPECT_EQ(record.get("evidence").array()[7].get("title").str(), "t7");
  EXPECT_EQ(record.get("features").get("evidence_count").integer(), 12);
}

// A query_trend post with an empty profile scores profile_match 0 instead of the 0.4 default and
// routes to the demoted x_trends_unmatched lane. A topic found in the title lifts it into
// x_trends.
TEST(ScoreSignal, XTrendWithoutMatchesHasNoProfileMatch) {
  evidenceItem post = item("x", "Trending: rocket launch");
  post.Metadata["x_signal_type"] = "query_trend";
  const Value record =
      scoreSignal(cluster({post}), Value::emptyObject(), kNow, monitorProfile{}, detectorOptions{});
  EXPECT_EQ(num(record, "mechanical_scores", "profile_match"), 0);
  EXPECT_EQ(record.get("routing").get("lane").str(), "x_trends_unmatched");
  EXPECT_TRUE(record.get("routing").get("demoted").boolean());

  monitorProfile rockets;
  rockets.Topics = {"rocket"};
  const Value matched =
      scoreSignal(cluster({post}), Value::emptyObject(), kNow, rockets, detectorOptions{});
  EXPECT_EQ(matched.get("routing").get("lane").str(), "x_trends");
  EXPECT_GT(num(matched, "mechanical_scores", "profile_match"), 0.05);
}

TEST(ScoreSignal, UnmatchedXNewsCaps) {
  // Three fresh sources with heavy engagement would score far above the cap.
  evidenceItem news = item("x_news", "rocket launch", "https://x.com/n", "2026-05-01T11:00:00Z");
  news.Engagement["likes"] = 1e9;
  news.Engagement["views"] = 1e9;
  const std::vector<evidenceItem> items = {news,
                                           item("news_search", "rocket launch", "https://a/1"),
                                           item("reddit", "rocket launch", "https://a/2")};
  detectorOptions opts;
  opts.XNewsMinProfileMatch = 0.5;  // the empty profile's 0.4 is below it
  Value record = scoreSignal(cluster(items), Value::emptyObject(), kNow, monitorProfile{}, opts);
  EXPECT_EQ(record.get("routing").get("lane").str(), "x_news_unmatched");
  // With the match below XNewsMinProfileMatch, the lane is x_news_unmatched and the priority is
  // capped at 42. DemoteUnmatchedX lowers that cap to 39.9, as in FormulaPerLane.
  EXPECT_EQ(num(record, "routing", "queue_priority"), 42);
  opts.DemoteUnmatchedX = true;
  record = scoreSignal(cluster(items), Value::emptyObject(), kNow, monitorProfile{}, opts);
  EXPECT_EQ(num(record, "routing", "queue_priority"), 39.9);
  // At 0.05 the 0.4 match passes, so the lane becomes x_news and is no longer demoted.
  opts.XNewsMinProfileMatch = 0.05;
  record = scoreSignal(cluster(items), Value::emptyObject(), kNow, monitorProfile{}, opts);
  EXPECT_EQ(record.get("routing").get("lane").str(), "x_news");
  EXPECT_FALSE(record.get("routing").get("demoted").boolean());
}

// A record scored for selection carries every field selection reads, and
// completing it gives the full record: more items than are shown, safety
// terms, a profile exclusion, engagement and metadata, a missing URL.
TEST(ScoreSignal, ASelectionRecordCompletesToTheFullRecord) {
  std::vector<evidenceItem> items;
  for (int i = 0; i < 10; ++i) {
    // Sources alternate, index 3 has no URL, and publish times step by the hour. The shared
    // excerpt holds the profile exclusion.
    evidenceItem it = item(i % 2 ? "news_search" : "reddit", "Fatal crash closes the bridge",
                           i == 3 ? "" : "https://news.example.com/" + std::to_string(i),
                           "2026-05-01T0" + std::to_string(i) + ":00:00Z");
    it.Excerpt = "Officials said crypto traders were stuck in traffic for hours.";
    it.Engagement["likes"] = 10 * i;
    it.Metadata["feed_position"] = i + 1;
    items.push_back(std::move(it));
  }
  monitorProfile profile;
  profile.Topics = {"bridge"};
  profile.Exclusions = {"crypto"};
  const signalCluster c = cluster(items);
  const Value full = scoreSignal(c, Value::emptyObject(), kNow, profile, detectorOptions{});
  // ForSelection builds the lighter record that selection reads.
  Value light = scoreSignal(c, Value::emptyObject(), kNow, profile, detectorOptions{},
                            RecordDetail::ForSelection);

  // Each shown item keeps only its url, in the same order as the full record.
  ASSERT_EQ(light.get("evidence").array().size(), 8u);
  for (size_t i = 0; i < 8; ++i) {
    Value urlOnly = Value::emptyObject();
    urlOnly["url"] = full.get("evidence").array()[i].get("url");
    EXPECT_EQ(compact(light.get("evidence").array()[i]), compact(urlOnly));
  }
  // The two flags are fatal from the title and the crypto exclusion from the excerpt.
  EXPECT_EQ(full.get("features").get("safety_flags").array().size(), 2u);
  for (std::string_view block : {"id", "routing"}) {
    EXPECT_EQ(compact(light.get(block)), compact(full.get(block))) << block;
  }
  // Only what selection reads is held for every cluster, as the full record has it.
  EXPECT_EQ(light.object().size(), 5u);
  // Every value the light record holds must equal the full record's, so no field is computed
  // differently for selection.
  for (std::string_view block : {"features", "mechanical_scores"}) {
    for (const auto& [key, value] : light.get(block).object()) {
      EXPECT_EQ(compact(value), compact(full.get(block).get(key))) << block << "." << key;
    }
  }
  EXPECT_EQ(light.get("features").object().size(), 2u);
  EXPECT_LE(light.get("mechanical_scores").object().size(), 3u);

  // completeRecord keeps the query already set and fills in everything else, matching the full
  // record with the same query.
  light["query"] = "bridge";
  completeRecord(light, c, Value::emptyObject(), kNow, profile, detectorOptions{});
  Value expected = full;
  expected["query"] = "bridge";
  EXPECT_EQ(compact(light), compact(expected));
}

TEST(ScoreSignal, RecallGuardRaisesLargeDemotedStories) {
  // A single undated news item in the weak lane scores 36.5 on its own.
  auto withTraffic = [](double traffic) {
    evidenceItem i = item("news_search", "Acme opens lab", "https://big.example.com/a");
    if (traffic > 0) i.Metadata["estimated_monthly_organic_traffic"] = traffic;
    return cluster({i});
  };
  monitorProfile unrelated;
  unrelated.Topics = {"zebra"};
  monitorProfile acme;  // match text "acme": similarity 1/5 plus one term
  acme.Topics = {"acme"};

  struct Case {
    std::string name;
    double traffic;
    const monitorProfile* profile;
    double priority;
    bool guarded;
  };
  const monitorProfile empty;
  // Each record sits in a weak lane and passes a floor of 50 only through the recall guard. Huge
  // traffic with the empty profile is guarded and raised to 46, while the same traffic with an
  // unrelated topic is not. Moderate traffic with a matching or empty profile is guarded at 42,
  // and with no traffic the size is unknown and nothing is raised.
  const std::vector<Case> cases = {
      {"large story, remote match", 1e9, &empty, 46, true},
      {"large story, no match", 1e9, &unrelated, 36.5, false},
      {"moderate story, match", 1e5, &acme, 42, true},
      {"moderate story, empty profile", 1e5, &empty, 42, true},
      {"unknown size", 0, &empty, 36.5, false},
  };
  for (const Case& c : cases) {
    detectorOptions opts;
    // A threshold of 0.95 puts every case in the weak lane whatever its match.
    opts.ProfileRelevanceMinProfileMatch = 0.95;
    const Value record =
        scoreSignal(withTraffic(c.traffic), Value::emptyObject(), kNow, *c.profile, opts);
    EXPECT_EQ(record.get("routing").get("lane").str(), "profile_relevance_weak") << c.name;
    // Above its priority, the record passes the selection floor only by its
    // recall pass, from its selection record as from the full one.
    const Value light = scoreSignal(withTraffic(c.traffic), Value::emptyObject(), kNow,
                                    *c.profile, opts, RecordDetail::ForSelection);
    // The light and full records must agree, so the guard is decided from fields both carry.
    EXPECT_EQ(passesSelectionFloor(light, 50, 1), c.guarded) << c.name;
    EXPECT_EQ(passesSelectionFloor(record, 50, 1), c.guarded) << c.name;
    EXPECT_EQ((record.get("routing").find("recall_guard") != nullptr), c.guarded) << c.name;
    if (c.guarded) {
      EXPECT_EQ(record.get("routing").get("recall_guard").str(), "large_story_remote_relevance");
      EXPECT_EQ(num(record, "routing", "queue_priority"), c.priority) << c.name;
    } else {
      EXPECT_LT(num(record, "routing", "queue_priority"), 40) << c.name;
    }
  }
}

TEST(LaneQueuePriority, FormulaPerLane) {
  // F, P, A, N, Q, M, J
  const LaneInputs in{0.3, 0.2, 0.25, 0.5, 0.7, 0.1, 0.4};
  const LaneInputs high{0.9, 0.5, 0.88, 1.0, 0.95, 0.2, 0.7};

  struct Case {
    std::string lane;
    double low, highUncapped, highDemoteX;
  };
  // Each lane weighs the inputs its own way. Weak and unmatched lanes cap at 39.9, except
  // x_news_unmatched, which caps at 42 unless demoteX is set. An unknown lane scores 0, and only
  // _weak and _unmatched lanes count as demoted.
  const std::vector<Case> cases = {
      {"x_news", 33.9, 76.9, 76.9},
      {"x_trends", 33.9, 76.9, 76.9},
      {"x_posts", 30.2, 64, 64},
      {"major_news", 37.6, 81.2, 81.2},
      {"profile_relevance", 34.5, 78.7, 78.7},
      {"x_posts_weak", 24.2, 39.9, 39.9},
      {"profile_relevance_weak", 24.2, 39.9, 39.9},
      {"x_news_unmatched", 24.2, 42, 39.9},
      {"x_trends_unmatched", 21.2, 39.9, 39.9},
      {"major_news_unmatched", 27.1, 39.9, 39.9},
      {"unknown", 0, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(laneQueuePriority(c.lane, in, false), c.low) << c.lane;
    EXPECT_EQ(laneQueuePriority(c.lane, high, false), c.highUncapped) << c.lane;
    EXPECT_EQ(laneQueuePriority(c.lane, high, true), c.highDemoteX) << c.lane;
    EXPECT_EQ(isDemotedLane(c.lane), endsWith(c.lane, "_unmatched") || endsWith(c.lane, "_weak"));
  }
}

TEST(SignalLane, SourcesAndThresholds) {
  auto items = [](std::vector<std::string> sources, bool queryTrend = false) {
    std::vector<evidenceItem> out;
    for (const std::string& s : sources) {
      evidenceItem i = item(s, "t");
      if (queryTrend) i.Metadata["x_signal_type"] = "query_trend";
      out.push_back(i);
    }
    return out;
  };
  detectorOptions opts;  // thresholds 0.05, 0.08 (x posts), 0.05, 0.05, 0.05
  struct Case {
    std::vector<evidenceItem> items;
    double majorNews, profileMatch;
    std::string lane;
  };
  // As these cases show, an x_news item wins over trends and feeds. Trends come from x_trends
  // items or query_trend x posts. Clusters of plain x posts use x_posts with threshold 0.08, a
  // feed with major score 0.6 gives major_news, and other mixes fall to profile_relevance. A match
  // below a lane's threshold picks its weak or unmatched form, and a match equal to the threshold
  // passes.
  const std::vector<Case> cases = {
      {items({"x_news", "x_trends", "major_feed"}), 0.9, 0.05, "x_news"},
      {items({"x_news"}), 0, 0.0499, "x_news_unmatched"},
      {items({"x_trends", "x"}), 0, 0.05, "x_trends"},
      {items({"x_trends"}), 0, 0.01, "x_trends_unmatched"},
      {items({"x"}, true), 0, 0.2, "x_trends"},
      {items({"x"}, true), 0, 0.0, "x_trends_unmatched"},
      {items({"x", "x"}), 0, 0.08, "x_posts"},
      {items({"x"}), 0, 0.079, "x_posts_weak"},
      {items({"x", "major_feed"}), 0.6, 0.05, "major_news"},
      {items({"major_feed"}), 0.6, 0.04, "major_news_unmatched"},
      {items({"x", "reddit"}), 0, 0.05, "profile_relevance"},
      {items({"news_search"}), 0, 0.049, "profile_relevance_weak"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(signalLane(cases[i].items, cases[i].majorNews, cases[i].profileMatch, opts),
              cases[i].lane)
        << "case " << i;
  }
}

TEST(SignalID, TitleAndFirstFiveURLs) {
  // The key is the title and the first five URLs joined by bars, so a sixth URL and the text do
  // not change it. An empty title still leaves its bar before the URLs. With no URLs and no usable
  // title, the first 400 characters of the text are hashed, and a title made only of a bar counts
  // as none.
  const std::vector<std::string> urls = {"u1", "u2", "u3", "u4", "u5", "u6"};
  EXPECT_EQ(signalID("T", urls, "text"), sha1Hex("T|u1|u2|u3|u4|u5").substr(0, 16));
  EXPECT_EQ(signalID("T", {"u1", "u2", "u3", "u4", "u5", "other"}, "x"), signalID("T", urls, "y"));
  EXPECT_EQ(signalID("", {"u1"}, "text"), sha1Hex("|u1").substr(0, 16));
  EXPECT_EQ(signalID("T", {}, "text"), sha1Hex("T").substr(0, 16));
  EXPECT_EQ(signalID("", {}, "some text"), sha1Hex("some text").substr(0, 16));
  const std::string longText(1000, 'a');
  EXPECT_EQ(signalID("", {}, longText), sha1Hex(std::string(400, 'a')).substr(0, 16));
  EXPECT_EQ(signalID("|", {}, "text"), sha1Hex("text").substr(0, 16));
  EXPECT_EQ(signalID("T", urls, "").size(), 16u);
}

TEST(SafetyFlags, HardTermsThenExclusions) {
  auto terms = [](const Array& flags) {
    std::vector<std::string> out;
    for (const Value& f : flags) out.push_back(std::string(f.get("type").str()) + ":" + std::string(f.get("term").str()));
    return out;
  };
  struct Case {
    std::string text;
    std::vector<std::string> exclusions;
    std::vector<std::string> want;
  };
  // Terms match whole words ignoring case, so bloodshed, deadline and shootings flag nothing, and
  // a term found twice flags once. Exclusions also match ignoring case but are reported as
  // written, each non-empty entry on its own, after all hard terms.
  const std::vector<Case> cases = {
      {"Mass shooting downtown", {}, {"hard_safety_term:mass shooting"}},
      {"A shooting, then another shooting", {}, {"hard_safety_term:shooting"}},
      {"Missing persons found", {}, {"hard_safety_term:missing persons"}},
      {"Missing person found", {}, {"hard_safety_term:missing person"}},
      {"Deadly explosion killed two",
       {},
       {"hard_safety_term:deadly", "hard_safety_term:explosion", "hard_safety_term:killed"}},
      {"Bloodshed and deadline shootings", {}, {}},
      // Alternatives are tried in list order: "fatal" comes before "fatal crash".
      {"fatal crash on the highway", {}, {"hard_safety_term:fatal"}},
      {"Crypto scams rise",
       {"Crypto", "", "crypto", "gambling"},
       {"profile_exclusion:Crypto", "profile_exclusion:crypto"}},
      {"Wildfire near the Crypto farm",
       {"crypto"},
       {"hard_safety_term:wildfire", "profile_exclusion:crypto"}},
  };
  for (const Case& c : cases) EXPECT_EQ(terms(safetyFlags(c.text, c.exclusions)), c.want) << c.text;

  // Hard terms and exclusions carry different fixed notes, and one word can raise both.
  const Array flags = safetyFlags("murder", {"murder"});
  ASSERT_EQ(flags.size(), 2u);
  EXPECT_EQ(flags[0].get("note").str(),
            "Review against tragedy and human-suffering tidewiring rules.");
  EXPECT_EQ(flags[1].get("note").str(), "Matched a monitor-profile exclusion.");
}

TEST(EngagementScore, LogSumOverCounters) {
  evidenceItem a = item("x", "t");
  a.Engagement["likes"] = 120;
  a.Engagement["reposts"] = 22;
  a.Engagement["replies"] = 9;
  a.Engagement["impressions"] = 1e9;  // not a scored key
  evidenceItem b = item("reddit", "t");
  b.Engagement["score"] = "5";
  b.Engagement["num_comments"] = -4;
  b.Engagement["comments"] = "many";
  // Each counted key adds log(1 + value), numeric strings included, and the total over all items
  // is divided by 24. Here likes 120, reposts 22, replies 9 and score "5" give the logs of 121,
  // 23, 10 and 6. Impressions are not counted, and a negative count or a non-numeric string adds
  // nothing.
  const double expected = (std::log(121.0) + std::log(23.0) + std::log(10.0) + std::log(6.0)) / 24;
  EXPECT_DOUBLE_EQ(engagementScore({a, b}), expected);
  evidenceItem huge = item("x", "t");
  huge.Engagement["views"] = 1e12;
  huge.Engagement["likes"] = 1e12;
  // The log of likes alone is about 27.6, above 24, so the score caps at 1.
  EXPECT_EQ(engagementScore({huge}), 1.0);
  EXPECT_EQ(engagementScore({}), 0);
}

TEST(MajorNewsScore, PositionFreshnessTermsAndEntities) {
  auto feed = [](Value position, std::string title) {
    evidenceItem i = item("major_feed", std::move(title));
    if (!position.isNull()) i.Metadata["feed_position"] = position;
    return i;
  };
  // Undated and no terms: 0.44 times the position factor plus 0.24 times 0.35.
  struct Case {
    Value position;
    double factor;
  };
  // Positions below 4, negatives included, give 1.0; up to 10 give 0.82; up to 25 give 0.64;
  // beyond 25 or missing give 0.42. Numeric strings are read as numbers, and other strings count
  // as missing.
  const std::vector<Case> cases = {
      {Value(), 0.42}, {1, 1.0},       {3, 1.0},    {Value(3.9), 1.0}, {4, 0.82},
      {10, 0.82},      {"12.9", 0.64}, {25, 0.64},  {26, 0.42},        {"top", 0.42},
      {-2, 1.0},       {1e17, 0.42},   {-1e17, 1.0}};
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(majorNewsScore({feed(c.position, "quiet day")}, {}),
                     0.44 * c.factor + 0.24 * 0.35)
        << toJSONCompact(c.position);
  }
  // Items from other sources add nothing, even with a term in the title.
  EXPECT_EQ(majorNewsScore({item("news_search", "Pentagon breach")}, {}), 0);

  // Best position of two feed items; fresh within four hours; one term
  // (breach; "launches" is not "launch") and three entities.
  evidenceItem first = feed(12, "Pentagon launches AI task force after breach");
  first.Excerpt = "Microsoft and the White House react.";
  const std::vector<evidenceItem> items = {first, feed(2, "follow-up")};
  // The better position of 12 and 2 gives factor 1, and an age of 2 hours is within four, so
  // freshness weighs fully. One term adds 0.2 × 0.22, and the three entities add 0.12 × 3 × 0.18.
  EXPECT_DOUBLE_EQ(majorNewsScore(items, {2.0}), 0.44 + 0.24 + 0.2 * 0.22 + 0.12 * (3 * 0.18));
  // "sec" is both a term and an entity.
  EXPECT_DOUBLE_EQ(majorNewsScore({feed(1, "SEC probe")}, {}),
                   0.44 + 0.24 * 0.35 + 0.2 * 0.44 + 0.12 * 0.18);
}

TEST(StorySize, SingleBillionVisitOutlet) {
  // The domain is the host, lowercased and with its port dropped.
  evidenceItem i = item("news_search", "t", "https://WWW.Example.com:443/a");
  i.Metadata["estimated_monthly_organic_traffic"] = 1e9;
  // Traffic of 1e9 scores 1, so spread is 1 - exp(-1/3) ≈ 0.283 and the score is 0.55 × 0.283 +
  // 0.45 × 1 ≈ 60.6. Quality, major and social values are only echoed here, with major rounded to
  // 0.123.
  const Value block = storySizeScore({i}, 0.95, 0.1234, 0.5);
  EXPECT_EQ(compact(block), compactText(R"({
    "band": "high", "basis": "publication_metadata", "confidence": "medium",
    "components": {"coverage_spread": 0.283, "major_news": 0.123, "social_momentum": 0.5,
                   "source_quality": 0.95, "strongest_outlet": 1},
    "known_authority_count": 0, "known_outlet_count": 1, "known_traffic_count": 1,
    "score": 60.6,
    "top_outlets": [{"domain": "www.example.com", "domain_authority": null,
                     "domain_authority_score": null,
                     "estimated_monthly_organic_traffic": 1000000000, "outlet_score": 1,
                     "traffic_score": 1}]
  })"));
}

TEST(StorySize, OutletsPerDomainBandsAndPromotions) {
  auto outlet = [](std::string url, std::string container, Value traffic, Value authority) {
    evidenceItem i = item("news_search", "t", std::move(url));
    i.Container = std::move(container);
    if (!traffic.isNull()) i.Metadata["monthly_organic_traffic"] = traffic;
    if (!authority.isNull()) i.Metadata["domainRating"] = authority;
    return i;
  };
  evidenceItem promo = outlet("https://wire.example.com/x", "", 1e9, Value());
  promo.Metadata["publicationType"] = " Press-Release ";
  const std::vector<evidenceItem> items = {
      outlet("https://a.example.com/1", "", Value(), 0.5),  // authority only: 0.5
      outlet("https://A.example.com/2", "", Value(), 50),   // same host, equal: first kept
      outlet("https://b.example.com/1", "", 1e3, Value()),  // traffic 1/3
      outlet("https://b.example.com/2", "", "1e6", 80),     // higher: replaces
      outlet("", "The Daily", Value(), 0.2),                // keyed by container
      outlet("", "", 0, "n/a"),                             // no score: skipped
      promo,
  };
  // b.example.com keeps its better second item: traffic "1e6" scores 6/9 and authority 80 scores
  // 0.8, weighted 0.85 and 0.15. The press release is dropped as promotional, which leaves three
  // outlets and one known traffic count.
  const Value block = storySizeScore(items, 0.9, 0, 0);
  const double bScore = 0.85 * (6.0 / 9) + 0.15 * 0.8;
  // Mass sums each outlet score to the power 1.5, spread is 1 - exp(-mass / 3), and size mixes
  // 0.55 spread with 0.45 of the strongest outlet.
  const double mass = std::pow(0.5, 1.5) + std::pow(bScore, 1.5) + std::pow(0.2, 1.5);
  const double spread = 1 - std::exp(-mass / 3);
  const double size = 0.55 * spread + 0.45 * bScore;
  EXPECT_EQ(block.get("score").number(), roundN(size * 100, 1));
  EXPECT_EQ(block.get("band").str(), "high");  // size 0.466
  EXPECT_EQ(block.get("known_outlet_count").integer(), 3);
  EXPECT_EQ(block.get("known_traffic_count").integer(), 1);
  // The authority counts come from a's 0.5, b's 80 and The Daily's 0.2.
  EXPECT_EQ(block.get("known_authority_count").integer(), 3);
  const Array& rows = block.get("top_outlets").array();
  ASSERT_EQ(rows.size(), 3u);
  // Rows run from the highest outlet score down: 0.687, 0.5, 0.2.
  EXPECT_EQ(compact(rows[0]), compactText(R"({"domain": "b.example.com",
    "domain_authority": 80, "domain_authority_score": 0.8,
    "estimated_monthly_organic_traffic": 1000000, "outlet_score": 0.687, "traffic_score": 0.667})"));
  EXPECT_EQ(rows[1].get("domain").str(), "a.example.com");
  EXPECT_EQ(rows[1].get("domain_authority").number(), 0.5);
  EXPECT_EQ(rows[2].get("domain").str(), "the daily");
}

TEST(StorySize, OutletHelpers) {
  struct Case {
    Value metadata;
    std::optional<double> traffic, authority, outlet;
  };
  auto meta = [](std::initializer_list<std::pair<const char*, Value>> kv) {
    Value m = Value::emptyObject();
    for (const auto& [k, v] : kv) m[k] = v;
    return m;
  };
  // Traffic is log10 of the value over 9, clamped to 0–1: 1e3 gives 1/3 and 0.5 gives 0, while
  // zero or a non-numeric value gives none. Authority keeps 0–1 as is and reads larger numbers as
  // percent capped at 1, so 85 gives 0.85 and 250 gives 1; negatives give none. With both, the
  // outlet score is 0.85 traffic plus 0.15 authority; with one, it is that one.
  const std::vector<Case> cases = {
      {meta({}), std::nullopt, std::nullopt, std::nullopt},
      {meta({{"traffic", 1e9}}), 1.0, std::nullopt, 1.0},
      {meta({{"traffic", 1e12}}), 1.0, std::nullopt, 1.0},
      {meta({{"traffic", 0.5}}), 0.0, std::nullopt, 0.0},
      {meta({{"traffic", 0}}), std::nullopt, std::nullopt, std::nullopt},
      {meta({{"traffic", "lots"}}), std::nullopt, std::nullopt, std::nullopt},
      // The first present key decides, even when its value is unusable.
      {meta({{"estimated_monthly_organic_traffic", "x"}, {"traffic", 1e9}}), std::nullopt,
       std::nullopt, std::nullopt},
      {meta({{"estimated_monthly_organic_traffic", nullptr}, {"traffic", 1e9}}), 1.0, std::nullopt,
       1.0},
      {meta({{"domain_authority", 1}}), std::nullopt, 1.0, 1.0},
      {meta({{"domain_authority", 0}}), std::nullopt, 0.0, 0.0},
      {meta({{"domainAuthority", 85}}), std::nullopt, 0.85, 0.85},
      {meta({{"domain_rating", 250}}), std::nullopt, 1.0, 1.0},
      {meta({{"domainRating", -1}}), std::nullopt, std::nullopt, std::nullopt},
      {meta({{"traffic", 1e3}, {"domain_authority", 0.5}}), 1.0 / 3, 0.5, 0.85 / 3 + 0.15 * 0.5},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const auto traffic = publicationTrafficScore(c.metadata);
    const auto authority = publicationAuthorityScore(c.metadata);
    const auto outlet = publicationOutletScore(traffic, authority);
    ASSERT_EQ(traffic.has_value(), c.traffic.has_value()) << i;
    ASSERT_EQ(authority.has_value(), c.authority.has_value()) << i;
    ASSERT_EQ(outlet.has_value(), c.outlet.has_value()) << i;
    if (traffic) {
      EXPECT_DOUBLE_EQ(*traffic, *c.traffic) << i;
    }
    if (authority) {
      EXPECT_DOUBLE_EQ(*authority, *c.authority) << i;
    }
    if (outlet) {
      EXPECT_DOUBLE_EQ(*outlet, *c.outlet) << i;
    }
  }

  // An empty type key is passed over, and the next value is lowercased with hyphens turned to
  // underscores.
  EXPECT_EQ(publicationTypeKey(meta({{"publication_type", ""}, {"publicationType", "Paid-Post"}})),
            "paid_post");
  EXPECT_TRUE(isPromotionalPublication("paid_post"));
  EXPECT_FALSE(isPromotionalPublication("news"));

  // The domain key prefers the URL host, lowercased without port, then the lowercased container,
  // then the lowercased source.
  evidenceItem i = item("Reddit", "t", "https://Sub.Example.org:8080/x");
  i.Container = "r/Space";
  EXPECT_EQ(publicationDomainKey(i), "sub.example.org");
  i.URL = "not a url with host";
  EXPECT_EQ(publicationDomainKey(i), "r/space");
  i.Container = "";
  EXPECT_EQ(publicationDomainKey(i), "reddit");
}

}  // namespace
}  // namespace tidewire
