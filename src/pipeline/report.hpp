// A person's view of one run (`tidewire report`): the run header, one row
// per emitted signal with the agent pipeline's verdicts when its files lie
// beside the candidates (relevance decision, cluster duplicate, freshness
// gate), why each story fits the profile, its outlets and first sighting,
// the state of the pipeline stages and the agent's own report of the run.
// Reading is tolerant like the other steps: missing or mistyped keys give
// empty fields, never a failure.
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <vector>

#include "base/core/result.hpp"
#include "base/core/system.hpp"
#include "base/json/json.hpp"

namespace tidewire {

struct ReportSource {
  std::string name;
  int64_t items = 0;   // evidence kept from this source
  int64_t errors = 0;  // batches in which it failed
};

struct ReportEvidence {
  std::string source, title, url, publishedAt;
};

/// One mechanical score of a signal, from 0 to 1.
struct ReportFactor {
  std::string name;
  double value = 0;
};

struct ReportRow {
  std::string id;
  std::string title;
  std::string lane;
  bool demoted = false;
  double priority = 0;
  std::string storySize;           // band
  std::optional<double> ageHours;  // age of the newest evidence at run time
  std::vector<std::string> sources;
  std::string relevance;    // "" when no decision is known
  std::string duplicateOf;  // representative id when collapsed by cluster
  std::string freshness;    // computed gate status; "" when not gated
  std::vector<ReportEvidence> evidence;
  std::vector<ReportFactor> factors;
  std::vector<std::string> profileMatches;  // the profile terms the story matched
  std::vector<std::string> outlets;         // hosts of its evidence and known outlets
  std::optional<TimePoint> firstSeen;       // earliest publication or store sighting
  bool firstSeenDateOnly = false;           // that earliest time was a bare date
};

struct ReportStage {
  std::string name, status, artifact;
};

struct RunReport {
  std::string inputPath;
  std::string monitor;  // monitor or profile name; "" when unnamed
  std::string generatedAt;
  std::string mode;  // "mock" or "live"
  std::string depth;
  std::vector<ReportSource> sources;
  std::vector<std::string> sourceErrors;  // "source (batch): error", one line each
  bool signalsNull = false;               // "signals" is null: nothing was emitted
  std::vector<ReportRow> rows;
  std::vector<ReportStage> stages;
  bool agentFiles = false;  // the run's directory was searched for the agent's files
  std::string agentReportName;  // "run.md" or "final_report.md" when one lies beside the run
  std::string agentReport;      // its text
};

/// Reads a run: a candidates or scored-signals file, or a run directory (its
/// "candidates.json", else "scored_candidates.json"); "-" reads the document
/// from in, with no agent files beside it. Fails only when that file cannot
/// be read or is not a JSON object.
Result<RunReport> loadRunReport(const std::string& path, std::istream& in);
Result<RunReport> loadRunReport(const std::string& path);

/// Builds the report of a decoded document found at inputPath; the agent's
/// files are looked up in inputPath's directory unless inputPath is "-".
RunReport buildRunReport(const Value& document, const std::string& inputPath);

}  // namespace tidewire
