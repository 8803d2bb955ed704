/*
 * Tests the run-summary command and summarizeRunAt, which read a detector candidates document plus
 * whatever agent artifacts sit beside it in its directory and build one JSON summary. The fixture
 * pins the clock, writes candidates.json into a temporary run directory, and summarize() runs the
 * command with that path first and any extra flags. It then checks for exit 0 and empty stderr and
 * parses stdout. The tests cover stage statuses taken from which artifacts exist, counts and lanes
 * drawn from diagnostics or rebuilt from debug rows, per-artifact summaries that record parse
 * errors instead of failing, --top limits, output files and argument checking.
 */
#include "pipeline/run_summary.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/core/system.hpp"
#include "base/text/strings.hpp"
#include "pipeline/pipeline_test_util.hpp"

namespace tidewire {
namespace {

using testing::CommandResult;
using testing::fixture;
using testing::fixturePath;
using testing::parsed;
using testing::runCommand;
using testing::ScopedSystem;
using testing::slurp;
using testing::TempDir;
using testing::writeJSONFile;

// The nine stages in the order the summary's "pipeline" array is expected to list them; the
// fresh-run test builds its expected statuses from this order.
const char* const kStages[] = {"detector",        "coarse_relevance", "relevance_apply",
                               "clustering",      "story_origin",     "freshness_gate",
                               "standing_triage", "final_report",     "run_report"};

class RunSummaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fixed clock lets generated_at be compared exactly.
    system_.setNow("2026-05-10T12:05:00.123Z");
    // Holds the written path; every summarize() call passes it as the single positional input,
    // ahead of any extra flags.
    candidates_ = writeJSONFile(run_, "candidates.json", fixture("candidates.json"));
  }

  // EXPECT rather than ASSERT records a failed run but still parses and returns whatever was
  // printed, so the caller's checks also report.
  Value summarize(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {candidates_};
    args.insert(args.end(), extra.begin(), extra.end());
    CommandResult result = runCommand(cmdRunSummary, args);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    return parsed(result.out);
  }

  ScopedSystem system_;
  TempDir run_;
  std::string candidates_;
};

// Flattens the pipeline array into "stage=status" strings, so one vector comparison shows every
// mismatched stage at once.
std::vector<std::string> stageStatuses(const Value& summary) {
  std::vector<std::string> statuses;
  for (const Value& stage : summary.get("pipeline").array()) {
    statuses.push_back(stringValue(stage.get("stage")) + "=" + stringValue(stage.get("status")));
  }
  return statuses;
}

TEST_F(RunSummaryTest, FreshRunDirectoryShowsOnlyTheDetectorDone) {
  Value summary = summarize();
  EXPECT_EQ(summary.get("generated_at"), Value("2026-05-10T12:05:00.123Z"));
  EXPECT_EQ(summary.get("input_path"), Value(candidates_));
  EXPECT_EQ(summary.get("run_dir"), Value(run_.path()));

  std::vector<std::string> expected;
  for (const char* stage : kStages) {
    // expected.empty() is true only on the first pass, so the result is "detector=done" followed
    // by eight "=pending" entries.
    expected.push_back(std::string(stage) + (expected.empty() ? "=done" : "=pending"));
  }
  EXPECT_EQ(stageStatuses(summary), expected);
  // Index 5 is freshness_gate in kStages; its entry also names targeted_candidates.json, the
  // artifact it is tracked by.
  EXPECT_EQ(summary.get("pipeline").array()[5],
            parsed(R"({"stage": "freshness_gate", "status": "pending",
                       "artifact": "targeted_candidates.json"})"));

  const Value& artifacts = summary.get("artifacts");
  // Thirteen artifact entries are listed whether or not their files exist.
  EXPECT_EQ(artifacts.object().size(), 13u);
  EXPECT_EQ(artifacts.get("candidates").get("exists"), Value(true));
  // The candidates entry reports the file's real size in bytes.
  EXPECT_EQ(artifacts.get("candidates").get("bytes"),
            Value(double(std::filesystem::file_size(candidates_))));
  // A missing artifact is still listed, with exists false and bytes 0.
  EXPECT_EQ(
      artifacts.get("run_report"),
      parsed(fmt::format(R"({{"path": "{}/run.md", "exists": false, "bytes": 0}})", run_.path())));
  // For a missing final report the file summary carries only exists and path, with no bytes field.
  EXPECT_EQ(
      summary.get("final_report_file"),
      parsed(fmt::format(R"({{"exists": false, "path": "{}/final_report.md"}})", run_.path())));
}

TEST_F(RunSummaryTest, SummarisesTheDetectorDocument) {
  // --top 2 limits both the top_signals and top_dropped_signals lists to two rows.
  Value summary = summarize({"--top", "2"});
  Value candidates = fixture("candidates.json");
  const Value& diagnostics = candidates.get("diagnostics");

  EXPECT_EQ(summary.get("monitor"), parsed(R"({
    "name": "acme-robotics", "generated_at": "2026-05-10T12:00:00Z",
    "profile_name": "Acme Robotics",
    "queries": ["warehouse automation", "robotics", "Initech", "\"Globex Logistics\""],
    "feed_urls": ["https://feeds.reuters.com/reuters/businessNews"],
    "sources_requested": ["news_search", "x_news", "x"],
    "sources_used": ["news_search", "x_news", "x", "major_feed"],
    "lookback_days": 7, "max_age_hours": 168, "depth": "default", "mock": false})"));
  EXPECT_EQ(summary.get("counts"), parsed(R"({
    "selected_unique_signals": 5, "total_scored_signals": 7, "total_emitted_signals": 5,
    "debug_all_scored_rows": 3, "debug_unique_scored_signal_ids": 3, "debug_selected_rows": 1,
    "debug_unselected_rows": 2, "debug_duplicate_scored_rows": 0, "source_errors": 1})"));
  EXPECT_EQ(summary.get("selection"), diagnostics.get("selection"));
  // scored and emitted come straight from the diagnostics lane maps, while dropped_debug is
  // computed here from debug rows, keyed by lane.
  EXPECT_EQ(summary.get("lanes"),
            parsed(fmt::format(R"({{
    "scored": {}, "emitted": {},
    "dropped_debug": {{"profile_relevance_weak": 1, "x_posts_weak": 1}}}})",
                               toJSONCompact(diagnostics.get("signals_by_lane")),
                               toJSONCompact(diagnostics.get("emitted_by_lane")))));
  EXPECT_EQ(summary.get("sources").get("evidence_by_source"),
            diagnostics.get("evidence_by_source"));
  EXPECT_EQ(summary.get("sources").get("source_errors"), candidates.get("source_errors"));
  EXPECT_EQ(summary.get("sources").get("source_status"), diagnostics.get("source_status"));
  EXPECT_EQ(summary.get("hygiene_rejections"), diagnostics.get("hygiene_rejections"));
  EXPECT_EQ(summary.get("coarse_relevance"), parsed("{}"));
  // Without a coarse decisions file in the run directory, the coarse count is 0.
  EXPECT_EQ(summary.get("deterministic_exclusions"),
            parsed(R"({"coarse_rejected_in_input": 0, "safety_flagged_in_input": 1})"));

  // Top signals in input order; dropped rows by queue priority, highest first.
  const Array& top = summary.get("top_signals").array();
  // ASSERT ends the test before top[0] is indexed on a shorter array.
  ASSERT_EQ(top.size(), 2u);
  // A top row flattens routing into lane and queue_priority, and reports story_origin,
  // freshness_gate and coarse_relevance as null when the signal carries none of them.
  EXPECT_EQ(top[0], parsed(R"({
    "id": "1a2b3c4d5e6f7081",
    "title": "Initech recalls warehouse robots after federal safety probe",
    "query": "Initech", "lane": "profile_relevance", "queue_priority": 61.2,
    "decay_bucket": "4hr", "profile_match": 0.214, "major_news": 0, "momentum": 0,
    "source_agreement": 0.42,
    "story_size": {"band": "high", "basis": "publication_metadata", "confidence": "medium",
                   "known_outlet_count": 2, "known_traffic_count": 2, "known_authority_count": 2,
                   "score": 52.3, "top_outlets": []},
    "story_origin": null, "freshness_gate": null, "coarse_relevance": null,
    "evidence": [
      {"source": "news_search", "title": "Initech recalls warehouse robots after federal safety probe",
       "url": "https://www.reuters.com/business/initech-recalls-warehouse-robots-2026-05-10/",
       "published_at": "2026-05-10T09:30:00Z", "author": "Jane Park", "engagement": {},
       "metadata": {"domain_authority": 94, "estimated_monthly_organic_traffic": 85000000,
                    "publication_type": "news"}},
      {"source": "news_search", "title": "Initech pulls its warehouse robots off the floor",
       "url": "https://www.theverge.com/2026/5/10/initech-mover-recall",
       "published_at": "2026-05-10T10:05:00Z", "author": null, "engagement": {},
       "metadata": {"domain_authority": 92, "estimated_monthly_organic_traffic": 40000000}}]})"));
  const Array& dropped = summary.get("top_dropped_signals").array();
  ASSERT_EQ(dropped.size(), 2u);
  EXPECT_EQ(dropped[0].get("id"), Value("708192a3b4c5d6e7"));
  EXPECT_EQ(dropped[0].get("title"), Value("Thread: pallet robots in every DC by 2027?"));
  // A dropped row with no decay bucket reports null rather than an empty string.
  EXPECT_EQ(dropped[0].get("decay_bucket"), Value());
  EXPECT_EQ(dropped[1].get("id"), Value("6f708192a3b4c5d6"));
  EXPECT_EQ(dropped[1].get("evidence").array()[0].get("metadata"), parsed("{}"));
}

TEST_F(RunSummaryTest, SummarisesTheAgentArtifacts) {
  // Five decisions. Outcomes are counted case-sensitively, so "Reject" is kept apart from
  // "reject", and a missing decision or reason counts as "unknown". That gives reject 2, Reject 1,
  // keep 1, unknown 1, and reasons off_topic 2, competitor_news 1, unknown 2.
  run_.write("coarse_relevance_decisions.json", R"({"decisions": [
    {"signal_id": "4d5e6f708192a3b4", "decision": "reject", "reason": "off_topic"},
    {"signal_id": "5e6f708192a3b4c5", "decision": "reject"},
    {"signal_id": "1a2b3c4d5e6f7081", "decision": "keep", "reason": "competitor_news"},
    {"signal_id": "3c4d5e6f708192a3", "decision": "Reject", "reason": "off_topic"},
    {"signal_id": "2b3c4d5e6f708192"}]})");
  // The signals list has three entries, but the number 3 is not counted, giving selected_signals
  // 2. Input and rejected counts come from the coarse_relevance block (5 and 3).
  run_.write("relevant_candidates.json", R"({"signals": [{"id": "a"}, {"id": "b"}, 3],
    "coarse_relevance": {"input_signal_count": 5, "rejected_count": 3}})");
  // An empty coarse_relevance block gives way to coarse_filter, so input_signals is 4;
  // rejected_signals is null because that block has no rejected_count.
  run_.write("clustered_candidates.json", R"({"signals": [], "coarse_relevance": {},
    "coarse_filter": {"input_signal_count": 4}})");
  run_.write("origin_findings.json",
             R"({"story_origins": [{"signal_id": "a"}, {"signal_id": "b"}]})");
  // A null signals value counts as 0 selected. The freshness_gate block's input count of 2 is what
  // the summary reports, not the coarse_relevance block's 5.
  run_.write("targeted_candidates.json", R"({"signals": null,
    "freshness_gate": {"input_signal_count": 2, "rejected_count": 2},
    "coarse_relevance": {"input_signal_count": 5, "rejected_count": 3}})");
  // The string "junk" is skipped, leaving triaged_count 4. The rows' tier or gate fields give two
  // pitch_ready, one watch and one unknown. For standing there are two expert rows, while the
  // blank and the missing standing count as unknown (2).
  run_.write("triaged_candidates.json", R"({"triaged": [
    {"tier": "pitch_ready", "standing": "expert"}, {"gate": "advance", "standing": "expert"},
    {"gate": "Advance"}, {"gate": "drop", "standing": " "}, "junk"]})");
  // 29 bytes: "# Final report" is 14, two newlines make 16, "Two stories." is 12 more, and the
  // last newline makes 29.
  run_.write("final_report.md", "# Final report\n\nTwo stories.\n");
  // An empty file still exists and reports 0 bytes.
  run_.write("run.md", "");

  Value summary = summarize();
  std::string dir = run_.path();
  EXPECT_EQ(summary.get("coarse_relevance_file"), parsed(fmt::format(R"({{
    "exists": true, "path": "{}/coarse_relevance_decisions.json", "decision_count": 5,
    "decisions_by_outcome": {{"Reject": 1, "keep": 1, "reject": 2, "unknown": 1}},
    "decisions_by_reason": {{"competitor_news": 1, "off_topic": 2, "unknown": 2}}}})",
                                                                     dir)));
  EXPECT_EQ(summary.get("relevant_candidates_file"), parsed(fmt::format(R"({{
    "exists": true, "path": "{}/relevant_candidates.json", "selected_signals": 2,
    "input_signals": 5, "rejected_signals": 3}})",
                                                                        dir)));
  EXPECT_EQ(summary.get("clustered_candidates_file"), parsed(fmt::format(R"({{
    "exists": true, "path": "{}/clustered_candidates.json", "selected_signals": 0,
    "input_signals": 4, "rejected_signals": null}})",
                                                                         dir)));
  // Two entries in story_origins give finding_count 2.
  EXPECT_EQ(summary.get("origin_findings_file").get("finding_count"), Value(2.0));
  EXPECT_EQ(summary.get("targeted_candidates_file").get("input_signals"), Value(2.0));
  EXPECT_EQ(summary.get("targeted_candidates_file").get("selected_signals"), Value(0.0));
  EXPECT_EQ(summary.get("triaged_candidates_file"), parsed(fmt::format(R"({{
    "exists": true, "path": "{}/triaged_candidates.json", "triaged_count": 4,
    "tier_counts": {{"pitch_ready": 2, "unknown": 1, "watch": 1}},
    "standing_counts": {{"expert": 2, "unknown": 2}}}})",
                                                                       dir)));
  EXPECT_EQ(summary.get("final_report_file").get("bytes"), Value(29.0));
  EXPECT_EQ(summary.get("run_report_file"),
            parsed(fmt::format(R"({{"exists": true, "path": "{}/run.md", "bytes": 0}})", dir)));
  // With the decisions file present, the coarse count read from the input becomes 2.
  EXPECT_EQ(summary.get("deterministic_exclusions"),
            parsed(R"({"coarse_rejected_in_input": 2, "safety_flagged_in_input": 1})"));
  // Every stage artifact now exists, so every stage reads done.
  for (const Value& stage : summary.get("pipeline").array()) {
    EXPECT_EQ(stage.get("status"), Value("done")) << stringValue(stage.get("stage"));
  }
}

TEST_F(RunSummaryTest, BrokenArtifactsAreReportedNotFatal) {
  // Truncated JSON: the entry reports exists true with an error and no decision_count.
  run_.write("coarse_relevance_decisions.json", "{\"decisions\": [");
  // An object whose only list is under "results" is refused with the message checked below.
  run_.write("origin_findings.json", R"({"results": []})");
  // A top-level list is refused because the triage file must hold a JSON object.
  run_.write("triaged_candidates.json", "[]");
  std::filesystem::create_directory(run_.file("relevant_candidates.json"));
  // 5000 nested brackets must end in a recorded error, not a failed run.
  std::string deep(5000, '[');
  run_.write("clustered_candidates.json", deep);

  Value summary = summarize();
  const Value& decisions = summary.get("coarse_relevance_file");
  EXPECT_EQ(decisions.get("exists"), Value(true));
  EXPECT_FALSE(stringValue(decisions.get("error")).empty());
  EXPECT_FALSE(decisions.find("decision_count"));
  // Unreadable decisions fall back to a coarse count of 0.
  EXPECT_EQ(summary.get("deterministic_exclusions").get("coarse_rejected_in_input"), Value(0.0));
  EXPECT_EQ(summary.get("origin_findings_file").get("error"),
            Value("origin findings JSON must be a list or an object with findings/origins list"));
  EXPECT_EQ(summary.get("triaged_candidates_file").get("error"),
            Value(run_.file("triaged_candidates.json") + " must contain a JSON object"));
  EXPECT_FALSE(stringValue(summary.get("clustered_candidates_file").get("error")).empty());

  // A directory exists at the path but is no artifact.
  EXPECT_EQ(summary.get("artifacts").get("relevant_candidates").get("exists"), Value(true));
  // The artifact listing counts the directory as existing, but the file summary treats it as
  // absent and reports only exists false and path.
  EXPECT_EQ(summary.get("relevant_candidates_file"),
            parsed(fmt::format(R"({{"exists": false, "path": "{}"}})",
                               run_.file("relevant_candidates.json"))));
  // relevance_apply (index 2) stays pending because its artifact is a directory, while
  // coarse_relevance (index 1) is done because the decisions file exists, broken or not.
  EXPECT_EQ(summary.get("pipeline").array()[2].get("status"), Value("pending"));
  EXPECT_EQ(summary.get("pipeline").array()[1].get("status"), Value("done"));
}

TEST_F(RunSummaryTest, OutputIntoTheRunDirectoryListsItself) {
  // The first pass cannot see the file; the second reports the first's size.
  Value input = fixture("candidates.json");
  // Built in-process before the output file exists, so its serialized size is the byte count the
  // command's second pass should report for the summary file.
  auto firstPass = toJSON(summarizeRunAt(input, candidates_, 25, now()));
  std::string output = run_.file("summary.json");
  CommandResult result = runCommand(cmdRunSummary, {"--output", output, candidates_});
  ASSERT_EQ(result.status, 0) << result.err;
  // With --output the summary goes only to the file, and stdout stays empty.
  EXPECT_EQ(result.out, "");
  Value summary = parsed(slurp(output));
  EXPECT_EQ(summary.get("artifacts").get("detector_summary"),
            parsed(fmt::format(R"({{"path": "{}", "exists": true, "bytes": {}}})", output,
                               firstPass.size())));
  // The file holds exactly the serializer's output for the summary it contains.
  EXPECT_EQ(toJSON(summary), slurp(output));
  struct stat info {};
  ASSERT_EQ(::stat(output.c_str(), &info), 0);
  // The written file is created with mode 0644.
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST_F(RunSummaryTest, OutputDirectoriesAreCreated) {
  // Two directory levels that do not exist yet; run-summary creates them.
  std::string output = run_.file("reports/nested/summary.json");
  CommandResult result = runCommand(cmdRunSummary, {candidates_, "--output=" + output, "--top=1"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(parsed(slurp(output)).get("top_signals").array().size(), 1u);
  EXPECT_TRUE(std::filesystem::is_directory(run_.file("reports/nested")));

  // A regular file where a parent directory must go makes directory creation fail, which gives
  // status 1 and an "[error] " line.
  run_.write("blocked", "a file, not a directory");
  CommandResult blocked =
      runCommand(cmdRunSummary, {candidates_, "--output", run_.file("blocked/summary.json")});
  EXPECT_EQ(blocked.status, 1);
  EXPECT_TRUE(startsWith(blocked.err, "[error] ")) << blocked.err;
}

TEST_F(RunSummaryTest, TopCountLimitsBothLists) {
  // Zero and negative counts both give null lists, not empty arrays.
  for (const char* top : {"0", "-4"}) {
    Value summary = summarize({"--top", top});
    EXPECT_TRUE(summary.get("top_signals").isNull()) << top;
    EXPECT_TRUE(summary.get("top_dropped_signals").isNull()) << top;
  }
  // A count above what exists returns every row: five selected and two dropped.
  Value all = summarize({"--top", "100"});
  EXPECT_EQ(all.get("top_signals").array().size(), 5u);
  EXPECT_EQ(all.get("top_dropped_signals").array().size(), 2u);
}

TEST(SummarizeRunAt, CountsScoredRowsAndFallsBackWhenDiagnosticsAreAbsent) {
  ScopedSystem system;
  TempDir dir;
  // The profile name skips the empty name and the null company and takes "client". Because
  // diagnostics is absent, detector_diagnostics supplies total_scored_signals 9, and its
  // non-object selection becomes {}.
  Value input = parsed(R"({
    "monitor": {"profile": {"name": "", "company": null, "client": "Acme"}},
    "detector_diagnostics": {"total_scored_signals": 9, "selection": "floor"},
    "signals": [
      {"id": "a", "routing": {"lane": "x_news"}, "decay_bucket": "week",
       "features": {"decay_bucket": "4hr"},
       "evidence": [{"source": "x_news"}, {"source": ""}, {"source": "news_search"}]},
      {"id": "", "routing": {"lane": "x_news"}, "mechanical_scores": {"decay_bucket": "month"},
       "cheap_filter": {"decision": "keep"}, "evidence": [{"source": "x_news"}]}
    ],
    "debug": {"all_scored_signals": [
      {"id": "a"}, {"id": "b", "routing": {"queue_priority": 10}}, {"id": "b"},
      {"id": "", "routing": {"queue_priority": "55"}}, {"routing": {"lane": "x_posts", "queue_priority": 30}}
    ]}
  })");
  // Round-tripped so program-built integers compare with parsed numbers.
  Value summary = parsed(toJSON(summarizeRunAt(input, dir.file("candidates.json"), 10, now())));
  // Debug rows: 5 in all, but only "a" and "b" count as unique ids, since empty or missing ids are
  // not counted. One row ("a") matches an emitted id and is selected, leaving 4 unselected. The
  // repeated "b" is the single duplicate.
  EXPECT_EQ(summary.get("counts"), parsed(R"({
    "selected_unique_signals": 2, "total_scored_signals": 9, "total_emitted_signals": 2,
    "debug_all_scored_rows": 5, "debug_unique_scored_signal_ids": 2, "debug_selected_rows": 1,
    "debug_unselected_rows": 4, "debug_duplicate_scored_rows": 1, "source_errors": 0})"));
  EXPECT_EQ(summary.get("monitor").get("profile_name"), Value("Acme"));
  EXPECT_EQ(summary.get("monitor").get("queries"), parsed("[]"));
  EXPECT_EQ(summary.get("selection"), parsed("{}"));
  // With no lane maps in diagnostics, scored is rebuilt from the debug rows' lanes (four without a
  // lane, one x_posts). emitted counts the two selected signals' routing lanes, and dropped_debug
  // covers the four unselected rows.
  EXPECT_EQ(summary.get("lanes"), parsed(R"({"scored": {"unknown": 4, "x_posts": 1},
    "emitted": {"x_news": 2}, "dropped_debug": {"unknown": 3, "x_posts": 1}})"));
  EXPECT_EQ(summary.get("sources").get("evidence_by_source"),
            parsed(R"({"news_search": 1, "unknown": 1, "x_news": 2})"));
  EXPECT_EQ(summary.get("sources").get("source_status"), Value());
  EXPECT_EQ(summary.get("hygiene_rejections"), parsed("{}"));

  const Array& top = summary.get("top_signals").array();
  // A top-level decay_bucket wins over features ("week", not "4hr"); the second row takes its
  // value from mechanical_scores.
  EXPECT_EQ(top[0].get("decay_bucket"), Value("week"));
  EXPECT_EQ(top[1].get("decay_bucket"), Value("month"));
  // With no coarse_relevance or coarse_filter block, the cheap_filter block is used.
  EXPECT_EQ(top[1].get("coarse_relevance"), parsed(R"({"decision": "keep"})"));
  std::vector<std::string> droppedOrder;
  for (const Value& row : summary.get("top_dropped_signals").array()) {
    droppedOrder.push_back(stringValue(row.get("id")) + "/" +
                           stringValue(row.get("queue_priority")));
  }
  // The string "55" sorts as a number above 30 and 10, and the row with no priority sorts last.
  EXPECT_EQ(droppedOrder, (std::vector<std::string>{"/55", "/30", "b/10", "b/"}));

  // A list under diagnostics is ignored, and no signals gives null top lists. A bare file name
  // yields run_dir ".".
  Value bare = summarizeRunAt(parsed(R"({"diagnostics": [1]})"), "candidates.json", 25, now());
  // Not round-tripped, so the program-built count is compared as an unsigned integer.
  EXPECT_EQ(bare.get("counts").get("total_scored_signals"), Value(0u));
  EXPECT_TRUE(bare.get("top_signals").isNull());
  EXPECT_TRUE(bare.get("top_dropped_signals").isNull());
  EXPECT_TRUE(bare.get("monitor").get("profile_name").isNull());
  EXPECT_EQ(bare.get("run_dir"), Value("."));
  EXPECT_EQ(bare.get("lanes").get("dropped_debug"), parsed("{}"));
}

TEST(SummarizeRunAt, DecayBucketFromDetectorFeatures) {
  ScopedSystem system;
  Value row = parsed(R"({"signals": [{"id": "a", "features": {"decay_bucket": "24hr"}}]})");
  // The input path need not exist; only the document is read.
  Value summary = summarizeRunAt(row, "/nonexistent/candidates.json", 1, now());
  EXPECT_EQ(summary.get("top_signals").array()[0].get("decay_bucket"), Value("24hr"));
}

// Tries coarse_relevance, then coarse_filter, then cheap_filter. The first that is a non-empty
// object is returned, non-objects and empty objects are passed over, and {} is returned when none
// qualifies.
TEST(CoarseRelevanceMap, PrefersNonEmptyBlocks) {
  struct Case {
    const char* document;
    const char* block;
  } cases[] = {
      {R"({"coarse_relevance": {"a": 1}, "coarse_filter": {"b": 1}})", R"({"a": 1})"},
      {R"({"coarse_relevance": {}, "coarse_filter": {"b": 1}})", R"({"b": 1})"},
      {R"({"coarse_relevance": [1], "coarse_filter": {}, "cheap_filter": {}})", "{}"},
      {R"({"cheap_filter": {"c": 1}})", R"({"c": 1})"},
      {R"({"cheap_filter": "keep"})", "{}"},
      {R"({})", "{}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(coarseRelevanceMap(parsed(c.document)), parsed(c.block)) << c.document;
  }
}

TEST(RunSummaryCommand, RequiresExactlyOneInput) {
  ScopedSystem system;
  TempDir dir;
  std::string input = writeJSONFile(dir, "candidates.json", parsed(R"({"signals": []})"));
  // Cases whose err is empty leave the message unchecked, but status 1 still needs the "[error] "
  // prefix. Status 2 comes from flag parsing: a non-numeric --top value or an unknown flag.
  const char* usage = "[error] usage: tidewire run-summary INPUT [--output summary.json]\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{}, 1, usage},
      {{input, input}, 1, usage},
      {{"--top", "3"}, 1, usage},
      {{input, "--top", "many"}, 2, ""},
      {{input, "--verbose"}, 2, ""},
      {{dir.file("missing.json")}, 1, ""},
      {{writeJSONFile(dir, "list.json", parsed("[]"))},
       1,
       "[error] " + dir.file("list.json") + " must contain a JSON object\n"},
  };
  for (const auto& c : cases) {
    CommandResult result = runCommand(cmdRunSummary, c.args);
    EXPECT_EQ(result.status, c.status) << ::testing::PrintToString(c.args);
    EXPECT_EQ(result.out, "");
    if (!c.err.empty()) {
      EXPECT_EQ(result.err, c.err);
    }
    // Every status-1 case, pinned message or not, must start with "[error] ".
    if (c.status == 1) {
      EXPECT_TRUE(startsWith(result.err, "[error] ")) << result.err;
    }
  }
}

}  // namespace
}  // namespace tidewire
