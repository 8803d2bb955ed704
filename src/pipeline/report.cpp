/*
 * Turns a run's candidates document into a RunReport: monitor facts, per-source item and error
 * counts, and one row per signal object. When the input is standard input, only the document
 * itself is used. Otherwise the agent files beside it are found through artifactPaths on the run
 * directory. From them each row gets its relevance decision, cluster representative and freshness
 * status, and the report gets the stage list and the agent's own report text. A sibling file that
 * is missing or fails to decode gives empty maps, so the matching row fields stay "".
 * loadRunReport turns a path or directory into a run file, reads it and passes it to
 * buildRunReport.
 */
#include "pipeline/report.hpp"

#include <algorithm>
#include <map>
#include <sstream>

#include "base/core/system.hpp"
#include "base/sys/files.hpp"
#include "base/sys/paths.hpp"
#include "base/text/strings.hpp"
#include "base/time/time.hpp"
#include "detector/detector_recall.hpp"
#include "pipeline/run_summary.hpp"
#include "pipeline/signal_readers.hpp"
#include "pipeline/step_io.hpp"

namespace tidewire {
namespace {

// Order matters: runFile tries these names in turn and falls back to the first when neither is
// present.
constexpr const char* kRunFiles[] = {"candidates.json", "scored_candidates.json"};

/// An agent's report far past this is not a run report; it is left out.
constexpr size_t kMaxAgentReportBytes = size_t{1} << 20;

/// The run file named by path: itself, or the first run file of a directory.
std::string runFile(const std::string& path) {
  std::string expanded = expandPath(path);
  // A path that is not a directory comes back as is, even when nothing exists there; the later
  // read reports the failure.
  if (!dirExists(expanded)) return expanded;
  for (const char* name : kRunFiles) {
    std::string candidate = expanded + "/" + name;
    if (isRegularFile(candidate)) return candidate;
  }
  // With neither file present, the candidates.json path is still returned, so the read error names
  // that file.
  return expanded + "/" + kRunFiles[0];
}

/// An agent file beside the run file, decoded; null when absent or broken.
Value siblingDocument(const std::map<std::string, std::string>& artifacts, const char* key) {
  auto found = artifacts.find(key);
  // A missing key or a path that is not a regular file gives a null Value, the same as a file that
  // fails to decode below.
  if (found == artifacts.end() || !isRegularFile(found->second)) return Value();
  auto document = readStepJSON(found->second);
  return document ? *document : Value();
}

std::vector<Value> objectsOf(const Value& list) {
  std::vector<Value> objects;
  // Anything that is not an array gives an empty list, so callers can pass get() results for
  // absent keys straight in; items that are not objects are dropped.
  if (!list.isArray()) return objects;
  for (const Value& item : list.array()) {
    if (item.isObject()) objects.push_back(item);
  }
  return objects;
}

/// signal id -> decision: the agent's file, then what filter-apply made of it
/// (its guardrail may have turned a rejection into "monitor_only").
std::map<std::string, std::string> relevanceDecisions(const Value& decisions,
                                                      const Value& relevant) {
  std::map<std::string, std::string> byId;
  // The decisions file may be a bare array or an object holding a "decisions" list.
  const Value& list = decisions.isArray() ? decisions : decisions.get("decisions");
  for (const Value& decision : objectsOf(list)) {
    byId[stringValue(decision.get("signal_id"))] = stringValue(decision.get("decision"));
  }
  // This pass runs second, so a non-empty filter-apply verdict replaces the agent's. For example,
  // an agent "reject" for s1 that filter-apply turned into "monitor_only" shows as "monitor_only".
  for (const Value& signal : objectsOf(relevant.get("signals"))) {
    std::string verdict = stringValue(coarseRelevanceMap(signal).get("decision"));
    if (!verdict.empty()) byId[stringValue(signal.get("id"))] = verdict;
  }
  return byId;
}

/// duplicate id -> representative id, from cluster's output.
std::map<std::string, std::string> clusterDuplicates(const Value& clustered) {
  std::map<std::string, std::string> byId;
  for (const Value& duplicate : objectsOf(clustered.get("clustered_duplicates"))) {
    // For a repeated signal_id, the last entry's representative wins.
    byId[stringValue(duplicate.get("signal_id"))] = stringValue(duplicate.get("representative_id"));
  }
  return byId;
}

/// signal id -> computed freshness status, kept and rejected alike.
std::map<std::string, std::string> freshnessVerdicts(const Value& targeted) {
  std::map<std::string, std::string> byId;
  for (const Value& signal : objectsOf(targeted.get("signals"))) {
    byId[stringValue(signal.get("id"))] =
        stringValue(signal.get("freshness_gate").get("computed_status"));
  }
  // Rejected signals are read after kept ones, so a rejected entry's status replaces a kept one
  // with the same id; a kept signal with no gate maps to "".
  for (const Value& rejected : objectsOf(targeted.get("freshness_gate").get("rejected_signals"))) {
    byId[stringValue(rejected.get("signal_id"))] =
        stringValue(rejected.get("freshness_gate").get("computed_status"));
  }
  return byId;
}

std::string lookup(const std::map<std::string, std::string>& map, const std::string& key) {
  auto found = map.find(key);
  // An unknown id gives "", which the row fields treat as no value.
  return found == map.end() ? "" : found->second;
}

std::vector<ReportFactor> factorsOf(const Value& scores) {
  std::vector<ReportFactor> factors;
  if (!scores.isObject()) return factors;
  for (const auto& [name, value] : scores.object()) {
    // Score entries that are not numbers are skipped.
    if (value.isNumber()) factors.push_back({name, numberValue(value).value});
  }
  return factors;
}

/// The host of a web address, without a leading "www."; "" for other texts.
std::string hostOf(const std::string& url) {
  // A text without "://" gives "", which addOnce then ignores.
  size_t scheme = url.find("://");
  if (scheme == std::string::npos) return "";
  size_t start = scheme + 3;
  size_t end = url.find_first_of("/?#:", start);
  std::string host = asciiLower(url.substr(start, end == std::string::npos ? end : end - start));
  if (host.starts_with("www.")) host.erase(0, 4);
  return host;
}

void addOnce(std::vector<std::string>& list, const std::string& text) {
  // Empty texts and repeats are skipped, so the first occurrence fixes the order.
  if (!text.empty() && std::find(list.begin(), list.end(), text) == list.end()) {
    list.push_back(text);
  }
}

/// The outlets of a story: its evidence hosts, then its known outlets.
std::vector<std::string> outletsOf(const Value& signal) {
  std::vector<std::string> outlets;
  for (const Value& item : objectsOf(signal.get("evidence"))) {
    addOnce(outlets, hostOf(stringValue(item.get("url"))));
  }
  for (const Value& outlet : objectsOf(signal.get("story_size").get("top_outlets"))) {
    std::string domain = asciiLower(stringValue(outlet.get("domain")));
    if (domain.starts_with("www.")) domain.erase(0, 4);
    addOnce(outlets, domain);
  }
  return outlets;
}

/// A time, or a bare date (its start, in UTC).
std::optional<TimePoint> parseTimeOrDate(const std::string& text) {
  if (auto time = parseRFC3339(text)) return time;
  // Any ten-character text that fails as a full time is retried as midnight UTC, which covers a
  // bare YYYY-MM-DD; other lengths give nullopt.
  if (text.size() == 10) return parseRFC3339(text + "T00:00:00Z");
  return std::nullopt;
}

void keepEarliest(ReportRow& row, const std::string& text) {
  auto parsed = parseTimeOrDate(text);
  // Only a strictly earlier instant replaces the current one; a tie keeps the existing value and
  // its date-only flag, and texts that do not parse are ignored.
  if (!parsed || (row.firstSeen && *row.firstSeen <= *parsed)) return;
  row.firstSeen = parsed;
  // The flag follows the winning text: ten characters means it was a bare date.
  row.firstSeenDateOnly = text.size() == 10;
}

/// The earliest publication time of its evidence or store sighting of its URLs.
void findFirstSeen(ReportRow& row, const Value& signal) {
  for (const Value& item : objectsOf(signal.get("evidence"))) {
    keepEarliest(row, stringValue(item.get("published_at")));
  }
  // Each seen_urls record's first_seen competes with the evidence times above; a missing or
  // non-object map adds nothing.
  const Value& seen = signal.get("features").get("seen_urls");
  if (seen.isObject()) {
    for (const auto& [url, record] : seen.object()) {
      keepEarliest(row, stringValue(record.get("first_seen")));
    }
  }
}

std::vector<ReportEvidence> evidenceOf(const Value& signal) {
  std::vector<ReportEvidence> evidence;
  for (const Value& item : objectsOf(signal.get("evidence"))) {
    evidence.push_back({stringValue(item.get("source")), stringValue(item.get("title")),
                        stringValue(item.get("url")), stringValue(item.get("published_at"))});
  }
  return evidence;
}

ReportRow rowOf(const Value& signal) {
  ReportRow row;
  row.id = stringValue(signal.get("id"));
  row.title = stringValue(signal.get("title"));
  // A signal without its own title takes one from its evidence.
  if (row.title.empty()) row.title = firstEvidenceValue(signal, "title");
  const Value& routing = signal.get("routing");
  row.lane = stringValue(routing.get("lane"));
  row.demoted = truthy(routing.get("demoted"), false);
  row.priority = numberValue(routing.get("queue_priority")).value;
  row.storySize = signalStorySizeBandValue(signal);
  const Value& age = signal.get("features").get("age_hours");
  // ageHours stays unset unless age_hours is a number.
  if (age.isNumber()) row.ageHours = numberValue(age).value;
  row.sources = stringListValue(signal.get("sources"));
  row.evidence = evidenceOf(signal);
  row.factors = factorsOf(signal.get("mechanical_scores"));
  // Profile match terms are deduplicated in first-seen order.
  for (const Value& term : signalProfileMatches(signal)) addOnce(row.profileMatches, stringValue(term));
  row.outlets = outletsOf(signal);
  findFirstSeen(row, signal);
  return row;
}

std::vector<ReportSource> sourcesOf(const Value& document, const Value& diagnostics) {
  // Keyed by name, so sources from all three inputs merge and the result comes out sorted by name.
  std::map<std::string, ReportSource> byName;
  for (const std::string& name : stringListValue(document.get("monitor").get("sources_used"))) {
    byName[name].name = name;
  }
  const Value& counts = diagnostics.get("evidence_by_source");
  if (counts.isObject()) {
    for (const auto& [name, count] : counts.object()) {
      byName[name].name = name;
      byName[name].items = static_cast<int64_t>(numberValue(count).value);
    }
  }
  const Value& errors = document.get("source_errors");
  if (errors.isObject()) {
    for (const auto& [batch, failed] : errors.object()) {
      if (!failed.isObject()) continue;
      // Feed errors are keyed by feed URL; they count against major_feed.
      bool feeds = batch == "major_news_feed";
      for (const auto& [source, text] : failed.object()) {
        std::string name = feeds ? "major_feed" : source;
        byName[name].name = name;
        // Each failed entry counts as one error against its source.
        ++byName[name].errors;
      }
    }
  }
  std::vector<ReportSource> sources;
  for (auto& [name, source] : byName) sources.push_back(source);
  return sources;
}

std::vector<std::string> sourceErrorLines(const Value& errors) {
  std::vector<std::string> lines;
  if (!errors.isObject()) return lines;
  for (const auto& [batch, failed] : errors.object()) {
    if (!failed.isObject()) continue;
    for (const auto& [source, text] : failed.object()) {
      std::string message = stringValue(text);
      // Only the first line of the message is kept; a message without line breaks is kept whole.
      message = message.substr(0, message.find_first_of("\r\n"));
      // Lines read "source (batch): message".
      lines.push_back(source.str() + " (" + batch.str() + "): " + message);
    }
  }
  return lines;
}

std::vector<ReportStage> stagesOf(const std::string& runDir) {
  std::vector<ReportStage> stages;
  for (const Value& stage : objectsOf(pipelineStatus(artifactPaths(runDir)))) {
    stages.push_back({stringValue(stage.get("stage")), stringValue(stage.get("status")),
                      stringValue(stage.get("artifact"))});
  }
  return stages;
}

/// The agent's report of the run: its run report, else its final report.
void readAgentReport(RunReport& report, const std::map<std::string, std::string>& artifacts) {
  // run_report is preferred; final_report is read only when run_report is absent, not a regular
  // file or fails to read.
  for (const char* key : {"run_report", "final_report"}) {
    auto found = artifacts.find(key);
    if (found == artifacts.end() || !isRegularFile(found->second)) continue;
    auto text = readFile(found->second, kMaxAgentReportBytes);
    if (!text) continue;
    report.agentReportName = baseName(found->second);
    report.agentReport = std::move(*text);
    // The first successful read sets both fields and stops; if neither succeeds, both stay empty.
    return;
  }
}

}  // namespace

RunReport buildRunReport(const Value& document, const std::string& inputPath) {
  RunReport report;
  report.inputPath = inputPath;
  const Value& monitor = document.get("monitor");
  report.monitor = stringValue(monitor.get("name"));
  // Without a monitor name, the profile name is used.
  if (report.monitor.empty()) report.monitor = stringValue(profileName(monitor));
  report.generatedAt = stringValue(monitor.get("generated_at"));
  // Anything but a truthy "mock" reports as "live".
  report.mode = truthy(monitor.get("mock"), false) ? "mock" : "live";
  report.depth = stringValue(monitor.get("depth"));
  Value diagnostics = document.get("diagnostics");
  // When "diagnostics" is not an object, "detector_diagnostics" is used instead.
  if (!diagnostics.isObject()) diagnostics = document.get("detector_diagnostics");
  report.sources = sourcesOf(document, diagnostics);
  report.sourceErrors = sourceErrorLines(document.get("source_errors"));

  // Records whether "signals" is null, which an empty list does not.
  report.signalsNull = document.get("signals").isNull();
  // Standard input has no run directory, so no sibling files, stages or agent report are read, and
  // agentFiles stays unset.
  if (inputPath == kStandardInputPath) {
    for (const Value& signal : objectsOf(document.get("signals"))) report.rows.push_back(rowOf(signal));
    return report;
  }
  report.agentFiles = true;
  // The run directory is the input file's own directory.
  std::string runDir = dirName(inputPath);
  auto artifacts = artifactPaths(runDir);
  auto relevance = relevanceDecisions(siblingDocument(artifacts, "coarse_relevance_decisions"),
                                      siblingDocument(artifacts, "relevant_candidates"));
  auto duplicates = clusterDuplicates(siblingDocument(artifacts, "clustered_candidates"));
  auto freshness = freshnessVerdicts(siblingDocument(artifacts, "targeted_candidates"));

  for (const Value& signal : objectsOf(document.get("signals"))) {
    ReportRow row = rowOf(signal);
    row.relevance = lookup(relevance, row.id);
    row.duplicateOf = lookup(duplicates, row.id);
    row.freshness = lookup(freshness, row.id);
    report.rows.push_back(std::move(row));
  }
  report.stages = stagesOf(runDir);
  readAgentReport(report, artifacts);
  return report;
}

Result<RunReport> loadRunReport(const std::string& path, std::istream& in) {
  // The standard-input path is passed through; any other path may name a directory, which runFile
  // resolves.
  std::string file = path == kStandardInputPath ? path : runFile(path);
  auto document = readStepJSONMap(file, in);
  if (!document) return fail(document.error());
  return buildRunReport(*document, file);
}

Result<RunReport> loadRunReport(const std::string& path) {
  // An empty stream is passed, so this overload only has data for file paths; given the
  // standard-input path it reads an empty input.
  std::istringstream none;
  return loadRunReport(path, none);
}

}  // namespace tidewire
