/*
 * Checks the signal-selection helpers against hand-built JSON records. `record()` turns a compact
 * `Rec` into the nested routing, mechanical_scores and evidence shape that the readers look at,
 * and `ids()` reduces results to id lists so whole outcomes compare in one expectation. The tests
 * go from small parts to the whole: lane-cap parsing, tolerant field readers, priority sorting and
 * URL deduplication, the selection floor, then `selectSignals` with and without lane caps.
 */
#include "detector/detector_select.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tidewire {
namespace {

// Fields are filled in declaration order, so a case like {"f", 39.9, "x_news_unmatched", {}, 0,
// 0.5, 0.01} sets majorNews 0, storySize 0.5 and profileMatch 0.01; cases name only the leading
// fields they need.
struct Rec {
  std::string id;
  double priority;
  std::string lane;
  std::vector<std::string> urls = {};
  double majorNews = 0;
  std::optional<double> storySize = std::nullopt;  // 0..1, in mechanical_scores
  double profileMatch = 0;
};

Value record(const Rec& r) {
  Value v = Value::emptyObject();
  v["id"] = r.id;
  v["routing"]["queue_priority"] = r.priority;
  v["routing"]["lane"] = r.lane;
  v["mechanical_scores"]["major_news"] = r.majorNews;
  v["mechanical_scores"]["profile_match"] = r.profileMatch;
  // story_size is written only when set, so records without it exercise the readers' missing-field
  // path; evidence is always written, as an empty array when there are no URLs.
  if (r.storySize) v["mechanical_scores"]["story_size"] = *r.storySize;
  Value evidence = Value::emptyArray();
  for (const std::string& u : r.urls) {
    Value e = Value::emptyObject();
    e["url"] = u;
    evidence.push_back(std::move(e));
  }
  v["evidence"] = std::move(evidence);
  return v;
}

Array records(const std::vector<Rec>& recs) {
  Array out;
  for (const Rec& r : recs) out.push_back(record(r));
  return out;
}

std::vector<std::string> ids(const Array& recs) {
  std::vector<std::string> out;
  for (const Value& r : recs) out.emplace_back(r.get("id").str());
  return out;
}

// Passes an absent result through as absent, so an optional `selectSignals` result compares
// directly with an optional id list.
std::optional<std::vector<std::string>> ids(const std::optional<Array>& recs) {
  if (!recs) return std::nullopt;
  return ids(*recs);
}

TEST(ParseLaneCaps, Table) {
  struct Case {
    std::string text;
    std::optional<LaneCaps> want;
  };
  // Blank text means no caps at all (nullopt), while text without one valid pair gives empty caps.
  // A repeated key keeps its last value (5 then 1 gives 1), negatives clamp to 0 and a leading '+'
  // is accepted. Fractions, empty values, a second '=', non-numbers and values past int64 drop
  // only their own pair, and an empty key is kept.
  const std::vector<Case> cases = {
      {"", std::nullopt},
      {"  \t ", std::nullopt},
      {"x_news=2,major_news=1", LaneCaps{{"major_news", 1}, {"x_news", 2}}},
      {" x_news = 5 , x_news=1 ", LaneCaps{{"x_news", 1}}},
      {"word", LaneCaps{}},
      {"x_posts=-3", LaneCaps{{"x_posts", 0}}},
      {"a=+3,b=abc,c=1.5,d=,e=1=2", LaneCaps{{"a", 3}}},
      {"a=99999999999999999999,b=7", LaneCaps{{"b", 7}}},
      {"=4", LaneCaps{{"", 4}}},
      {",,,", LaneCaps{}},
  };
  for (const Case& c : cases) EXPECT_EQ(parseLaneCaps(c.text), c.want) << "'" << c.text << "'";
}

TEST(RecordReaders, MissingPartsAreTolerated) {
  // A record with nothing in it reads as priority 0 with ok false, lane "unknown" and no URLs,
  // rather than as an error.
  Value bare = Value::emptyObject();
  EXPECT_EQ(queuePriority(bare).value, 0);
  EXPECT_FALSE(queuePriority(bare).ok);
  EXPECT_EQ(signalLaneValue(bare), "unknown");
  EXPECT_TRUE(evidenceURLs(bare).empty());

  Value r = record({"a", 41.5, "x_news", {"u1", "", "u2"}});
  // A non-object evidence entry and the empty URL string are both skipped, leaving u1 and u2 in
  // order.
  r["evidence"].push_back("not an object");
  EXPECT_EQ(queuePriority(r).value, 41.5);
  EXPECT_TRUE(queuePriority(r).ok);
  EXPECT_EQ(signalLaneValue(r), "x_news");
  EXPECT_EQ(evidenceURLs(r), (std::vector<std::string>{"u1", "u2"}));

  Value text = Value::emptyObject();
  text["routing"]["queue_priority"] = "55";
  // A numeric string priority is parsed as a number.
  EXPECT_EQ(queuePriority(text).value, 55);
}

TEST(SortAndDedupe, StableRankingAndURLDuplicates) {
  const Array input = records({{"a", 40, "x_news", {"u1"}},
                               {"b", 50, "x_news", {"u2"}},
                               {"c", 50, "x_news", {"u1", "u3"}},
                               {"d", 30, "x_news", {"u3"}},
                               {"b", 20, "x_news", {"u9"}}});
  const Array sorted = sortSignalsByQueue(input);
  // Sorting is by descending priority and keeps input order on ties: b and c both have 50 and stay
  // b, c. The second b, at 20, sorts last.
  EXPECT_EQ(ids(sorted), (std::vector<std::string>{"b", "c", "a", "d", "b"}));
  // The sort returns a new array and leaves its input as it was.
  EXPECT_EQ(ids(input), (std::vector<std::string>{"a", "b", "c", "d", "b"}));
  // a loses u1 to c; d shares u3 with c; the second b repeats an identifier.
  EXPECT_EQ(ids(dedupeSignalsByURL(sorted)), (std::vector<std::string>{"b", "c"}));
  // A skipped record blocks nothing: d survives when its only rival was skipped.
  const Array chain =
      records({{"p", 60, "x", {"u1"}}, {"q", 50, "x", {"u1", "u2"}}, {"r", 40, "x", {"u2"}}});
  // p claims u1 first; q loses because u1 is taken, and its u2 stays unclaimed, so r keeps u2.
  EXPECT_EQ(ids(dedupeSignalsByURL(chain)), (std::vector<std::string>{"p", "r"}));
}

TEST(PassesSelectionFloor, FloorMajorNewsAndRecall) {
  struct Case {
    Rec rec;
    bool want;
  };
  // Priority passes at or above the floor (40 yes, 39.9 no). The major_news lane also passes on a
  // major_news score of at least 0.55, but "major_news_unmatched" does not. For x_news_unmatched,
  // story size 0.5 passes at profile match 0.01 but not 0.009; 0.3 needs more than 0.02; 0.2 fails
  // even at 0.9.
  const std::vector<Case> cases = {
      {{"a", 40.0, "x_news"}, true},
      {{"b", 39.9, "x_news"}, false},
      {{"c", 10, "major_news", {}, 0.55}, true},
      {{"d", 10, "major_news", {}, 0.549}, false},
      {{"e", 10, "major_news_unmatched", {}, 0.9}, false},
      {{"f", 39.9, "x_news_unmatched", {}, 0, 0.5, 0.01}, true},
      {{"g", 39.9, "x_news_unmatched", {}, 0, 0.5, 0.009}, false},
      {{"h", 39.9, "x_news_unmatched", {}, 0, 0.3, 0.025}, true},
      {{"i", 39.9, "x_news_unmatched", {}, 0, 0.3, 0.02}, false},
      {{"j", 39.9, "x_news_unmatched", {}, 0, 0.2, 0.9}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(passesSelectionFloor(record(c.rec), 40, 0.55), c.want) << c.rec.id;
  }
  Value noRouting = Value::emptyObject();
  // With no routing the priority reads as 0, which meets a floor of 0 and misses 0.1.
  EXPECT_TRUE(passesSelectionFloor(noRouting, 0, 0.55));
  EXPECT_FALSE(passesSelectionFloor(noRouting, 0.1, 0.55));
}

TEST(SelectSignals, FloorMode) {
  const Array input = records({
      {"low", 39.9, "x_news", {"u1"}},
      {"top", 80, "x_news", {"u2"}},
      {"dup", 70, "x_news", {"u2"}},
      {"floor", 40, "profile_relevance", {"u3"}},
      {"major", 20, "major_news", {"u4"}, 0.6},
      {"big", 30, "x_posts_weak", {"u5"}, 0, 0.5, 0.3},
  });
  using Ids = std::optional<std::vector<std::string>>;
  // low falls under the floor and dup loses u2 to the higher-priority top; the rest come out in
  // priority order 80, 40, 30, 20. big passes on its story size and profile match, and major on
  // its 0.6 major_news score.
  EXPECT_EQ(ids(selectSignals(input, 20, std::nullopt, 40, 0.55)),
            (Ids{{"top", "floor", "big", "major"}}));
  EXPECT_EQ(ids(selectSignals(input, 2, std::nullopt, 40, 0.55)), (Ids{{"top", "floor"}}));
  // A limit of 0 or below means no limit; with floor 0, low is let in too.
  EXPECT_EQ(ids(selectSignals(input, 0, std::nullopt, 40, 0.55)),
            (Ids{{"top", "floor", "big", "major"}}));
  EXPECT_EQ(ids(selectSignals(input, -1, std::nullopt, 0, 0.55)),
            (Ids{{"top", "floor", "low", "big", "major"}}));
  // When nothing passes, or the input is empty, the result is absent rather than an empty array.
  EXPECT_EQ(selectSignals(records({{"low", 39.9, "x_news"}}), 20, std::nullopt, 40, 0.55),
            std::nullopt);
  EXPECT_EQ(selectSignals(Array{}, 20, std::nullopt, 40, 0.55), std::nullopt);
}

TEST(SelectSignals, LaneCapsMode) {
  const Array input = records({
      {"xn1", 60, "x_news", {"u1"}},
      {"xn2", 55, "x_news", {"u2"}},
      {"xn3", 50, "x_news", {"u3"}},
      {"mn1", 45, "major_news", {"u4"}},
      {"mn2", 44, "major_news", {"u5"}},
      {"pr", 10, "profile_relevance_weak", {"u6"}},
      {"xp", 70, "x_posts", {"u7"}},
      {"dupe", 59, "x_news", {"u1"}},
  });
  // Only x_news and major_news are capped; x_posts and profile_relevance_weak have no cap of their
  // own.
  const LaneCaps caps{{"x_news", 2}, {"major_news", 1}};
  using Ids = std::vector<std::string>;
  struct Case {
    std::string name;
    std::optional<LaneCaps> caps;
    int64_t limit;
    Ids want;
  };
  // With caps the floor is not applied: pr at priority 10 is kept and dupe loses u1 to xn1. With
  // limit 2, mn1 is taken first, then xn1 reaches the limit, and the two are returned in priority
  // order. With limit 4, the capped lanes give xn1, xn2 and mn1, and uncapped xp fills the fourth
  // place. Empty caps still skip the floor, and a zero cap removes its lane.
  const std::vector<Case> cases = {
      {"caps, no floor", caps, 20, {"xp", "xn1", "xn2", "mn1", "pr"}},
      {"limit 2: major_news lane fills first", caps, 2, {"xn1", "mn1"}},
      {"limit 4: uncapped lanes after", caps, 4, {"xp", "xn1", "xn2", "mn1"}},
      {"no valid caps", LaneCaps{}, 3, {"xp", "xn1", "xn2"}},
      {"no valid caps, no limit", LaneCaps{}, 0, {"xp", "xn1", "xn2", "xn3", "mn1", "mn2", "pr"}},
      {"zero cap", LaneCaps{{"x_posts", 0}}, 0, {"xn1", "xn2", "xn3", "mn1", "mn2", "pr"}},
  };
  for (const Case& c : cases) {
    auto got = selectSignals(input, c.limit, c.caps, 40, 0.55);
    ASSERT_TRUE(got.has_value()) << c.name;
    EXPECT_EQ(ids(*got), c.want) << c.name;
  }
  auto none =
      selectSignals(records({{"xp", 70, "x_posts"}}), 5, LaneCaps{{"x_posts", 0}}, 40, 0.55);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

TEST(SelectSignals, LaneCapsTiesKeepTakingOrder) {
  // Equal priorities: the capped lane's record is taken first and stays first.
  const Array input =
      records({{"uncapped", 50, "x_news", {"u1"}}, {"capped", 50, "major_news", {"u2"}}});
  // Both records have priority 50, so the result keeps the order in which they were taken.
  auto got = selectSignals(input, 0, LaneCaps{{"major_news", 1}}, 40, 0.55);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(ids(*got), (std::vector<std::string>{"capped", "uncapped"}));
}

TEST(CountByLanes, CountsWithUnknown) {
  // A lane given as an empty string and a record with no routing both count under "unknown".
  const Array input = records({{"a", 1, "x_news"}, {"b", 1, "x_news"}, {"c", 1, ""}});
  Array withBare = input;
  withBare.push_back(Value::emptyObject());
  const Value counts = countByLanes(withBare);
  // Keys come out sorted, and the compact JSON text ends with a newline.
  EXPECT_EQ(toJSONCompact(counts), "{\"unknown\":2,\"x_news\":2}\n");
  EXPECT_TRUE(countByLanes(Array{}).object().empty());
}

}  // namespace
}  // namespace tidewire
