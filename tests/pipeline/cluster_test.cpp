/*
 * Checks signal grouping, through the `cluster` command on the candidates fixture and through
 * clusterCandidates with small in-memory signals. Signals are taken in id order. A signal joins a
 * group when it shares a normalised evidence URL with any member, or enough significant title
 * tokens with the group's seed; otherwise it starts a new group. Each group's representative is
 * chosen by queue priority, then story size, then the smaller id. Other members become clustered
 * duplicates unless they share the representative's id. With stale dropping on, eligible groups
 * move to pre_gated_stale instead of signals. Helpers build minimal signals and flatten the output
 * back into lists of member ids.
 */
#include "pipeline/cluster.hpp"

#include <gtest/gtest.h>

#include "base/text/strings.hpp"
#include "pipeline/pipeline_test_util.hpp"

namespace tidewire {
namespace {

using testing::CommandResult;
using testing::fixture;
using testing::fixturePath;
using testing::idsOf;
using testing::parsed;
using testing::runCommand;
using testing::ScopedSystem;
using testing::TempDir;

/// A signal record with the keys grouping reads.
Value signal(const std::string& id, const std::string& title,
             const std::vector<std::string>& urls = {}, double priority = 50) {
  // The base record already holds a routing lane and an empty evidence array, so the keys grouping
  // reads exist even when no URLs are given.
  Value record = parsed(R"({"routing": {"lane": "profile_relevance"}, "evidence": []})");
  record["id"] = id;
  record["title"] = title;
  // Queue priority is the first tie-break when picking a representative.
  record["routing"]["queue_priority"] = priority;
  for (const auto& url : urls) {
    // Each URL gets its own evidence object, which is the shape signalURLKeys reads its URLs from.
    Value evidence = Value(Object{});
    evidence["url"] = url;
    record["evidence"].push_back(evidence);
  }
  return record;
}

Value candidatesOf(std::vector<Value> signals) {
  // Only "signals" is set; with no "monitor" key, the output's monitor becomes an empty object.
  Value doc = Value(Object{});
  doc["signals"] = Value(Array(std::move(signals)));
  return doc;
}

/// The member ids of each group, representative first, in group order.
std::vector<std::vector<std::string>> groupsOf(const Value& doc) {
  std::vector<std::vector<std::string>> groups;
  auto add = [&](const Value& record) {
    // The representative's id comes from cluster_id, and member_ids then adds the other distinct
    // ids.
    std::vector<std::string> members = {stringValue(record.get("cluster_id"))};
    for (const Value& id : record.get("member_ids").array()) members.push_back(stringValue(id));
    groups.push_back(members);
  };
  for (const Value& kept : doc.get("signals").array()) add(kept.get("cluster"));
  // Pre-gated groups are appended after the kept ones, so expected lists put gated groups last.
  for (const Value& gated : doc.get("pre_gated_stale").array()) add(gated.get("cluster"));
  return groups;
}

Value clusterDefaults(const Value& candidates) {
  // The positional order is min shared tokens, drop stale, stale max band, title overlap and
  // window hours; the summary in the fixture test echoes these same values.
  return clusterCandidates(candidates, 2, false, "moderate", 0.6, 24);
}

TEST(ClusterCommand, CollapsesFixturePickupsSharingAURL) {
  ScopedSystem system;
  // A fixed clock makes generated_at exact.
  system.setNow("2026-05-10T13:00:00Z");
  CommandResult result = runCommand(cmdCluster, {"--candidates", fixturePath("candidates.json")});
  ASSERT_EQ(result.status, 0) << result.err;
  Value doc = parsed(result.out);
  Value candidates = fixture("candidates.json");

  EXPECT_EQ(doc.get("generated_at"), Value("2026-05-10T13:00:00Z"));
  EXPECT_EQ(doc.get("monitor"), candidates.get("monitor"));
  // coarse_relevance comes out null and detector_diagnostics an empty object, rather than being
  // copied from the input.
  EXPECT_EQ(doc.get("coarse_relevance"), Value());
  EXPECT_EQ(doc.get("detector_diagnostics"), parsed("{}"));
  EXPECT_EQ(doc.get("source_errors"), candidates.get("source_errors"));
  // Five input signals yield four kept representatives, because one pickup merged into a group.
  EXPECT_EQ(idsOf(doc.get("signals")),
            (std::vector<std::string>{"1a2b3c4d5e6f7081", "3c4d5e6f708192a3", "4d5e6f708192a3b4",
                                      "5e6f708192a3b4c5"}));

  // The Reuters story and the X pickup (same URL up to tracking, host case
  // and trailing slash) form one group led by the higher queue priority.
  const Value& lead = doc.get("signals").array()[0];
  // cluster_size counts the representative, while member_count and member_ids cover only the other
  // member.
  EXPECT_EQ(lead.get("cluster"), parsed(R"({
    "cluster_id": "1a2b3c4d5e6f7081", "cluster_index": 0, "cluster_size": 2,
    "role": "representative", "member_count": 1, "member_ids": ["2b3c4d5e6f708192"],
    "duplicate_count": 1})"));
  EXPECT_EQ(lead.get("story_size"), candidates.get("signals").array()[0].get("story_size"));
  // The duplicate keeps its sources, routing and raw, unnormalised evidence URLs, and names its
  // representative.
  EXPECT_EQ(doc.get("clustered_duplicates"), parsed(R"([{
    "signal_id": "2b3c4d5e6f708192",
    "signal_title": "Initech recall is huge for anyone running Mover 3 fleets",
    "sources": ["x"], "routing": {"demoted": false, "lane": "x_posts", "queue_priority": 48},
    "evidence_urls": ["https://x.com/supplychainsara/status/1790000000000000123",
      "https://www.Reuters.com/business/initech-recalls-warehouse-robots-2026-05-10?utm_source=twitter&utm_medium=social"],
    "cluster_id": "1a2b3c4d5e6f7081", "representative_id": "1a2b3c4d5e6f7081"}])"));
  EXPECT_EQ(doc.get("pre_gated_stale"), parsed("[]"));
  // The summary echoes the settings; its band counts sum to four, matching the four groups.
  EXPECT_EQ(doc.get("clustering"), parsed(R"({
    "input_signal_count": 5, "cluster_count": 4, "representative_count": 4,
    "duplicate_count": 1, "pre_gated_count": 0, "title_overlap": 0.6, "min_shared_tokens": 2,
    "drop_stale": false, "stale_max_band": "moderate",
    "story_size_bands": {"high": 1, "moderate": 1, "unknown": 2}})"));
}

TEST(ClusterCommand, DropStalePreGatesLowValueOldStories) {
  ScopedSystem system;
  struct Case {
    std::vector<std::string> flags;
    std::vector<std::string> gated;
  } cases[] = {
      {{"--drop-stale"}, {"3c4d5e6f708192a3", "5e6f708192a3b4c5"}},
      {{"--drop-stale", "--stale-max-band", " LOW "}, {"5e6f708192a3b4c5"}},
      {{"--drop-stale", "--stale-max-band=unknown"}, {"5e6f708192a3b4c5"}},
      {{"--drop-stale", "--stale-max-band", "everything"},
       {"3c4d5e6f708192a3", "5e6f708192a3b4c5"}},
      {{"--stale-max-band", "major"}, {}},
  };
  // The flags cover default stale dropping, a padded upper-case max band, the band name "unknown",
  // an unrecognised band name, and a max band without `--drop-stale`, which gates nothing.
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--candidates", fixturePath("candidates.json")};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    CommandResult result = runCommand(cmdCluster, args);
    ASSERT_EQ(result.status, 0) << result.err;
    Value doc = parsed(result.out);
    EXPECT_EQ(idsOf(doc.get("pre_gated_stale")), c.gated) << ::testing::PrintToString(c.flags);
    // Each gated group leaves the signals list, so kept plus gated always equals four.
    EXPECT_EQ(doc.get("signals").array().size() + c.gated.size(), 4u);
    EXPECT_EQ(doc.get("clustering").get("pre_gated_count"), Value(double(c.gated.size())));
  }

  // `--window-hours` 1.5 shows up as "1.5h" in the rationale text.
  CommandResult result = runCommand(cmdCluster, {"--candidates", fixturePath("candidates.json"),
                                                 "--drop-stale", "--window-hours", "1.5"});
  Value gated = parsed(result.out).get("pre_gated_stale").array().at(0);
  EXPECT_EQ(gated.get("pre_gate_reason"), Value("stale_low_value"));
  EXPECT_EQ(gated.get("pre_gate_rationale"),
            Value("decay_bucket=week is outside the 1.5h window and story_size band=moderate is "
                  "at or below the stale-max-band; skipped expensive story-origin retrieval"));
  EXPECT_EQ(gated.get("cluster").get("cluster_id"), Value("3c4d5e6f708192a3"));
  EXPECT_EQ(gated.get("signal_title"), Value("Globex Logistics opens automated hub in Rotterdam"));
  // The gated record omits the raw evidence array.
  EXPECT_FALSE(gated.find("evidence"));
}

TEST(ClusterCandidates, JoinsByTitleOnlyAgainstTheSeed) {
  struct Case {
    const char* name;
    std::vector<Value> signals;
    int64_t minShared;
    std::vector<std::vector<std::string>> groups;
  } cases[] = {
      {"two of three significant words",
       {signal("a", "Initech recalls warehouse robots"), signal("b", "Warehouse robots recalled")},
       2,
       {{"a", "b"}}},
      {"one shared word never joins by default",
       {signal("a", "Initech"), signal("b", "Initech!")},
       2,
       {{"a"}, {"b"}}},
      {"one shared word joins with a minimum of one",
       {signal("a", "Initech"), signal("b", "Initech!")},
       1,
       {{"a", "b"}}},
      {"a minimum below one counts as two",
       {signal("a", "Initech"), signal("b", "Initech!")},
       0,
       {{"a"}, {"b"}}},
      {"stop words and short tokens do not count",
       {signal("a", "The new AI launch is out"), signal("b", "New AI launch: the first of many")},
       2,
       {{"a"}, {"b"}}},
      {"similar only to the second member",
       {signal("a", "Initech recalls warehouse robots"),
        signal("b", "Initech warehouse robots recalled after safety probe",
               {"https://b.example/1"}),
        signal("c", "Safety probe widens", {})},
       2,
       {{"a", "b"}, {"c"}}},
      {"a URL of any member joins",
       {signal("a", "Initech recalls warehouse robots"),
        signal("b", "Initech warehouse robots recalled after safety probe",
               {"https://b.example/1"}),
        signal("c", "Safety probe widens", {"https://B.example/1/#top"})},
       2,
       {{"a", "b", "c"}}},
      {"blank URLs never join",
       {signal("a", "Alpha story", {"", " "}), signal("b", "Beta story", {""})},
       2,
       {{"a"}, {"b"}}},
  };
  // Each case runs in a fresh ScopedSystem. In the member-only case, c shares words only with b
  // and stays apart because titles are compared against the seed alone. In the URL case, c matches
  // b's URL once host case, trailing slash and fragment are normalised away.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedSystem system;
    // Only minShared varies here; a value of 0 behaves like the default of 2, per the case above.
    Value doc = clusterCandidates(candidatesOf(c.signals), c.minShared, false, "moderate", 0.6, 24);
    EXPECT_EQ(groupsOf(doc), c.groups);
  }
}

TEST(ClusterCandidates, GroupsInIdOrderWithStableTies) {
  ScopedSystem system;
  Value doc = clusterDefaults(candidatesOf({
      signal("b", "Beta", {"https://shared.example/x"}, 10),
      signal("a", "Alpha", {"https://shared.example/x"}, 10),
      signal("c", "Gamma"),
  }));
  // "a" seeds the group (ids sorted), so "b" is its duplicate even though it
  // came first in the file.
  EXPECT_EQ(groupsOf(doc), (std::vector<std::vector<std::string>>{{"a", "b"}, {"c"}}));
  // cluster_index numbers groups in output order, so the second group has index 1.
  EXPECT_EQ(doc.get("signals").array()[1].get("cluster").get("cluster_index"), Value(1));
}

TEST(ClusterCandidates, MembersSharingTheRepresentativeIdAreNotDuplicates) {
  ScopedSystem system;
  Value doc = clusterDefaults(candidatesOf({
      signal("a", "Story", {"https://s.example/1"}, 60),
      signal("a", "Story again", {"https://s.example/1"}, 20),
      signal("", "Untitled pickup", {"https://s.example/1"}, 10),
  }));
  // All three members share one URL; the representative is the priority-60 "a".
  const Value& record = doc.get("signals").array().at(0).get("cluster");
  EXPECT_EQ(record.get("cluster_size"), Value(3));
  // The other record with id "a" is not counted as a member, so member_count is 0 even though
  // cluster_size is 3.
  EXPECT_EQ(record.get("member_count"), Value(0));
  EXPECT_EQ(record.get("member_ids"), parsed("[]"));
  // The id-less member differs from the representative, so it is listed.
  ASSERT_EQ(doc.get("clustered_duplicates").array().size(), 1u);
  // The record with the empty id differs from "a", so it is still listed as a duplicate.
  EXPECT_EQ(doc.get("clustered_duplicates").array()[0].get("signal_id"), Value(""));
  EXPECT_EQ(doc.get("clustering").get("duplicate_count"), Value(1));
}

TEST(ClusterCandidates, EmptyOrMalformedSignalsGiveAnEmptyDocument) {
  ScopedSystem system;
  // A missing signals key, a non-array value and an array with no objects are all treated as no
  // signals.
  for (const char* candidates : {R"({"signals": []})", R"({"signals": "none"})", R"({})",
                                 R"({"signals": [1, "x", null]})"}) {
    Value doc = clusterDefaults(parsed(candidates));
    EXPECT_EQ(doc.get("signals"), parsed("[]")) << candidates;
    EXPECT_EQ(doc.get("clustered_duplicates"), parsed("[]"));
    EXPECT_EQ(doc.get("pre_gated_stale"), parsed("[]"));
    EXPECT_EQ(doc.get("monitor"), parsed("{}"));
    const Value& summary = doc.get("clustering");
    for (const char* key : {"input_signal_count", "cluster_count", "representative_count",
                            "duplicate_count", "pre_gated_count"}) {
      // Every count is 0 and the band tally is empty, rather than the keys being left out.
      EXPECT_EQ(summary.get(key), Value(0)) << key;
    }
    EXPECT_EQ(summary.get("story_size_bands"), parsed("{}"));
  }
}

TEST(PickRepresentative, PrefersPriorityThenStorySizeThenSmallerId) {
  // Builds a signal with a given priority and a mechanical_scores.story_size.
  auto sized = [](const std::string& id, double priority, double size) {
    Value record = signal(id, "t", {}, priority);
    // In fmt's format string, doubled braces produce literal braces around the JSON.
    record["mechanical_scores"] = parsed(fmt::format(R"({{"story_size": {}}})", size));
    return record;
  };
  // This record has no routing, so its priority counts as 0 and z's 0.1 beats it.
  Value noRouting = parsed(R"({"id": "0"})");
  struct Case {
    const char* name;
    std::vector<Value> signals;
    const char* expected;
  } cases[] = {
      {"higher priority", {sized("a", 40, 0.9), sized("b", 41, 0.1)}, "b"},
      {"larger story size", {sized("a", 40, 0.3), sized("b", 40, 0.5)}, "b"},
      {"percent story size", {sized("a", 40, 0.3), sized("b", 40, 31)}, "b"},
      {"smaller id", {sized("d", 40, 0.3), sized("c", 40, 0.3)}, "c"},
      {"missing routing counts 0", {noRouting, sized("z", 0.1, 0)}, "z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stringValue(pickRepresentative(c.signals).get("id")), c.expected) << c.name;
  }
}

TEST(StaleEligible, NeedsAStaleBucketAndASmallEnoughBand) {
  struct Case {
    const char* bucket;
    const char* band;
    const char* maxBand;
    bool eligible;
  } cases[] = {
      {"week", "low", "moderate", true},     {"month", "moderate", "moderate", true},
      {"Week", "unknown", "moderate", true}, {"week", "high", "moderate", false},
      {"24hr", "low", "moderate", false},    {"", "low", "moderate", false},
      {"week", "moderate", "low", false},    {"week", "high", "bogus", false},
      {"week", "moderate", "bogus", true},   {"month", "major", "major", true},
      {"month", "enormous", "low", true},  // a name outside the order counts as 0
  };
  for (const auto& c : cases) {
    Value record = Value(Object{});
    // operator[] creates the missing "features" object on the way to decay_bucket.
    record["features"]["decay_bucket"] = c.bucket;
    // From the cases: the bucket is matched case-insensitively, and only week and month count as
    // stale. A band above the maximum fails, while an unrecognised band counts as 0 and passes. An
    // unrecognised maximum behaves like moderate.
    EXPECT_EQ(staleEligible(record, c.band, c.maxBand), c.eligible)
        << c.bucket << " " << c.band << " " << c.maxBand;
  }
}

TEST(SignificantTitleTokens, DropsStopWordsAndShortTokens) {
  std::set<std::string> expected = {"acme", "mover", "robot", "ceo", "2.0"};
  // Tokens are lowercased and stripped of surrounding punctuation; stop words and one-character
  // tokens such as "3" and "v" are dropped, while the dot inside "2.0" stays.
  EXPECT_EQ(significantTitleTokens("Acme launches the new Mover 3 robot, says CEO: v 2.0 is out"),
            expected);
  EXPECT_TRUE(significantTitleTokens("").empty());
  // A title made only of stop words yields no tokens.
  EXPECT_TRUE(significantTitleTokens("How it's first: up and down").empty());
}

TEST(SignalURLKeys, NormalisesEvidenceURLs) {
  Value record = parsed(R"({"evidence": [
    {"url": "https://Example.com/a/?utm_source=x"}, {"url": "https://example.com/a"},
    {"url": ""}, {"title": "no url"}, "junk"]})");
  // The first two URLs collapse to one key once host case, trailing slash and tracking query are
  // removed; the empty URL, the URL-less entry and the non-object entry add nothing.
  EXPECT_EQ(signalURLKeys(record), std::set<std::string>{"https://example.com/a"});
}

TEST(ClusterCommand, RejectsSettingsThatCannotBeWritten) {
  ScopedSystem system;
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* err;
  } cases[] = {
      {{}, 1, "[error] --candidates is required\n"},
      // Non-finite numbers are refused by the flag parser, before any work.
      {{"--candidates", fixturePath("candidates.json"), "--title-overlap", "NaN"},
       2,
       "invalid value \"NaN\" for flag -title-overlap: not a finite number\nUsage of cluster:\n"},
      {{"--candidates", fixturePath("candidates.json"), "--window-hours=+Inf"},
       2,
       "invalid value \"+Inf\" for flag -window-hours: not a finite number\nUsage of cluster:\n"},
  };
  for (const auto& c : cases) {
    CommandResult result = runCommand(cmdCluster, c.args);
    EXPECT_EQ(result.status, c.status);
    // A prefix check is used because the parser's usage text continues after these lines.
    EXPECT_TRUE(startsWith(result.err, c.err)) << result.err;
    // No partial document is printed on any of these failures.
    EXPECT_EQ(result.out, "");
  }
}

}  // namespace
}  // namespace tidewire
