/*
 * Tests the coarse relevance filter, which matches worker verdicts to candidate signals and keeps
 * only those whose final decision is in the include set. The command tests run cmdFilterApply end
 * to end on a fixed clock and a temp decisions file. That path validates every verdict against the
 * candidate ids, trims and normalises each decision, and lets the recall guard turn some
 * rejections into monitor_only. It then splits signals into kept and rejected and summarises the
 * counts. The later tests call applyDecisions, normalizeDecision, applyCoarseRecallGuard,
 * coarseRecallMatches and evidenceHost directly to pin down each rule. When validation fails,
 * every problem is reported at once and no output file is written.
 */
#include "pipeline/filter.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "detector/detector_profile.hpp"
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
using testing::writeJSONFile;

/// Verdicts for the five fixture candidates: one keep, four rejections or
/// watches that exercise both recall guards.
constexpr const char* kFixtureDecisions = R"([
  {"signal_id": "1a2b3c4d5e6f7081", "decision": "keep", "reason": "competitor_news",
   "rationale": "Direct competitor recall.", "confidence": "high",
   "evidence_urls": "https://www.reuters.com/business/initech-recalls-warehouse-robots-2026-05-10/"},
  {"signal_id": " 2b3c4d5e6f708192 ", "decision": "reject", "reason": "duplicate_pickup",
   "rationale": "Same recall as the Reuters story.", "extra": "dropped"},
  {"signal_id": "3c4d5e6f708192a3", "decision": "reject", "reason": "no_profile_bridge",
   "rationale": ""},
  {"signal_id": "4d5e6f708192a3b4", "decision": "reject", "reason": "off_topic",
   "rationale": "Restaurant story.", "confidence": "high"},
  {"signal_id": "5e6f708192a3b4c5", "decision": "monitor_only", "reason": "stale_funding",
   "rationale": "Old funding round.", "evidence_urls": ["", " https://techcrunch.com/x "]}
])";

// Gives each test its own ScopedSystem clock and temp directory, so written files and the reported
// time never leak between tests.
class FilterApplyTest : public ::testing::Test {
 protected:
  // The clock value becomes the output's generated_at. Its half-second fraction checks that
  // sub-second precision is written back unchanged.
  void SetUp() override { system_.setNow("2026-05-10T12:30:00.5Z"); }

  // Always reads the fixture candidates and writes the decisions to a fresh temp file. Extra flags
  // go after the required ones, so tests can add --include, --output or --allow-missing.
  CommandResult run(const std::string& decisions, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--candidates", fixturePath("candidates.json"), "--decisions",
                                     dir_.write("decisions.json", decisions)};
    args.insert(args.end(), extra.begin(), extra.end());
    // runCommand captures the exit status, stdout and stderr so each can be asserted separately.
    return runCommand(cmdFilterApply, args);
  }

  ScopedSystem system_;
  TempDir dir_;
};

// With no --include flag only "keep" verdicts are emitted, so exactly one of the five fixture
// signals is selected.
TEST_F(FilterApplyTest, KeepsIncludedVerdictsAndGuardsBigOrBridgedStories) {
  CommandResult result = run(kFixtureDecisions);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  Value doc = parsed(result.out);
  Value candidates = fixture("candidates.json");

  // The output passes the candidates' monitor and source_errors blocks through unchanged, and
  // republishes the candidates' diagnostics under the name detector_diagnostics.
  EXPECT_EQ(doc.get("version"), Value(1.0));
  EXPECT_EQ(stringValue(doc.get("generated_at")), "2026-05-10T12:30:00.5Z");
  EXPECT_EQ(doc.get("monitor"), candidates.get("monitor"));
  EXPECT_EQ(doc.get("detector_diagnostics"), candidates.get("diagnostics"));
  EXPECT_EQ(doc.get("source_errors"), candidates.get("source_errors"));

  // The kept signal is copied whole, plus its normalised decision.
  ASSERT_EQ(idsOf(doc.get("signals")), std::vector<std::string>{"1a2b3c4d5e6f7081"});
  Value kept = doc.get("signals").array()[0];
  Value original = candidates.get("signals").array()[0];
  // Every key of the original candidate must survive on the kept signal; the decision is only
  // added beside them.
  for (const auto& [key, value] : original.object()) EXPECT_EQ(kept.get(key), value) << key;
  // Normalisation turns the single evidence_urls string into a one-element list.
  EXPECT_EQ(kept.get("coarse_relevance"), parsed(R"({
    "signal_id": "1a2b3c4d5e6f7081", "decision": "keep", "reason": "competitor_news",
    "rationale": "Direct competitor recall.", "confidence": "high",
    "evidence_urls": ["https://www.reuters.com/business/initech-recalls-warehouse-robots-2026-05-10/"]
  })"));

  // Counts: five inputs, five decisions, one selected and four rejected, because everything not in
  // the include set counts as rejected.
  const Value& summary = doc.get("coarse_relevance");
  EXPECT_EQ(summary.get("input_signal_count"), Value(5.0));
  EXPECT_EQ(summary.get("decision_count"), Value(5.0));
  EXPECT_EQ(summary.get("selected_count"), Value(1.0));
  EXPECT_EQ(summary.get("rejected_count"), Value(4.0));
  EXPECT_EQ(summary.get("missing_count"), Value(0.0));
  EXPECT_EQ(summary.get("included_decisions"), parsed(R"(["keep"])"));
  // These counts are taken after the guard runs. Two rejections became monitor_only and the third
  // monitor_only was given by the worker, so reject holds only the off_topic verdict.
  EXPECT_EQ(summary.get("decision_counts"),
            parsed(R"({"keep": 1, "monitor_only": 3, "reject": 1})"));
  // reason_counts also uses guarded reasons, so big_story_surfaced and plausible_client_bridge
  // replace the worker's duplicate_pickup and no_profile_bridge.
  EXPECT_EQ(summary.get("reason_counts"),
            parsed(R"({"big_story_surfaced": 1, "competitor_news": 1, "off_topic": 1,
                       "plausible_client_bridge": 1, "stale_funding": 1})"));
  // Exactly the two rejections the guard rewrote count as overrides; the worker's own monitor_only
  // verdict does not.
  EXPECT_EQ(summary.get("guardrail_override_count"), Value(2.0));
  EXPECT_EQ(summary.get("missing_signals"), parsed("[]"));

  // Rejected entries: the summary plus the (possibly guarded) verdict.
  const Array& rejected = summary.get("rejected_signals").array();
  // Rejected entries follow candidate order. The id " 2b3c4d5e6f708192 " was given with spaces, so
  // matching it here shows ids are trimmed before lookup.
  ASSERT_EQ(idsOf(summary.get("rejected_signals")),
            (std::vector<std::string>{"2b3c4d5e6f708192", "3c4d5e6f708192a3", "4d5e6f708192a3b4",
                                      "5e6f708192a3b4c5"}));
  EXPECT_EQ(rejected[0].get("decision"), Value("monitor_only"));
  EXPECT_EQ(rejected[0].get("reason"), Value("big_story_surfaced"));
  // The guard appends its explanation to the worker's rationale. The big-story reason comes from
  // two independent source domains while the story_size band is unknown.
  EXPECT_EQ(rejected[0].get("rationale"),
            Value("Same recall as the Reuters story. Never hard-dropped — big story (widely "
                  "covered (2 independent source domains, band=unknown)); surfaced as a "
                  "suggestion for human judgment."));
  // The verdict named no URLs, so these two URLs come from the candidate's own summary fields in
  // the rejected entry.
  EXPECT_EQ(rejected[0].get("evidence_urls").array().size(), 2u);
  EXPECT_EQ(rejected[1].get("reason"), Value("plausible_client_bridge"));
  EXPECT_EQ(rejected[2].get("decision"), Value("reject"));
  EXPECT_EQ(rejected[2].get("reason"), Value("off_topic"));
  EXPECT_EQ(rejected[3].get("decision"), Value("monitor_only"));
  // Rejected entries hold the verdict fields directly; only kept signals nest the decision under
  // coarse_relevance.
  EXPECT_FALSE(rejected[3].find("coarse_relevance"));
}

// Adding monitor_only to the include set emits the guarded signals as well. Output follows
// candidate order, and only the off_topic rejection stays rejected.
TEST_F(FilterApplyTest, IncludingMonitorOnlyEmitsGuardedSignalsInCandidateOrder) {
  // Both the spaced and the "=" flag forms are accepted, and repeated --include values accumulate
  // rather than replace.
  CommandResult result = run(kFixtureDecisions, {"--include", "keep", "--include=monitor_only"});
  ASSERT_EQ(result.status, 0) << result.err;
  Value doc = parsed(result.out);
  EXPECT_EQ(idsOf(doc.get("signals")),
            (std::vector<std::string>{"1a2b3c4d5e6f7081", "2b3c4d5e6f708192", "3c4d5e6f708192a3",
                                      "5e6f708192a3b4c5"}));
  EXPECT_EQ(doc.get("coarse_relevance").get("included_decisions"),
            parsed(R"(["keep", "monitor_only"])"));
  EXPECT_EQ(idsOf(doc.get("coarse_relevance").get("rejected_signals")),
            std::vector<std::string>{"4d5e6f708192a3b4"});

  const Value& bridged = doc.get("signals").array()[2].get("coarse_relevance");
  // When the worker gives an empty rationale, the bridge guard starts from a default sentence. It
  // then forces confidence to low, keeps the original decision and reason, and lists each match
  // that justified the override.
  EXPECT_EQ(bridged, parsed(R"({
    "signal_id": "3c4d5e6f708192a3", "decision": "monitor_only", "reason": "plausible_client_bridge",
    "rationale": "Worker rejected as missing a profile bridge. Kept for review because detector/profile evidence matched: Globex Logistics, profile_match=0.301, large_story_recall story_size=0.301 profile_match=0.301.",
    "confidence": "low", "evidence_urls": [],
    "original_decision": "reject", "original_reason": "no_profile_bridge",
    "guardrail": "profile_match_recall_guard",
    "guardrail_matches": ["Globex Logistics", "profile_match=0.301",
                          "large_story_recall story_size=0.301 profile_match=0.301"]
  })"));
}

// Wrapping the list in {"decisions": ...} must give byte-identical output, so either document
// shape can be used.
TEST_F(FilterApplyTest, BareListAndDecisionsObjectGiveTheSameDocument) {
  CommandResult list = run(kFixtureDecisions);
  CommandResult object = run(std::string(R"({"decisions": )") + kFixtureDecisions + "}");
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(object.status, 0) << object.err;
  EXPECT_EQ(object.out, list.out);
}

// Covers an object without a decisions key, a decisions value that is not a list, and three bare
// scalars. Each exits 1 with one message and nothing on stdout.
TEST_F(FilterApplyTest, RejectsDecisionDocumentsOfTheWrongShape) {
  for (const char* decisions :
       {R"({"items": []})", R"({"decisions": {"a": 1}})", "null", "42", R"("keep")"}) {
    CommandResult result = run(decisions);
    EXPECT_EQ(result.status, 1) << decisions;
    EXPECT_EQ(result.out, "") << decisions;
    EXPECT_EQ(result.err,
              "[error] decisions JSON must be a list or an object with a decisions list\n")
        << decisions;
  }
}

// Errors are listed in decision order and the missing-signal summary comes last. Only the first
// line carries the [error] prefix.
TEST_F(FilterApplyTest, CollectsEveryDecisionProblemAndWritesNothing) {
  std::string output = dir_.file("relevant_candidates.json");
  // The invalid "Keep" entry still reserves its id, so the third entry is a duplicate. The entry
  // with an empty decision still counts as present, leaving three signals missing. The bare string
  // entry adds no line of its own.
  CommandResult result = run(R"([
    {"decision": "keep"},
    {"signal_id": "1a2b3c4d5e6f7081", "decision": "Keep"},
    {"signal_id": "1a2b3c4d5e6f7081", "decision": "keep"},
    {"signal_id": "ffffffffffffffff", "decision": "keep"},
    {"signal_id": "2b3c4d5e6f708192", "decision": ""},
    "not a decision"
  ])",
                             {"--output", output});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "[error] decision missing signal_id\n"
            "1a2b3c4d5e6f7081: unsupported decision=Keep\n"
            "duplicate decision for signal_id=1a2b3c4d5e6f7081\n"
            "decision references unknown signal_id=ffffffffffffffff\n"
            "2b3c4d5e6f708192: unsupported decision=\n"
            "missing decisions for 3 signal(s): 3c4d5e6f708192a3, 4d5e6f708192a3b4, "
            "5e6f708192a3b4c5\n");
  // Validation failures stop the run before the output file is created.
  EXPECT_FALSE(std::filesystem::exists(output));
}

// Control characters in a signal id are written as \xNN in the error, so a decisions file cannot
// add fake log lines or terminal escapes. --allow-missing does not excuse an unknown id.
TEST_F(FilterApplyTest, AnIdFromTheAgentsFileCannotForgeALine) {
  CommandResult result = run(
      R"([{"signal_id": "evil\n[success] done\u001b[2J", "decision": "keep"}])",
      {"--allow-missing", "--output", dir_.file("out.json")});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "[error] decision references unknown signal_id=evil\\x0a[success] done\\x1b[2J\n");
}

/// A candidates document of n signals whose ids arrive out of order.
Value manyCandidates(int n) {
  // Signals are built in descending id order, so the tests can tell whether results are sorted or
  // kept in candidate order.
  Value doc = parsed(R"({"signals": []})");
  for (int i = n - 1; i >= 0; --i) {
    Value signal = parsed(R"({"title": "Story", "routing": {"lane": "profile_relevance"}})");
    // Two-digit zero padding keeps string order equal to numeric order for these ids, so sig10
    // cannot sort between sig01 and sig02.
    signal["id"] = fmt::format("sig{:02d}", i);
    signal["evidence"] = parsed(fmt::format(R"([{{"url": "https://news.example/{}"}}])", i));
    doc["signals"].push_back(signal);
  }
  return doc;
}

// The missing-ids message sorts ascending, lists at most eight ids and adds "..." only when more
// are missing. With ten missing it stops at sig07; with exactly eight it has no ellipsis.
TEST(ApplyDecisions, MissingDecisionsListTheFirstEightIdsAscending) {
  ScopedSystem system;
  auto result = applyDecisions(manyCandidates(10), parsed("[]"), {"keep"}, false, false);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            "missing decisions for 10 signal(s): sig00, sig01, sig02, sig03, sig04, sig05, "
            "sig06, sig07...");

  auto eight = applyDecisions(manyCandidates(8), parsed("[]"), {"keep"}, false, false);
  ASSERT_FALSE(eight);
  EXPECT_EQ(eight.error().message,
            "missing decisions for 8 signal(s): sig00, sig01, sig02, sig03, sig04, sig05, "
            "sig06, sig07");
}

// These decisions leave sig00 and sig02 missing and name one unknown id, so each allowance alone
// still fails on the other problem and only both together succeed.
TEST(ApplyDecisions, AllowancesLetMissingAndUnknownThrough) {
  ScopedSystem system;
  Value decisions = parsed(R"([
    {"signal_id": "sig01", "decision": "keep"},
    {"signal_id": "elsewhere", "decision": "reject", "reason": "off_topic"}
  ])");
  EXPECT_FALSE(applyDecisions(manyCandidates(3), decisions, {"keep"}, true, false));
  EXPECT_FALSE(applyDecisions(manyCandidates(3), decisions, {"keep"}, false, true));

  auto result = applyDecisions(manyCandidates(3), decisions, {"keep"}, true, true);
  ASSERT_TRUE(result) << result.error().message;
  const Value& summary = result->get("coarse_relevance");
  // The unknown decision still counts toward decision_count and both per-key tallies. The keep
  // verdict gave no reason, so it is tallied under "".
  EXPECT_EQ(summary.get("decision_count"), Value(2));
  EXPECT_EQ(testing::roundTrip(summary.get("decision_counts")),
            parsed(R"({"keep": 1, "reject": 1})"));
  EXPECT_EQ(testing::roundTrip(summary.get("reason_counts")), parsed(R"({"": 1, "off_topic": 1})"));
  // rejected_count is 0 because the unknown verdict has no candidate, and the missing signals are
  // counted apart from the rejected ones.
  EXPECT_EQ(summary.get("rejected_count"), Value(0));
  EXPECT_EQ(summary.get("missing_count"), Value(2));
  EXPECT_EQ(idsOf(result->get("signals")), std::vector<std::string>{"sig01"});
  // Unlike the sorted error message, missing_signals keeps candidate order, so sig02 comes before
  // sig00. Each entry is the signal summary with evidence URLs taken from evidence[].url.
  EXPECT_EQ(toJSON(summary.get("missing_signals")), toJSON(parsed(R"([
    {"signal_id": "sig02", "signal_title": "Story", "sources": [],
     "routing": {"lane": "profile_relevance"}, "evidence_urls": ["https://news.example/2"]},
    {"signal_id": "sig00", "signal_title": "Story", "sources": [],
     "routing": {"lane": "profile_relevance"}, "evidence_urls": ["https://news.example/0"]}
  ])")));
}

// Exactly six keys are kept and unknown ones such as score are dropped. Non-strings are
// stringified (12 to "12", 3.5 to "3.5"), null becomes "", blank URLs are removed, and confidence
// defaults to "medium".
TEST(NormalizeDecision, KeepsExactlySixTrimmedKeys) {
  Value normalized = normalizeDecision(parsed(R"({
    "signal_id": 12, "decision": " reject ", "reason": null, "rationale": 3.5,
    "evidence_urls": [" https://a.example ", "", 3], "score": 0.9
  })"));
  EXPECT_EQ(toJSON(normalized), toJSON(parsed(R"({
    "confidence": "medium", "decision": "reject", "evidence_urls": ["https://a.example", "3"],
    "rationale": "3.5", "reason": "", "signal_id": "12"
  })")));
}

/// The fixture's profile: Acme Robotics with competitors Initech and Globex.
monitorProfile fixtureProfile() {
  // Reads the monitor profile from the fixture candidates, so guard and match tests use the same
  // terms as the command tests.
  return profileFromMap(fixture("candidates.json").get("monitor").get("profile"));
}

// Only reject verdicts are rewritten, and a keep on a major story is left alone. Any reason
// qualifies a big story, but the bridge guard needs a no-bridge reason (no_profile_bridge or
// major_news_no_bridge) plus at least one match, so an off_topic rejection with matches stays
// rejected.
TEST(ApplyCoarseRecallGuard, OverridesOnlyRejectionsOfBigOrBridgedStories) {
  // A story is big when its band is high or major; a story_size score of 0.8 gives major. With an
  // unknown band, it is also big when two independent hosts appear, counting container or source
  // names when there is no URL, or when source_agreement is 0.5. A moderate band is not big
  // however many hosts it has, and press-release evidence does not count as a host.
  struct Case {
    const char* name;
    const char* signal;
    const char* decision;
    const char* verdict;
    // An empty guardrail marks cases where the guard must return the normalised decision
    // unchanged.
    const char* guardrail;  // "" when unchanged
    const char* rationale;
  } cases[] = {
      {"high band, any reason", R"({"story_size": {"band": "high"}})",
       R"({"decision": "reject", "reason": "off_topic", "rationale": "Not ours."})", "monitor_only",
       "big_story_recall",
       "Not ours. Never hard-dropped — big story (story_size band=high); surfaced as a "
       "suggestion for human judgment."},
      {"major band from score, default rationale", R"({"mechanical_scores": {"story_size": 0.8}})",
       R"({"decision": "reject", "reason": ""})", "monitor_only", "big_story_recall",
       "Worker flagged this as weak. Never hard-dropped — big story (story_size band=major); "
       "surfaced as a suggestion for human judgment."},
      {"unknown band, two hosts",
       R"({"evidence": [{"url": "https://www.reuters.com/a"}, {"url": "https://reuters.com/b"},
                        {"url": "https://apnews.com/c"}]})",
       R"({"decision": "reject", "reason": "off_topic", "rationale": "Meh."})", "monitor_only",
       "big_story_recall",
       "Meh. Never hard-dropped — big story (widely covered (2 independent source domains, "
       "band=unknown)); surfaced as a suggestion for human judgment."},
      {"unknown band, containers as outlets",
       R"({"evidence": [{"url": "", "container": "Reuters"}, {"source": "x"}]})",
       R"({"decision": "reject", "reason": "off_topic"})", "monitor_only", "big_story_recall",
       "Worker flagged this as weak. Never hard-dropped — big story (widely covered (2 "
       "independent source domains, band=unknown)); surfaced as a suggestion for human "
       "judgment."},
      {"unknown band, strong agreement",
       R"({"mechanical_scores": {"source_agreement": 0.5}, "evidence": [{"url": "https://a.com/1"}]})",
       R"({"decision": "reject", "reason": "off_topic"})", "monitor_only", "big_story_recall",
       "Worker flagged this as weak. Never hard-dropped — big story (strong cross-source "
       "agreement (band=unknown)); surfaced as a suggestion for human judgment."},
      {"promotional outlets do not count",
       R"({"evidence": [{"url": "https://a.com/1"},
                        {"url": "https://prnewswire.com/2", "metadata": {"publicationType": "Press-Release"}}]})",
       R"({"decision": "reject", "reason": "off_topic"})", "reject", "", ""},
      {"moderate band with many hosts is not big",
       R"({"story_size": {"band": "moderate"},
           "evidence": [{"url": "https://a.com/1"}, {"url": "https://b.com/2"}]})",
       R"({"decision": "reject", "reason": "off_topic"})", "reject", "", ""},
      {"keep is never touched", R"({"story_size": {"band": "major"}})",
       R"({"decision": "keep", "reason": "off_topic"})", "keep", "", ""},
      {"small story off topic with matches",
       R"({"title": "Initech earnings", "profile_matches": ["Initech"]})",
       R"({"decision": "reject", "reason": "off_topic"})", "reject", "", ""},
      {"small story without bridge but with matches",
       R"({"title": "Initech earnings beat estimates", "features": {"profile_matches": ["initech"]}})",
       R"({"decision": "reject", "reason": "no_profile_bridge", "rationale": "No link."})",
       "monitor_only", "profile_match_recall_guard",
       "No link. Kept for review because detector/profile evidence matched: initech."},
      {"major news without bridge, matched in evidence",
       R"({"title": "Port strike", "evidence": [{"excerpt": "Delays hit the supply chain."}]})",
       R"({"decision": "reject", "reason": "major_news_no_bridge"})", "monitor_only",
       "profile_match_recall_guard",
       "Worker rejected as missing a profile bridge. Kept for review because detector/profile "
       "evidence matched: supply chain."},
      {"no bridge and nothing matched", R"({"title": "Celebrity chef opens restaurant"})",
       R"({"decision": "reject", "reason": "no_profile_bridge"})", "reject", "", ""},
  };
  monitorProfile profile = fixtureProfile();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Decisions are normalised first, as the command does, so the guard always sees trimmed
    // strings and the six keys.
    Value decision = normalizeDecision(parsed(c.decision));
    Value guarded = applyCoarseRecallGuard(decision, parsed(c.signal), profile);
    EXPECT_EQ(guarded.get("decision"), Value(c.verdict));
    if (std::string(c.guardrail).empty()) {
      // Unchanged means equal as a whole value, so the guard must add no bookkeeping keys to a
      // decision it leaves alone.
      EXPECT_EQ(guarded, decision);
      continue;
    }
    EXPECT_EQ(guarded.get("guardrail"), Value(c.guardrail));
    EXPECT_EQ(guarded.get("rationale"), Value(c.rationale));
    EXPECT_EQ(guarded.get("original_decision"), Value("reject"));
    EXPECT_EQ(guarded.get("original_reason"), decision.get("reason"));
    EXPECT_EQ(guarded.get("confidence"), Value("low"));
    // Big-story overrides record weakness_flag and guardrail_band. Bridge overrides record
    // guardrail_matches instead, and each kind gets its own replacement reason.
    bool big = std::string(c.guardrail) == "big_story_recall";
    EXPECT_EQ(guarded.get("reason"), Value(big ? "big_story_surfaced" : "plausible_client_bridge"));
    EXPECT_EQ(guarded.find("weakness_flag") != nullptr, big);
    EXPECT_EQ(guarded.find("guardrail_band") != nullptr, big);
    EXPECT_EQ(guarded.find("guardrail_matches") != nullptr, !big);
  }
}

// The band is stored lowercased ("High" to "high"), and the worker's original reason is kept as
// the weakness flag. An empty profile is enough, because a big story needs no profile terms.
TEST(ApplyCoarseRecallGuard, BigStoryRecordsBandAndWeakness) {
  Value decision = normalizeDecision(
      parsed(R"({"decision": "reject", "reason": "weak_match", "rationale": "  "})"));
  Value guarded =
      applyCoarseRecallGuard(decision, parsed(R"({"story_size": {"band": "High"}})"), {});
  EXPECT_EQ(guarded.get("guardrail_band"), Value("high"));
  EXPECT_EQ(guarded.get("weakness_flag"), Value("weak_match"));
  EXPECT_EQ(guarded.get("original_reason"), Value("weak_match"));
}

// Stored matches come first, from profile_matches and then features.profile_matches. They are
// trimmed, blanks are dropped, and case-insensitive duplicates keep their first spelling. Profile
// terms found in the title, query or evidence excerpts follow, then the score lines.
TEST(CoarseRecallMatches, CollectsStoredTermsProfileTermsAndScoresOnce) {
  monitorProfile profile = fixtureProfile();
  Value signal = parsed(R"({
    "title": "Initech and Globex Logistics expand robotics push",
    "query": "warehouse automation",
    "profile_matches": ["Initech", "", "  INITECH "],
    "features": {"profile_matches": ["Robotics", "supply chain"]},
    "mechanical_scores": {"profile_match": 0.125, "story_size": 0.3},
    "evidence": [{"excerpt": "Both target supply chain leaders."}]
  })");
  // "warehouse automation" comes from the query and "Globex Logistics" from the title. "supply
  // chain" in the excerpt is already listed, so it is not repeated.
  EXPECT_EQ(coarseRecallMatches(signal, profile),
            (std::vector<std::string>{"Initech", "Robotics", "supply chain", "warehouse automation",
                                      "Globex Logistics", "profile_match=0.125",
                                      "large_story_recall story_size=0.3 profile_match=0.125"}));

  // Without profile match text only the stored and found terms count.
  EXPECT_EQ(coarseRecallMatches(signal, monitorProfile{}),
            (std::vector<std::string>{"Initech", "Robotics", "supply chain"}));

  Value weak = parsed(
      R"({"title": "Unrelated", "mechanical_scores": {"profile_match": 0.0499, "story_size": 0.9}})");
  // A profile_match of 0.0499 adds no profile_match line, but a story_size of 0.9 still adds the
  // large-story line. Scores print in shortest form, such as 0.3 and 0.0499.
  EXPECT_EQ(coarseRecallMatches(weak, profile),
            std::vector<std::string>{"large_story_recall story_size=0.9 profile_match=0.0499"});
  Value exact = parsed(R"({"title": "Unrelated", "mechanical_scores": {"profile_match": 0.05}})");
  // 0.05 is inclusive for the profile_match line, and without a story_size score no large-story
  // line is added.
  EXPECT_EQ(coarseRecallMatches(exact, profile), std::vector<std::string>{"profile_match=0.05"});
}

TEST(EvidenceHost, StripsWWWPortAndCase) {
  struct Case {
    const char* url;
    const char* host;
  } cases[] = {
      {" https://WWW.Reuters.com:443/x ", "reuters.com"},
      {"https://www2.example.com/", "www2.example.com"},
      {"https://news.www.example.com/", "news.www.example.com"},
      {"reuters.com/business", ""},
      {"", ""},
      {"http://[::1", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(evidenceHost(c.url), c.host) << c.url;
}

}  // namespace
}  // namespace tidewire
