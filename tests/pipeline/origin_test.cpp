/*
 * Tests the origin freshness gate, which keeps only candidate signals whose first publication or
 * new development falls inside a window ending at the run time. cmdOriginApply reads candidates
 * and origin findings, normalises each finding by lifting first_publication facts to the top, and
 * computes a gate per signal. The gate compares timestamps with a cutoff of run time minus
 * --window-hours. Gates marked fresh are then demoted when the worker cited only the surfaced
 * article's own URLs, and only fresh or fresh_new_development signals are emitted. The run time is
 * taken from the flag, then the monitor's generated_at, then the document's generated_at, then the
 * clock. As with the filter, all finding problems are reported together and the output is left
 * untouched on failure.
 */
#include "pipeline/origin.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/core/system.hpp"
#include "base/text/strings.hpp"
#include "base/time/time.hpp"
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

// A parse failure records a test failure and returns a default TimePoint, so the constants below
// still initialise.
TimePoint at(const std::string& text) {
  auto parsed = parseRFC3339(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(TimePoint{});
}

// Run at noon on the 10th with the default window: cutoff noon on the 9th.
const TimePoint kRun = at("2026-05-10T12:00:00Z");
// Twenty-four hours before kRun, matching the window of 24 passed to every computeFreshnessGate
// call below.
const TimePoint kCutoff = at("2026-05-09T12:00:00Z");

// A date-only value is judged by calendar day: after the cutoff day it is fresh, on the cutoff day
// a boundary, and before it stale. A boundary becomes fresh only through a precise time inside
// [cutoff, run]; any precise time before the cutoff vetoes that, and times after the run are
// ignored. Precise timestamps compare exactly, inclusive at the cutoff.
TEST(ComputeFreshnessGate, DecidesFromTheReportedTimestamps) {
  struct Case {
    const char* name;
    const char* finding;
    const char* status;
    // The basis names the field that decided the status; empty here means the test expects null
    // basis fields.
    const char* basisField;  // "" for null
    const char* precision;
  } cases[] = {
      {"same date as the run", R"({"first_public_at": "2026-05-10"})", "fresh", "first_public_at",
       "date"},
      {"cutoff date alone is a boundary", R"({"first_public_at": "2026-05-09"})",
       "unverified_boundary", "first_public_at", "date"},
      {"day before the cutoff", R"({"first_public_at": "2026-05-08"})", "stale", "first_public_at",
       "date"},
      {"date after the run", R"({"first_public_at": "2026-05-12"})", "fresh", "first_public_at",
       "date"},
      {"precise surfaced time promotes the boundary",
       R"({"first_public_at": "2026-05-09", "surfaced_article_published_at": "2026-05-09T15:00:00Z"})",
       "fresh", "surfaced_article_published_at", "time"},
      {"one precise time before the cutoff vetoes",
       R"({"first_public_at": "2026-05-09", "surfaced_article_published_at": "2026-05-09T15:00:00Z",
           "timestamp_evidence": [{"url": "https://a.example", "published_at": "2026-05-09T11:59:59Z"}]})",
       "unverified_boundary", "first_public_at", "date"},
      {"precise times after the run do not promote",
       R"({"first_public_at": "2026-05-09", "canonical_coverage_published_at": "2026-05-10T12:00:01Z"})",
       "unverified_boundary", "first_public_at", "date"},
      {"the earliest precise time in the window decides",
       R"({"first_public_at": "2026-05-09", "surfaced_article_published_at": "2026-05-10T01:00:00Z",
           "canonical_coverage_published_at": "2026-05-11T00:00:00Z",
           "timestamp_evidence": ["junk", {"url": "https://b.example", "published_at": "2026-05-09T20:00:00+02:00"}]})",
       "fresh", "timestamp_evidence.published_at", "time"},
      {"date-only evidence is not precise",
       R"({"first_public_at": "2026-05-09", "surfaced_article_published_at": "2026-05-09"})",
       "unverified_boundary", "first_public_at", "date"},
      {"exactly at the cutoff is fresh", R"({"first_public_at": "2026-05-09T12:00:00Z"})", "fresh",
       "first_public_at", "time"},
      {"a nanosecond before the cutoff is stale",
       R"({"first_public_at": "2026-05-09T11:59:59.999999999Z"})", "stale", "first_public_at",
       "time"},
      {"offsets are converted to UTC", R"({"first_public_at": "2026-05-09T13:30:00+02:00"})",
       "stale", "first_public_at", "time"},
      {"after the run time is fresh", R"({"first_public_at": "2026-05-10T18:00:00Z"})", "fresh",
       "first_public_at", "time"},
      {"a date-time without zone counts from midnight",
       R"({"first_public_at": "2026-05-09 18:00:00"})", "stale", "first_public_at", "time"},
      {"new development inside the window",
       R"({"first_public_at": "2025-11-02", "new_development_at": "2026-05-10T08:00:00Z"})",
       "fresh_new_development", "new_development_at", "time"},
      {"stale development falls back to the first publication",
       R"({"first_public_at": "2026-05-10", "new_development_at": "2026-05-01T00:00:00Z"})",
       "fresh", "first_public_at", "date"},
      {"stale development without a first publication", R"({"new_development_at": "2026-05-01"})",
       "stale", "new_development_at", "date"},
      {"stale development with an unparsable first publication",
       R"({"new_development_at": "2026-05-01", "first_public_at": "last spring"})",
       "unverified_no_timestamp", "", ""},
      {"boundary development without precise times",
       R"({"first_public_at": "2026-01-01", "new_development_at": "2026-05-09"})",
       "unverified_boundary", "new_development_at", "date"},
      {"boundary development promoted by a precise time",
       R"({"new_development_at": "2026-05-09", "original_url": "https://a.example",
           "surfaced_article_published_at": "2026-05-09T23:00:00Z"})",
       "fresh_new_development", "surfaced_article_published_at", "time"},
      {"missing first publication", R"({"status": "fresh"})", "unverified_no_timestamp", "", ""},
      {"null first publication", R"({"first_public_at": null})", "unverified_no_timestamp", "", ""},
      {"the word null", R"({"first_public_at": " NULL "})", "unverified_no_timestamp", "", ""},
      {"unparsable text", R"({"first_public_at": "yesterday"})", "unverified_no_timestamp", "", ""},
      {"facts inside first_publication",
       R"({"first_public_at": "", "first_publication": {"first_public_at": "2026-05-10T09:00:00Z"}})",
       "fresh", "first_public_at", "time"},
  };
  // Each case runs alone under SCOPED_TRACE, so a failure names the case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Value gate = computeFreshnessGate(parsed(c.finding), kRun, kCutoff, 24);
    EXPECT_EQ(gate.get("computed_status"), Value(c.status));
    // Outcomes with no usable timestamp must null all three basis fields rather than leave stale
    // values.
    if (std::string(c.basisField).empty()) {
      EXPECT_TRUE(gate.get("basis_field").isNull());
      EXPECT_TRUE(gate.get("basis_value").isNull());
      EXPECT_TRUE(gate.get("basis_precision").isNull());
    } else {
      EXPECT_EQ(gate.get("basis_field"), Value(c.basisField));
      EXPECT_EQ(gate.get("basis_precision"), Value(c.precision));
    }
    // Every gate, whatever its status, is marked as deterministic.
    EXPECT_EQ(gate.get("deterministic_authority"), Value(true));
  }
}

// The top-level status is empty, so worker_status falls back to first_publication's status. The
// surfaced time is trimmed, kept with its .250 fraction as basis_value, and promotes the boundary
// date to fresh.
TEST(ComputeFreshnessGate, RecordsTheRunWindowAndRationale) {
  Value gate =
      computeFreshnessGate(parsed(R"({"status": "", "first_publication": {"status": "fresh"},
                 "first_public_at": "2026-05-09", "surfaced_article_published_at": " 2026-05-09T15:00:00.250Z "})"),
                           kRun, kCutoff, 24);
  EXPECT_EQ(toJSON(gate), toJSON(parsed(R"({
    "computed_status": "fresh", "worker_status": "fresh",
    "run_generated_at": "2026-05-10T12:00:00Z", "freshness_cutoff": "2026-05-09T12:00:00Z",
    "freshness_window_hours": 24, "basis_field": "surfaced_article_published_at",
    "basis_value": "2026-05-09T15:00:00.250Z", "basis_precision": "time",
    "rationale": "surfaced_article_published_at supplies precise timestamp evidence inside the freshness window",
    "deterministic_authority": true})")));

  Value stale =
      computeFreshnessGate(parsed(R"({"first_public_at": "2026-05-08"})"), kRun, kCutoff, 24);
  // With no worker status anywhere, worker_status is null rather than "".
  EXPECT_EQ(stale.get("worker_status"), Value());
  EXPECT_EQ(stale.get("basis_value"), Value("2026-05-08"));
  EXPECT_EQ(stale.get("rationale"), Value("first_public_at is before the freshness cutoff"));
}

// Only fresh and fresh_new_development gates are checked. Cited URLs are compared after
// lowercasing the host, dropping www, the query, the fragment and a trailing slash. Demotion
// happens when the citations give fewer than two distinct URLs and none from outside the signal's
// own evidence, counting a null list or blank URLs as none.
TEST(EnforceSupportingEvidence, DemotesFreshGatesCitingOnlyTheSurfacedURL) {
  Value signal = parsed(R"({"evidence": [
    {"url": "https://www.reuters.com/business/initech-recall/"},
    {"url": "https://x.com/sara/status/1"}, {"url": ""}]})");
  struct Case {
    const char* name;
    const char* status;
    const char* evidence;
    bool demoted;
  } cases[] = {
      {"no timestamp evidence", "fresh", "null", true},
      {"own URL with tracking and slash", "fresh",
       R"([{"url": "https://WWW.reuters.com/business/initech-recall?utm_source=feed"}])", true},
      {"the same own URL twice", "fresh_new_development",
       R"([{"url": "https://www.reuters.com/business/initech-recall"},
           {"url": "https://www.reuters.com/business/initech-recall/#x"}])",
       true},
      {"blank evidence URLs", "fresh", R"([{"url": ""}, {"published_at": "2026-05-10"}])", true},
      {"an outside URL", "fresh",
       R"([{"url": "https://www.reuters.com/business/initech-recall"}, {"url": "https://apnews.com/initech"}])",
       false},
      {"two own URLs", "fresh",
       R"([{"url": "https://www.reuters.com/business/initech-recall"}, {"url": "https://x.com/sara/status/1"}])",
       false},
      {"stale gates are left alone", "stale", "null", false},
      {"boundary gates are left alone", "unverified_boundary", "[]", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // freshnessGate builds a gate straight from its parts, so each case starts from the same basis
    // and a worker status of "fresh".
    Value gate = freshnessGate(c.status, "fresh", kRun, kCutoff, 24,
                               GateBasis{"first_public_at", "2026-05-10", "date"}, "why");
    Value finding = Value(Object{});
    finding["timestamp_evidence"] = parsed(c.evidence);
    Value result = enforceSupportingEvidence(gate, finding, signal);
    if (!c.demoted) {
      EXPECT_EQ(result, gate);
      continue;
    }
    // Demotion sets the status to unverified_no_corroboration and copies the status it replaced
    // into worker_status, as the fresh_new_development case shows. The basis is left as it was.
    EXPECT_EQ(result.get("computed_status"), Value("unverified_no_corroboration"));
    EXPECT_EQ(result.get("worker_status"), Value(c.status));
    EXPECT_EQ(result.get("rationale"),
              Value("fewer than two independent corroborating sources: worker cited only the "
                    "surfaced URL"));
    EXPECT_EQ(result.get("basis_field"), Value("first_public_at"));
  }
}

// Non-null top-level values win, so first_public_at stays 2026-05-10. Null or absent ones take
// first_publication's value, as status and original_url do. Unrelated keys such as notes are kept.
TEST(NormalizeOriginFinding, CopiesFirstPublicationFactsToTheTop) {
  Value finding = parsed(R"({
    "signal_id": "s1", "status": null, "first_public_at": "2026-05-10",
    "notes": "kept",
    "first_publication": {"status": "fresh", "first_public_at": "2026-01-01",
                          "original_url": "https://a.example", "timestamp_evidence": [{"url": "u"}]}
  })");
  Value normalized = normalizeOriginFinding(finding);
  EXPECT_EQ(normalized.get("status"), Value("fresh"));
  EXPECT_EQ(normalized.get("first_public_at"), Value("2026-05-10"));
  EXPECT_EQ(normalized.get("original_url"), Value("https://a.example"));
  EXPECT_EQ(normalized.get("timestamp_evidence"), parsed(R"([{"url": "u"}])"));
  EXPECT_EQ(normalized.get("notes"), Value("kept"));
  // Every origin fact is present once a first_publication object is given.
  for (const char* key : {"canonical_coverage_basis", "same_story_basis", "new_development",
                          "evidence_urls", "rationale", "confidence"}) {
    ASSERT_NE(normalized.find(key), nullptr) << key;
    EXPECT_TRUE(normalized.get(key).isNull()) << key;
  }
  // The 19 keys are every origin fact, filled with null when neither level gives it, plus the keys
  // the finding already had.
  EXPECT_EQ(normalized.object().size(), 19u);

  // An empty first_publication object leaves the finding exactly as it was.
  Value plain = parsed(R"({"signal_id": "s1", "first_publication": {}})");
  EXPECT_EQ(normalizeOriginFinding(plain), plain);
}

// Accepts a bare list or a list under findings, origins or story_origins, and drops entries that
// are not objects (3 of 3 here, so two remain). A findings value that is not a list falls through
// to story_origins, but an empty findings list wins.
TEST(NormalizeOriginFindings, AcceptsTheListShapes) {
  const char* list = R"([{"signal_id": "a"}, 3, {"signal_id": "b"}])";
  struct Case {
    std::string document;
    size_t count;
  } cases[] = {
      {list, 2},
      {std::string(R"({"findings": )") + list + "}", 2},
      {std::string(R"({"origins": )") + list + "}", 2},
      {std::string(R"({"findings": {"a": 1}, "story_origins": )") + list + "}", 2},
      {std::string(R"({"findings": [], "story_origins": )") + list + "}", 0},
  };
  for (const auto& c : cases) {
    auto findings = normalizeOriginFindings(parsed(c.document));
    ASSERT_TRUE(findings) << c.document;
    EXPECT_EQ(findings->size(), c.count) << c.document;
  }
  // Unknown keys, null, a string and a non-list findings value all give the same error.
  for (const char* bad : {R"({"results": []})", "null", R"("x")", R"({"findings": "none"})"}) {
    auto findings = normalizeOriginFindings(parsed(bad));
    ASSERT_FALSE(findings) << bad;
    EXPECT_EQ(findings.error().message,
              "origin findings JSON must be a list or an object with findings/origins list");
  }
}

// A blank flag is ignored and an offset flag is converted to UTC (10:00+02:00 to 08:00Z). An
// unparsable monitor time ("soon") falls through to the document time, where a bare date means
// midnight UTC. An empty document uses the clock.
TEST(OriginRunTime, PrefersFlagThenMonitorThenDocumentThenNow) {
  ScopedSystem system;
  system.setNow("2026-06-01T00:00:00Z");
  Value both = parsed(R"({"monitor": {"generated_at": "2026-05-10T12:00:00.5Z"},
                          "generated_at": "2026-05-11T00:00:00Z"})");
  EXPECT_EQ(rfc3339Nano(*originRunTime(both, "")), "2026-05-10T12:00:00.5Z");
  EXPECT_EQ(rfc3339Nano(*originRunTime(both, " 2026-05-20T10:00:00+02:00 ")),
            "2026-05-20T08:00:00Z");
  Value topOnly = parsed(R"({"monitor": {"generated_at": "soon"}, "generated_at": "2026-05-11"})");
  EXPECT_EQ(rfc3339Nano(*originRunTime(topOnly, "  ")), "2026-05-11T00:00:00Z");
  EXPECT_EQ(rfc3339Nano(*originRunTime(parsed("{}"), "")), "2026-06-01T00:00:00Z");

  // An unparsable flag is an error, not a reason to fall back.
  auto bad = originRunTime(both, "next tuesday");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "could not parse --run-time=\"next tuesday\"");
}

/// Findings for the five fixture candidates, one per freshness outcome.
constexpr const char* kFixtureFindings = R"({"findings": [
  {"signal_id": "1a2b3c4d5e6f7081", "status": "fresh",
   "first_public_at": "2026-05-10T09:30:00Z",
   "original_url": "https://www.reuters.com/business/initech-recalls-warehouse-robots-2026-05-10/",
   "timestamp_evidence": [{"url": "https://www.cpsc.gov/Recalls/2026/initech-mover-3", "published_at": "2026-05-10T09:00:00Z"}]},
  {"signal_id": "2b3c4d5e6f708192", "status": "fresh",
   "first_publication": {"first_public_at": "2026-05-10T09:30:00Z",
     "timestamp_evidence": [{"url": "https://x.com/supplychainsara/status/1790000000000000123", "published_at": "2026-05-10T10:40:00Z"}]}},
  {"signal_id": "3c4d5e6f708192a3", "status": "fresh", "first_public_at": "2026-05-04"},
  {"signal_id": "4d5e6f708192a3b4", "status": "unclear", "first_public_at": "2026-05-09",
   "surfaced_article_published_at": "2026-05-09T22:00:00Z",
   "timestamp_evidence": [{"url": "https://x.com/i/trending/1790000000000000999"},
                          {"url": "https://www.lasvegassun.com/news/2026/may/09/robot-restaurant/"}]},
  {"signal_id": "5e6f708192a3b4c5", "first_public_at": "null"}
]})";

// Sets up a fresh clock and temp directory per test and runs cmdOriginApply on the fixture
// candidates unless a test passes its own file.
class OriginApplyTest : public ::testing::Test {
 protected:
  // This clock sets the output's generated_at. The gates' run_generated_at comes from the
  // candidates instead, which is why the two times differ below.
  void SetUp() override { system_.setNow("2026-05-10T12:45:00Z"); }

  CommandResult run(const std::string& findings, std::vector<std::string> extra = {},
                    const std::string& candidates = fixturePath("candidates.json")) {
    std::vector<std::string> args = {"--candidates", candidates, "--origins",
                                     dir_.write("origin_findings.json", findings)};
    args.insert(args.end(), extra.begin(), extra.end());
    // Required flags come first and extras after, so tests can add --output, --allow-missing,
    // --run-time and window overrides.
    return runCommand(cmdOriginApply, args);
  }

  ScopedSystem system_;
  TempDir dir_;
};

// Worker status alone never decides: the second signal claims fresh but is demoted because its
// only citation is its own URL, the 4 May date is stale, and the "null" text has no timestamp. The
// fourth signal said unclear but is promoted by a precise surfaced time on the boundary date.
TEST_F(OriginApplyTest, EmitsOnlyFreshCorroboratedSignals) {
  std::string output = dir_.file("targeted_candidates.json");
  CommandResult result = run(kFixtureFindings, {"--output", output});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "");
  // With --output the document goes only to the file, which is written with 0644 permissions, and
  // stdout stays empty.
  Value doc = parsed(testing::slurp(output));
  EXPECT_EQ(std::filesystem::status(output).permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0644));

  EXPECT_EQ(doc.get("generated_at"), Value("2026-05-10T12:45:00Z"));
  EXPECT_EQ(doc.get("coarse_relevance"), Value());
  EXPECT_EQ(idsOf(doc.get("signals")),
            (std::vector<std::string>{"1a2b3c4d5e6f7081", "4d5e6f708192a3b4"}));
  const Value& first = doc.get("signals").array()[0];
  // Kept signals retain candidate fields such as routing and gain story_origin and freshness_gate
  // beside them.
  EXPECT_EQ(first.get("routing"),
            fixture("candidates.json").get("signals").array()[0].get("routing"));
  EXPECT_EQ(first.get("story_origin").get("status"), Value("fresh"));
  EXPECT_EQ(first.get("freshness_gate").get("run_generated_at"), Value("2026-05-10T12:00:00Z"));
  const Value& promoted = doc.get("signals").array()[1].get("freshness_gate");
  EXPECT_EQ(promoted.get("computed_status"), Value("fresh"));
  EXPECT_EQ(promoted.get("worker_status"), Value("unclear"));
  EXPECT_EQ(promoted.get("basis_field"), Value("surfaced_article_published_at"));

  const Value& summary = doc.get("freshness_gate");
  EXPECT_EQ(summary.get("input_signal_count"), Value(5.0));
  EXPECT_EQ(summary.get("origin_finding_count"), Value(5.0));
  EXPECT_EQ(summary.get("selected_count"), Value(2.0));
  EXPECT_EQ(summary.get("rejected_count"), Value(3.0));
  EXPECT_EQ(summary.get("missing_count"), Value(0.0));
  // status_counts tallies computed statuses across all five signals, not the workers' claims.
  EXPECT_EQ(summary.get("status_counts"),
            parsed(R"({"fresh": 2, "stale": 1, "unverified_no_corroboration": 1,
                       "unverified_no_timestamp": 1})"));
  EXPECT_EQ(summary.get("freshness_cutoff"), Value("2026-05-09T12:00:00Z"));
  EXPECT_EQ(summary.get("freshness_window_hours"), Value(24.0));
  // When no status is chosen, the statuses that pass are fresh and fresh_new_development.
  EXPECT_EQ(summary.get("included_statuses"), parsed(R"(["fresh", "fresh_new_development"])"));
  EXPECT_EQ(summary.get("deterministic_authority"), Value(true));
  EXPECT_EQ(summary.get("missing_signals"), parsed("[]"));

  // Rejected entries carry the summary, the normalised finding and the gate.
  const Value& rejected = summary.get("rejected_signals");
  ASSERT_EQ(idsOf(rejected),
            (std::vector<std::string>{"2b3c4d5e6f708192", "3c4d5e6f708192a3", "5e6f708192a3b4c5"}));
  // The demoted entry still carries the normalised finding, whose first_public_at was lifted from
  // first_publication, and the title from the signal summary.
  const Value& demoted = rejected.array()[0];
  EXPECT_EQ(demoted.get("freshness_gate").get("computed_status"),
            Value("unverified_no_corroboration"));
  EXPECT_EQ(demoted.get("freshness_gate").get("worker_status"), Value("fresh"));
  EXPECT_EQ(demoted.get("story_origin").get("first_public_at"), Value("2026-05-10T09:30:00Z"));
  EXPECT_EQ(demoted.get("signal_title"),
            Value("Initech recall is huge for anyone running Mover 3 fleets"));
}

// When coarse_relevance is null, coarse_filter is used before cheap_filter, so the output shows
// selected_count 5. detector_diagnostics passes through as given.
TEST_F(OriginApplyTest, CoarseRelevanceFallsBackToOlderBlockNames) {
  Value candidates = fixture("candidates.json");
  candidates["coarse_relevance"] = nullptr;
  candidates["coarse_filter"] = parsed(R"({"selected_count": 5})");
  candidates["cheap_filter"] = parsed(R"({"selected_count": 9})");
  candidates["detector_diagnostics"] = parsed(R"({"total_scored_signals": 7})");
  std::string path = testing::writeJSONFile(dir_, "relevant.json", candidates);
  CommandResult result = run(kFixtureFindings, {}, path);
  ASSERT_EQ(result.status, 0) << result.err;
  Value doc = parsed(result.out);
  EXPECT_EQ(doc.get("coarse_relevance"), parsed(R"({"selected_count": 5})"));
  EXPECT_EQ(doc.get("detector_diagnostics"), parsed(R"({"total_scored_signals": 7})"));
}

// With nothing fresh, signals is written as null rather than an empty list. --allow-missing lets
// the four signals without findings through, and they are listed as missing.
TEST_F(OriginApplyTest, NoFreshSignalWritesNullSignals) {
  CommandResult result = run(R"([
    {"signal_id": "1a2b3c4d5e6f7081", "first_public_at": "2026-04-01"}
  ])",
                             {"--allow-missing"});
  ASSERT_EQ(result.status, 0) << result.err;
  Value doc = parsed(result.out);
  EXPECT_TRUE(doc.get("signals").isNull());
  EXPECT_EQ(idsOf(doc.get("freshness_gate").get("rejected_signals")),
            std::vector<std::string>{"1a2b3c4d5e6f7081"});
  EXPECT_EQ(idsOf(doc.get("freshness_gate").get("missing_signals")),
            (std::vector<std::string>{"2b3c4d5e6f708192", "3c4d5e6f708192a3", "4d5e6f708192a3b4",
                                      "5e6f708192a3b4c5"}));
  EXPECT_EQ(doc.get("freshness_gate").get("missing_count"), Value(4.0));
}

// A 6-hour window ending at noon on the 11th puts the cutoff at 06:00Z that day. Every fixture
// timestamp is on the 10th or earlier, so no signal is emitted.
TEST_F(OriginApplyTest, RunTimeFlagMovesTheCutoff) {
  // Judged a day later, the morning recall is outside a six-hour window.
  CommandResult result = run(kFixtureFindings, {"--run-time", "2026-05-11T12:00:00Z",
                                                "--window-hours", "6", "--allow-unknown"});
  ASSERT_EQ(result.status, 0) << result.err;
  Value doc = parsed(result.out);
  EXPECT_TRUE(doc.get("signals").isNull());
  EXPECT_EQ(doc.get("freshness_gate").get("freshness_cutoff"), Value("2026-05-11T06:00:00Z"));
  EXPECT_EQ(doc.get("freshness_gate").get("freshness_window_hours"), Value(6.0));
}

// The output file already exists and must keep its old contents, since failures stop before
// anything is written. The second entry claims the id, so the third is the duplicate, and only
// four signals remain missing.
TEST_F(OriginApplyTest, CollectsEveryFindingProblemAndWritesNothing) {
  std::string output = dir_.write("targeted_candidates.json", "previous run\n");
  CommandResult result = run(R"({"origins": [
    {"first_public_at": "2026-05-10"},
    {"signal_id": "1a2b3c4d5e6f7081"},
    {"signal_id": "1a2b3c4d5e6f7081"},
    {"signal_id": "0000000000000000"}
  ]})",
                             {"--output", output});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "[error] origin finding missing signal_id\n"
            "duplicate origin finding for signal_id=1a2b3c4d5e6f7081\n"
            "origin finding references unknown signal_id=0000000000000000\n"
            "missing origin findings for 4 signal(s): 2b3c4d5e6f708192, 3c4d5e6f708192a3, "
            "4d5e6f708192a3b4, 5e6f708192a3b4c5\n");
  EXPECT_EQ(testing::slurp(output), "previous run\n");
}

// Zero and negative windows fail the range check with exit 1. A 1e300-hour window puts the cutoff
// out of the time range, and the message prints the value as 1e+300.
TEST_F(OriginApplyTest, RejectsBadRunSettings) {
  struct Case {
    std::vector<std::string> flags;
    const char* err;
  } cases[] = {
      {{"--run-time", "next tuesday"}, "[error] could not parse --run-time=\"next tuesday\"\n"},
      {{"--window-hours", "0"}, "[error] --window-hours must be positive\n"},
      {{"--window-hours=-3"}, "[error] --window-hours must be positive\n"},
      {{"--window-hours=1e300"},
       "[error] the freshness cutoff (run time minus --window-hours=1e+300) is out of the "
       "supported time range\n"},
  };
  for (const auto& c : cases) {
    CommandResult result = run(kFixtureFindings, c.flags);
    EXPECT_EQ(result.status, 1) << c.err;
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, "");
  }
  // NaN is rejected earlier by flag parsing itself, with exit 2 and that parser's message format.
  CommandResult notFinite = run(kFixtureFindings, {"--window-hours=NaN"});
  EXPECT_EQ(notFinite.status, 2);
  EXPECT_TRUE(startsWith(notFinite.err,
                         "invalid value \"NaN\" for flag -window-hours: not a finite number\n"))
      << notFinite.err;
  // Without --origins the command stops with exit 1 before reading anything.
  CommandResult missing =
      runCommand(cmdOriginApply, {"--candidates", fixturePath("candidates.json")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "[error] --candidates and --origins are required\n");
}

// Dates in year 1 and year 9999 are compared without overflow. A run time in year 1 leaves no room
// for a 24-hour cutoff, so applyOriginFindings reports the range error instead of wrapping.
TEST(ComputeFreshnessGate, FarDatesDecideWithoutOverflow) {
  EXPECT_EQ(computeFreshnessGate(parsed(R"({"first_public_at": "0001-01-01"})"), kRun, kCutoff, 24)
                .get("computed_status"),
            Value("stale"));
  EXPECT_EQ(computeFreshnessGate(parsed(R"({"first_public_at": "9999-12-31T23:59:59Z"})"), kRun,
                                 kCutoff, 24)
                .get("computed_status"),
            Value("fresh"));
  ScopedSystem system;
  auto early = originRunTime(parsed("{}"), "0001-01-01");
  ASSERT_TRUE(early);
  auto applied = applyOriginFindings(parsed("{}"), parsed("[]"), false, false, *early, 24);
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().message,
            "the freshness cutoff (run time minus --window-hours=24) is out of the supported time "
            "range");
}

}  // namespace
}  // namespace tidewire
