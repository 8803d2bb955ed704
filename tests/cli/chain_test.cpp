// The agent's road through one run directory: a mock detector run, then the
// four follow-up commands over its output, as an agent following the skills
// would call them.
#include <gtest/gtest.h>

#include "base/json/json.hpp"
#include "cli_test_support.hpp"

namespace tidewire {
namespace {

using testing::runCLI;

// On a read failure, this records a nonfatal failure with the reader's message and returns a
// default Value, so the test goes on to its own ASSERT checks.
Value readOrFail(const std::string& path) {
  auto value = readJSONAny(path);
  EXPECT_TRUE(value) << (value ? "" : value.error().message);
  return value ? *value : Value();
}

// ScopedSystem fixes the clock and the environment. TIDEWIRE_WORKDIR points at the run directory,
// so the relative file names in the later commands are the files that run.write and run.file use.
TEST(AgentChain, DetectorRunThenEveryPipelineStep) {
  testing::ScopedSystem system;
  testing::TempDir run;
  // A fixed current time makes the story's first_public_at, two hours earlier, land at a known age
  // for the freshness gate.
  system.setNow("2026-05-01T12:00:00Z");
  system.setEnv("TIDEWIRE_STORE", run.file("store.db"));
  system.setEnv("TIDEWIRE_IGNORE_DOTENV", "1");
  system.setEnv("TIDEWIRE_WORKDIR", run.path());

  auto detector = runCLI({"detector", "run", "acme data breach", "--mock", "--major-feeds"});
  ASSERT_EQ(detector.status, 0) << detector.err;
  // The detector prints its candidates to standard output, and the test stores them as
  // candidates.json, as an agent would.
  run.write("candidates.json", detector.out);
  Value candidates = readOrFail(run.file("candidates.json"));
  const Array& signals = candidates.get("signals").array();
  // At least two signals are needed so that both the keep path and the reject path are exercised.
  ASSERT_GE(signals.size(), 2u);

  // The agent keeps the first signal and rejects the rest.
  Value decisions = Value::emptyArray();
  for (size_t i = 0; i < signals.size(); ++i) {
    Value decision = Value::emptyObject();
    decision["signal_id"] = signals[i].get("id");
    // Each decision names its signal by id. With three signals, the result is keep, reject,
    // reject, and filter-apply then leaves exactly one signal.
    decision["decision"] = i == 0 ? "keep" : "reject";
    decision["reason"] = i == 0 ? "direct_client_mention" : "off_topic";
    decision["rationale"] = "judged by the agent";
    decisions.push_back(decision);
  }
  run.write("coarse_relevance_decisions.json", toJSON(decisions));
  auto filtered =
      runCLI({"filter-apply", "--candidates", "candidates.json", "--decisions",
              "coarse_relevance_decisions.json", "--output", "relevant_candidates.json"});
  ASSERT_EQ(filtered.status, 0) << filtered.err;
  Value relevant = readOrFail(run.file("relevant_candidates.json"));
  ASSERT_EQ(relevant.get("signals").array().size(), 1u);
  const Value& kept = relevant.get("signals").array()[0];
  // The signal that survives must be the first one, with its id unchanged.
  EXPECT_EQ(kept.get("id"), signals[0].get("id"));

  auto clustered = runCLI({"cluster", "--candidates", "relevant_candidates.json", "--output",
                           "clustered_candidates.json"});
  ASSERT_EQ(clustered.status, 0) << clustered.err;
  // A single relevant signal comes out of clustering as a single signal.
  ASSERT_EQ(readOrFail(run.file("clustered_candidates.json")).get("signals").array().size(), 1u);

  // The story first became public two hours before the run, with outside corroboration.
  Value finding = Value::emptyObject();
  finding["signal_id"] = kept.get("id");
  finding["status"] = "fresh";
  finding["first_public_at"] = "2026-05-01T10:00:00Z";
  finding["surfaced_article_published_at"] = "2026-05-01T10:00:00Z";
  // original_url is taken from the kept signal's first evidence entry, so the finding points at
  // the article the detector surfaced.
  finding["original_url"] = kept.get("evidence").array()[0].get("url");
  Value evidence = Value::emptyObject();
  evidence["url"] = "https://independent.example.net/acme-breach";
  evidence["published_at"] = "2026-05-01T10:30:00Z";
  // The outside evidence was published thirty minutes after first_public_at, which supports that
  // timestamp.
  finding["timestamp_evidence"] = Value(Array{evidence});
  Value findings = Value::emptyObject();
  findings["findings"] = Value(Array{finding});
  run.write("origin_findings.json", toJSON(findings));
  auto origins = runCLI({"origin-apply", "--candidates", "clustered_candidates.json", "--origins",
                         "origin_findings.json", "--output", "targeted_candidates.json"});
  ASSERT_EQ(origins.status, 0) << origins.err;
  Value targeted = readOrFail(run.file("targeted_candidates.json"));
  ASSERT_TRUE(targeted.get("signals").isArray()) << toJSON(targeted);
  ASSERT_EQ(targeted.get("signals").array().size(), 1u);

  // Only the detector output is named, yet every stage run above must report done. So the summary
  // judges the stages from the files written in the same working directory.
  auto summary = runCLI({"run-summary", "candidates.json", "--output", "summary.json"});
  ASSERT_EQ(summary.status, 0) << summary.err;
  Value written = readOrFail(run.file("summary.json"));
  std::map<std::string, std::string> stages;
  for (const Value& stage : written.get("pipeline").array()) {
    stages[std::string(stage.get("stage").str())] = stage.get("status").str();
  }
  for (const char* done : {"detector", "coarse_relevance", "relevance_apply", "clustering",
                           "story_origin", "freshness_gate"}) {
    EXPECT_EQ(stages[done], "done") << done;
  }
  // No report command ran, so the final stage is still pending.
  EXPECT_EQ(stages["final_report"], "pending");
}

}  // namespace
}  // namespace tidewire
