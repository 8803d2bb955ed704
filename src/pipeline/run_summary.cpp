/*
 * Builds the run-summary JSON for a detector document and the run directory that holds it.
 * cmdRunSummary parses flags and reads the input. It then either prints summarizeRunAt to stdout
 * or hands the work to writeRunSummary, which writes twice so the summary can see its own file.
 * summarizeRunAt takes the run directory from the input path and maps each artifact key to a file
 * through kArtifacts. That one map feeds artifactStatus, pipelineStatus, the kArtifactSummaries
 * readers and the coarse-rejection count. The scored debug rows are split once, and the counts,
 * lanes and dropped list all share that split.
 */
#include "pipeline/run_summary.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <utility>

#include "base/core/system.hpp"
#include "base/sys/files.hpp"
#include "base/sys/paths.hpp"
#include "base/term/flags.hpp"
#include "base/term/ui.hpp"
#include "base/time/time.hpp"
#include "detector/detector_select.hpp"
#include "pipeline/origin.hpp"
#include "pipeline/step_io.hpp"

namespace tidewire {
namespace {

// Artifact keys must be unique, because artifactPaths uses map emplace, which keeps only the first
// entry of a repeated key.
struct ArtifactName {
  std::string_view key;
  std::string_view file;
};

/// The files of a run directory, by artifact key.
constexpr std::array<ArtifactName, 13> kArtifacts = {{
    {"candidates", "candidates.json"},
    {"detector_summary", "summary.json"},
    {"scored_candidates", "scored_candidates.json"},
    {"commands", "commands.log"},
    {"detector_stderr", "detector.stderr.log"},
    {"coarse_relevance_decisions", "coarse_relevance_decisions.json"},
    {"relevant_candidates", "relevant_candidates.json"},
    {"clustered_candidates", "clustered_candidates.json"},
    {"origin_findings", "origin_findings.json"},
    {"targeted_candidates", "targeted_candidates.json"},
    {"triaged_candidates", "triaged_candidates.json"},
    {"final_report", "final_report.md"},
    {"run_report", "run.md"},
}};

// The artifact must be a kArtifacts key. On a miss, pipelineStatus passes an empty path, stat
// fails on it, and the stage reads as pending.
struct StageName {
  std::string_view stage;
  std::string_view artifact;
};

/// The pipeline stages in order, each done once its artifact exists.
constexpr std::array<StageName, 9> kStages = {{
    {"detector", "candidates"},
    {"coarse_relevance", "coarse_relevance_decisions"},
    {"relevance_apply", "relevant_candidates"},
    {"clustering", "clustered_candidates"},
    {"story_origin", "origin_findings"},
    {"freshness_gate", "targeted_candidates"},
    {"standing_triage", "triaged_candidates"},
    {"final_report", "final_report"},
    {"run_report", "run_report"},
}};

/// Artifact summaries shown next to the run's own counts.
struct ArtifactSummaryName {
  // The key under which the result lands in the summary object, next to the run's own counts.
  std::string_view summaryKey;
  // A kArtifacts key, looked up in the artifact path map.
  std::string_view artifact;
  // Takes the artifact's path. Each reader shown returns an "exists": false header or an "error"
  // entry instead of failing, so one bad artifact never stops the summary.
  Value (*summarize)(const std::string& path);
};

// summarizeRunAt looks each artifact up with map operator[]. An unknown key would insert an empty
// path, which every reader reports as not existing. summarizeTargeted serves three artifacts
// because they share one document shape.
const std::array<ArtifactSummaryName, 8> kArtifactSummaries = {{
    {"coarse_relevance_file", "coarse_relevance_decisions", summarizeDecisions},
    {"relevant_candidates_file", "relevant_candidates", summarizeTargeted},
    {"clustered_candidates_file", "clustered_candidates", summarizeTargeted},
    {"origin_findings_file", "origin_findings", summarizeOriginFindings},
    {"targeted_candidates_file", "targeted_candidates", summarizeTargeted},
    {"triaged_candidates_file", "triaged_candidates", summarizeTriaged},
    {"final_report_file", "final_report", summarizeMarkdownArtifact},
    {"run_report_file", "run_report", summarizeMarkdownArtifact},
}};

constexpr std::string_view kUsage = "usage: tidewire run-summary INPUT [--output summary.json]";

// The zero defaults are exactly what a failed stat returns, so a missing path and an unreadable
// one look the same.
struct FileFacts {
  bool exists = false;
  bool regular = false;
  int64_t bytes = 0;
};

// stat follows symbolic links, so a link to a regular file counts as regular. A directory counts
// as existing but not regular.
FileFacts fileFacts(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};
  return FileFacts{true, S_ISREG(info.st_mode), static_cast<int64_t>(info.st_size)};
}

// The shared head of every artifact summary. The readers pass false for any path that is not a
// regular file, even when something else is there.
Value artifactHeader(const std::string& path, bool exists) {
  Value summary = Value(Object{});
  summary["exists"] = exists;
  summary["path"] = path;
  return summary;
}

Value artifactError(const std::string& path, const std::string& message) {
  // exists is true here because the path is a regular file that could not be read or parsed.
  Value summary = artifactHeader(path, true);
  summary["error"] = message;
  return summary;
}

/// The decision objects of a decisions document: its "decisions" list, or
/// the document itself when it is a bare list (both shapes filter-apply takes).
std::vector<Value> decisionObjects(const Value& document) {
  if (document.isArray()) return mapSlice(document);
  return mapSlice(document.get("decisions"));
}

std::string textOr(const Value& value, std::string_view fallback) {
  // A blank or missing value gives the fallback, so counting maps get an "unknown" bucket instead
  // of an empty key.
  std::string text = stringValue(value);
  return text.empty() ? std::string(fallback) : text;
}

/// A triaged item's tier: its own text, else derived from its gate.
std::string triageTier(const Value& item) {
  // An explicit tier wins over the gate. For example, {"gate": "advance"} yields "pitch_ready",
  // {"tier": "x", "gate": "drop"} yields "x", and a missing or other gate yields "unknown".
  std::string tier = stringValue(item.get("tier"));
  if (!tier.empty()) return tier;
  std::string gate = stringValue(item.get("gate"));
  if (gate == "advance") return "pitch_ready";
  if (gate == "drop") return "watch";
  return "unknown";
}

// One entry of the top_signals and top_dropped_signals lists. It flattens routing, mechanical
// scores and story fields into one object.
Value signalSummary(const Value& row) {
  const Value& routing = row.get("routing");
  const Value& scores = row.get("mechanical_scores");
  std::string title = stringValue(row.get("title"));
  // Rows without their own title borrow the first non-empty evidence title, and stay blank when
  // there is none.
  if (title.empty()) title = firstEvidenceValue(row, "title");

  Value summary = Value(Object{});
  summary["id"] = row.get("id");
  summary["title"] = title;
  summary["query"] = row.get("query");
  summary["lane"] = routing.get("lane");
  summary["queue_priority"] = routing.get("queue_priority");
  // Detector records keep the bucket under "features"; older rows at the top
  // level or beside the scores.
  summary["decay_bucket"] = firstPresent({&row.get("decay_bucket"), &scores.get("decay_bucket"),
                                          &row.get("features").get("decay_bucket")});
  for (std::string_view key : {"profile_match", "major_news", "momentum", "source_agreement"}) {
    summary[key] = scores.get(key);
  }
  for (std::string_view key : {"story_size", "story_origin", "freshness_gate"}) {
    summary[key] = row.get(key);
  }
  // Candidates are listed in order of preference, under the three names a row may carry its
  // coarse-relevance block.
  summary["coarse_relevance"] = firstPresent(
      {&row.get("coarse_relevance"), &row.get("coarse_filter"), &row.get("cheap_filter")});
  summary["evidence"] = summarizeEvidence(row);
  return summary;
}

Value firstRows(const ObjectRefs& rows, int64_t top) {
  // A negative top clamps to 0, and a top beyond the row count takes every row. For example, with
  // 3 rows, top 25 gives 3 and top -1 gives 0. Zero rows makes summarizeSignals return null, not
  // an empty list.
  size_t count = std::min(rows.size(), static_cast<size_t>(std::max<int64_t>(top, 0)));
  return summarizeSignals(ObjectRefs(rows.begin(), rows.begin() + count));
}

// List fields go through valueOrEmptyArray so they stay list-valued. Scalar fields are copied as
// they are.
Value monitorSummary(const Value& monitor) {
  Value summary = Value(Object{});
  summary["name"] = monitor.get("name");
  summary["generated_at"] = monitor.get("generated_at");
  summary["profile_name"] = profileName(monitor);
  for (std::string_view key : {"queries", "feed_urls", "sources_requested", "sources_used"}) {
    summary[key] = valueOrEmptyArray(monitor.get(key));
  }
  for (std::string_view key : {"lookback_days", "max_age_hours", "depth", "mock"}) {
    summary[key] = monitor.get(key);
  }
  return summary;
}

/// The scored rows split by whether the input emitted them.
struct ScoredRows {
  // Every row of debug.all_scored_signals, in input order.
  ObjectRefs all;
  // Rows with a blank id or an id not among the emitted signals, ordered by descending queue
  // priority.
  ObjectRefs unselected;
  // Rows whose id matches an emitted signal, duplicates included.
  int64_t selected = 0;
  // Rows with a non-empty id.
  int64_t withId = 0;
  // Distinct non-empty ids among all rows.
  int64_t distinctIds = 0;
};

// Example: emitted ids {a}, with rows a, a, b and one with no id. This gives withId 3, distinctIds
// 2, selected 2, and unselected b plus the id-less row.
ScoredRows splitScoredRows(const Value& input, const ObjectRefs& signals) {
  std::set<std::string> selectedIds;
  for (const Value& signal : signals) {
    std::string id = stringValue(signal.get("id"));
    if (!id.empty()) selectedIds.insert(std::move(id));
  }
  ScoredRows rows;
  rows.all = objectsIn(input.get("debug").get("all_scored_signals"));
  std::set<std::string> distinct;
  for (const Value& row : rows.all) {
    std::string id = stringValue(row.get("id"));
    if (!id.empty()) {
      ++rows.withId;
      distinct.insert(id);
    }
    // A blank-id row always lands in unselected, although withId does not count it.
    if (!id.empty() && selectedIds.count(id) > 0) {
      ++rows.selected;
    } else {
      rows.unselected.push_back(row);
    }
  }
  rows.distinctIds = static_cast<int64_t>(distinct.size());
  // The stable sort keeps input order among equal priorities, so the dropped list is the same on
  // every run over the same input.
  std::stable_sort(rows.unselected.begin(), rows.unselected.end(),
                   [](const Value& a, const Value& b) {
                     return queuePriority(a).value > queuePriority(b).value;
                   });
  return rows;
}

Value countsSummary(const Value& input, const Value& diagnostics, const ObjectRefs& signals,
                    const ScoredRows& rows) {
  // The fallbacks are built as named values first, because firstPresent takes their addresses.
  Value scoredCount(rows.all.size());
  Value emittedCount(signals.size());
  const Value& sourceErrors = input.get("source_errors");
  Value counts = Value(Object{});
  counts["selected_unique_signals"] = signals.size();
  // The detector's own total is listed first, with the local count after it.
  counts["total_scored_signals"] =
      firstPresent({&diagnostics.get("total_scored_signals"), &scoredCount});
  counts["total_emitted_signals"] =
      firstPresent({&diagnostics.get("total_emitted_signals"), &emittedCount});
  counts["debug_all_scored_rows"] = rows.all.size();
  counts["debug_unique_scored_signal_ids"] = Value(static_cast<long long>(rows.distinctIds));
  counts["debug_selected_rows"] = Value(static_cast<long long>(rows.selected));
  counts["debug_unselected_rows"] = rows.unselected.size();
  // Extra rows that repeat an id. For example, withId 3 and distinctIds 2 give 1. Blank-id rows
  // are never counted here.
  counts["debug_duplicate_scored_rows"] =
      Value(static_cast<long long>(rows.withId - rows.distinctIds));
  // The number of keys in source_errors, or 0 when it is not an object.
  counts["source_errors"] = sourceErrors.isObject() ? sourceErrors.object().size() : 0;
  return counts;
}

Value lanesSummary(const Value& diagnostics, const ObjectRefs& signals, const ScoredRows& rows) {
  Value scored = countByLanes(rows.all);
  Value emitted = countByLanes(signals);
  Value lanes = Value(Object{});
  lanes["scored"] = firstPresent({&diagnostics.get("signals_by_lane"), &scored});
  lanes["emitted"] = firstPresent({&diagnostics.get("emitted_by_lane"), &emitted});
  // Unlike scored and emitted, the dropped counts have no diagnostics alternative and are always
  // counted locally.
  lanes["dropped_debug"] = countByLanes(rows.unselected);
  return lanes;
}

Value sourcesSummary(const Value& input, const Value& diagnostics, const ObjectRefs& signals) {
  Value counted = countEvidenceSources(signals);
  Value sources = Value(Object{});
  sources["evidence_by_source"] = firstPresent({&diagnostics.get("evidence_by_source"), &counted});
  // The full source_errors object, next to the key count in counts.
  sources["source_errors"] = objectOrEmpty(input.get("source_errors"));
  sources["source_status"] = diagnostics.get("source_status");
  return sources;
}

}  // namespace

Status writeRunSummary(const Value& input, const std::string& inputPath, int64_t top,
                       TimePoint generatedAt, const std::string& outputPath) {
  // The second pass sees the file of the first, so a summary written into
  // its own run directory lists itself as present.
  for (int pass = 0; pass < 2; ++pass) {
    // Each pass rebuilds the whole summary with the same generatedAt. The output only shows up
    // among the artifacts when its file name is one of kArtifacts, such as summary.json under
    // detector_summary. The second pass then records the first write's size.
    Value summary = summarizeRunAt(input, inputPath, top, generatedAt);
    // A failed write returns at once, so a failure in the first pass skips the second.
    if (auto written = writeFileAtomic(outputPath, toJSON(summary), 0644); !written) return written;
  }
  return {};
}

// Returns 0 on success, or the code from parseOneArgumentStep or failf on a failure.
int cmdRunSummary(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  FlagSet flags("run-summary", err);
  std::string output;
  int64_t top = 0;
  flags.stringFlag("output", &output, "", "Path to write summary JSON; stdout when omitted");
  flags.intFlag("top", &top, 25, "Number of input and debug-dropped signals to include");
  // When parsing yields a code, the command exits with it before reading any input.
  if (auto status = parseOneArgumentStep(flags, args, {"output", "top"}, kUsage, err)) {
    return *status;
  }
  // front() relies on the parse above having left a positional argument.
  const std::string& argument = flags.args().front();
  auto input = readStepJSONMap(argument);
  if (!input) return failf(err, "{}", input.error().message);

  // One timestamp serves both write passes, so the passes differ only in the artifact facts they
  // see.
  TimePoint generatedAt = now();
  // The expanded path is what summarizeRunAt takes the run directory from, and what the summary
  // reports as input_path.
  std::string inputPath = expandPath(argument);
  top = std::max<int64_t>(top, 0);
  // An empty output or the standard-output marker prints a single pass, with no directory creation
  // and no second pass.
  if (output.empty() || output == kStandardOutputPath) {
    writeJSON(out, summarizeRunAt(*input, inputPath, top, generatedAt));
    out.flush();
    return 0;
  }

  std::string outputPath = expandPath(output);
  // The parent directory is created first, because writeRunSummary needs it to exist.
  if (auto made = makeDirs(dirName(outputPath), 0755); !made) {
    return failf(err, "{}", made.error().message);
  }
  if (auto written = writeRunSummary(*input, inputPath, top, generatedAt, outputPath); !written) {
    return failf(err, "{}", written.error().message);
  }
  return 0;
}

Value summarizeRunAt(const Value& input, const std::string& inputPath, int64_t top,
                     TimePoint generatedAt) {
  ObjectRefs signals = objectsIn(input.get("signals"));
  // The diagnostics block may sit under either name. objectOrEmpty turns anything that is not an
  // object into {}, so the later lookups read from an object.
  Value diagnostics =
      objectOrEmpty(firstPresent({&input.get("diagnostics"), &input.get("detector_diagnostics")}));
  ScoredRows rows = splitScoredRows(input, signals);
  std::string runDir = dirName(inputPath);
  // A single path map drives the artifact status, the stage list, the rejection load and every
  // artifact summary, so all of them describe the same files.
  auto artifacts = artifactPaths(runDir);
  // Counts the emitted signals that the coarse-relevance decisions file rejected or that carry a
  // hard safety flag.
  DeterministicExclusions exclusions = countDeterministicExclusions(
      signals, loadCoarseRejections(artifacts["coarse_relevance_decisions"]));

  Value summary = Value(Object{});
  summary["generated_at"] = rfc3339Nano(generatedAt);
  summary["input_path"] = inputPath;
  summary["run_dir"] = runDir;
  summary["artifacts"] = artifactStatus(artifacts);
  summary["pipeline"] = pipelineStatus(artifacts);
  summary["monitor"] = monitorSummary(input.get("monitor"));
  summary["counts"] = countsSummary(input, diagnostics, signals, rows);
  summary["selection"] = objectOrEmpty(diagnostics.get("selection"));
  summary["lanes"] = lanesSummary(diagnostics, signals, rows);
  summary["sources"] = sourcesSummary(input, diagnostics, signals);
  summary["hygiene_rejections"] = objectOrEmpty(diagnostics.get("hygiene_rejections"));
  summary["coarse_relevance"] = coarseRelevanceMap(input);
  // The artifact summaries appear in kArtifactSummaries order, each under its summaryKey.
  for (const auto& entry : kArtifactSummaries) {
    summary[entry.summaryKey] = entry.summarize(artifacts[std::string(entry.artifact)]);
  }
  summary["top_signals"] = firstRows(signals, top);
  // The same top limit caps both the emitted and the dropped lists.
  summary["top_dropped_signals"] = firstRows(rows.unselected, top);
  Value excluded = Value(Object{});
  excluded["coarse_rejected_in_input"] = Value(static_cast<long long>(exclusions.coarseRejected));
  excluded["safety_flagged_in_input"] = Value(static_cast<long long>(exclusions.safetyFlagged));
  summary["deterministic_exclusions"] = std::move(excluded);
  return summary;
}

// Holds one entry per kArtifacts row, each joined onto the run directory.
std::map<std::string, std::string> artifactPaths(const std::string& runDir) {
  std::map<std::string, std::string> paths;
  for (const auto& artifact : kArtifacts) {
    paths.emplace(std::string(artifact.key), joinPath(runDir, std::string(artifact.file)));
  }
  return paths;
}

Value artifactStatus(const std::map<std::string, std::string>& artifacts) {
  Value status = Value(Object{});
  // Unlike the artifact summaries, exists here is true for any path stat succeeds on, directories
  // included.
  for (const auto& [key, path] : artifacts) {
    FileFacts facts = fileFacts(path);
    Value entry = Value(Object{});
    entry["path"] = path;
    entry["exists"] = facts.exists;
    // A failed stat reports 0 bytes.
    entry["bytes"] = Value(static_cast<long long>(facts.exists ? facts.bytes : 0));
    status[key] = std::move(entry);
  }
  return status;
}

Value pipelineStatus(const std::map<std::string, std::string>& artifacts) {
  Value stages = Value(Array{});
  // Stages follow kStages order, not the sorted order of the artifact map.
  for (const auto& entry : kStages) {
    auto path = artifacts.find(std::string(entry.artifact));
    stages.push_back(stage(std::string(entry.stage), path == artifacts.end() ? "" : path->second));
  }
  return stages;
}

Value stage(const std::string& name, const std::string& path) {
  Value record = Value(Object{});
  record["stage"] = name;
  // Only a regular file marks a stage done, so a directory with the artifact's name stays pending.
  record["status"] = fileFacts(path).regular ? "done" : "pending";
  record["artifact"] = baseName(path);
  return record;
}

std::set<std::string> loadCoarseRejections(const std::string& path) {
  std::set<std::string> rejected;
  // A missing, non-regular or unparsable file gives an empty set, so nothing counts as
  // coarse-rejected.
  if (!fileFacts(path).regular) return rejected;
  auto document = readStepJSON(path);
  if (!document) return rejected;
  for (const Value& decision : decisionObjects(*document)) {
    std::string id = stringValue(decision.get("signal_id"));
    // Only a decision of exactly "reject" counts, and blank signal ids are skipped, so "" is never
    // in the set.
    if (stringValue(decision.get("decision")) == "reject" && !id.empty()) rejected.insert(id);
  }
  return rejected;
}

bool hasHardSafetyFlag(const Value& row) {
  // Only safety flags shown as objects under features.safety_flags are checked.
  for (const Value& flag : objectsIn(row.get("features").get("safety_flags"))) {
    if (stringValue(flag.get("type")) == "hard_safety_term") return true;
  }
  return false;
}

DeterministicExclusions countDeterministicExclusions(const ObjectRefs& signals,
                                                     const std::set<std::string>& rejected) {
  DeterministicExclusions counts;
  for (const Value& signal : signals) {
    // A signal can count in both tallies. Duplicate signals count once per occurrence, and a blank
    // id never matches because the rejection set holds no "".
    if (rejected.count(stringValue(signal.get("id"))) > 0) ++counts.coarseRejected;
    if (hasHardSafetyFlag(signal)) ++counts.safetyFlagged;
  }
  return counts;
}

// Example: the decisions [{"decision": "reject", "reason": "off_topic"}, {}] give decision_count
// 2, outcomes {reject: 1, unknown: 1} and reasons {off_topic: 1, unknown: 1}.
Value summarizeDecisions(const std::string& path) {
  if (!fileFacts(path).regular) return artifactHeader(path, false);
  auto document = readStepJSON(path);
  if (!document) return artifactError(path, document.error().message);
  std::map<std::string, int64_t> outcomes;
  std::map<std::string, int64_t> reasons;
  std::vector<Value> decisions = decisionObjects(*document);
  for (const Value& decision : decisions) {
    countKey(outcomes, textOr(decision.get("decision"), "unknown"));
    countKey(reasons, textOr(decision.get("reason"), "unknown"));
  }
  Value summary = artifactHeader(path, true);
  summary["decision_count"] = decisions.size();
  summary["decisions_by_outcome"] = countsValue(outcomes);
  summary["decisions_by_reason"] = countsValue(reasons);
  return summary;
}

// Serves the relevant, clustered and targeted candidate artifacts.
Value summarizeTargeted(const std::string& path) {
  if (!fileFacts(path).regular) return artifactHeader(path, false);
  auto document = readStepJSONMap(path);
  if (!document) return artifactError(path, document.error().message);
  // The freshness_gate figures are listed before the coarse-relevance ones, because a targeted
  // document carries both.
  const Value& gate = document->get("freshness_gate");
  Value coarse = coarseRelevanceMap(*document);
  Value summary = artifactHeader(path, true);
  // The signals list counts as the selected set.
  summary["selected_signals"] = mapSlice(document->get("signals")).size();
  summary["input_signals"] =
      firstPresent({&gate.get("input_signal_count"), &coarse.get("input_signal_count")});
  summary["rejected_signals"] =
      firstPresent({&gate.get("rejected_count"), &coarse.get("rejected_count")});
  return summary;
}

Value summarizeOriginFindings(const std::string& path) {
  if (!fileFacts(path).regular) return artifactHeader(path, false);
  auto document = readStepJSON(path);
  if (!document) return artifactError(path, document.error().message);
  // A normalization error is reported like a read error, under "error" with exists true.
  auto findings = normalizeOriginFindings(*document);
  if (!findings) return artifactError(path, findings.error().message);
  Value summary = artifactHeader(path, true);
  summary["finding_count"] = findings->size();
  return summary;
}

Value summarizeTriaged(const std::string& path) {
  if (!fileFacts(path).regular) return artifactHeader(path, false);
  auto document = readStepJSONMap(path);
  if (!document) return artifactError(path, document.error().message);
  std::map<std::string, int64_t> tiers;
  std::map<std::string, int64_t> standings;
  // Each item's tier comes from triageTier, and a blank standing counts as "unknown".
  std::vector<Value> items = mapSlice(document->get("triaged"));
  for (const Value& item : items) {
    countKey(tiers, triageTier(item));
    countKey(standings, textOr(item.get("standing"), "unknown"));
  }
  Value summary = artifactHeader(path, true);
  summary["triaged_count"] = items.size();
  summary["tier_counts"] = countsValue(tiers);
  summary["standing_counts"] = countsValue(standings);
  return summary;
}

// The file is never read. Only its stat size is reported.
Value summarizeMarkdownArtifact(const std::string& path) {
  FileFacts facts = fileFacts(path);
  if (!facts.regular) return artifactHeader(path, false);
  Value summary = artifactHeader(path, true);
  summary["bytes"] = Value(static_cast<long long>(facts.bytes));
  return summary;
}

Value profileName(const Value& monitor) {
  const Value& profile = monitor.get("profile");
  // Keys are tried in order, and the first non-empty text wins.
  for (std::string_view key : {"name", "company", "client"}) {
    std::string name = stringValue(profile.get(key));
    if (!name.empty()) return Value(std::move(name));
  }
  return Value();
}

Value countEvidenceSources(const ObjectRefs& signals) {
  std::map<std::string, int64_t> counts;
  for (const Value& signal : signals) {
    for (const Value& evidence : objectsIn(signal.get("evidence"))) {
      // Every evidence object counts once for its source, and a blank source counts as "unknown".
      countKey(counts, textOr(evidence.get("source"), "unknown"));
    }
  }
  return countsValue(counts);
}

Value summarizeSignals(const ObjectRefs& rows) {
  // No rows gives null, not an empty list.
  if (rows.empty()) return Value();
  Array summaries;
  summaries.reserve(rows.size());
  for (const Value& row : rows) summaries.push_back(signalSummary(row));
  return Value(std::move(summaries));
}

Value summarizeEvidence(const Value& row) {
  std::vector<Value> evidence = mapSlice(row.get("evidence"));
  if (evidence.empty()) return Value();
  Array summaries;
  for (const Value& item : evidence) {
    Value summary = Value(Object{});
    for (std::string_view key : {"source", "title", "url", "published_at", "author"}) {
      summary[key] = item.get(key);
    }
    // engagement and metadata are always objects, {} when absent or of another kind.
    summary["engagement"] = objectOrEmpty(item.get("engagement"));
    summary["metadata"] = objectOrEmpty(item.get("metadata"));
    summaries.push_back(std::move(summary));
  }
  return Value(std::move(summaries));
}

std::string firstEvidenceValue(const Value& row, std::string_view key) {
  for (const Value& evidence : objectsIn(row.get("evidence"))) {
    std::string text = stringValue(evidence.get(key));
    if (!text.empty()) return text;
  }
  return "";
}

Value coarseRelevanceMap(const Value& document) {
  for (std::string_view key : {"coarse_relevance", "coarse_filter"}) {
    const Value& block = document.get(key);
    // An empty coarse_relevance object falls through to coarse_filter, and an empty coarse_filter
    // falls through to cheap_filter.
    if (block.isObject() && !block.object().empty()) return block;
  }
  return objectOrEmpty(document.get("cheap_filter"));
}

}  // namespace tidewire
