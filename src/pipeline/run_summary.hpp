// The run summary ("run-summary"): one deterministic JSON description of a
// run directory: run metadata, counts, lanes and sources of the detector
// document, the state of every pipeline stage, short summaries of the
// agent's artifacts, and the top emitted and top dropped signals. Missing
// or broken artifacts never fail the summary; they show up as such.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/result.hpp"
#include "base/core/system.hpp"
#include "base/json/json.hpp"

namespace tidewire {

/// The "run-summary" command.
int cmdRunSummary(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

/// The summary of an input document read from inputPath. Never fails.
Value summarizeRunAt(const Value& input, const std::string& inputPath, int64_t top,
                     TimePoint generatedAt);

/// Writes the summary to outputPath (atomic, mode 644) and then once more
/// over it, so a summary inside its own run directory lists itself as
/// present with the size of the first write. The parent must exist.
Status writeRunSummary(const Value& input, const std::string& inputPath, int64_t top,
                       TimePoint generatedAt, const std::string& outputPath);

/// Artifact key -> path of that artifact inside the run directory.
std::map<std::string, std::string> artifactPaths(const std::string& runDir);
/// Artifact key -> {"path", "exists", "bytes"}.
Value artifactStatus(const std::map<std::string, std::string>& artifacts);
/// The nine stage records, in pipeline order.
Value pipelineStatus(const std::map<std::string, std::string>& artifacts);
/// {"stage", "status" ("done" when the artifact is a regular file, else
/// "pending"), "artifact" (its file name)}.
Value stage(const std::string& name, const std::string& path);

/// Signal ids the coarse-relevance decisions file rejects; empty when the
/// file is missing or unreadable.
std::set<std::string> loadCoarseRejections(const std::string& path);
/// Whether the row's features carry a "hard_safety_term" safety flag.
bool hasHardSafetyFlag(const Value& row);

struct DeterministicExclusions {
  int64_t coarseRejected = 0;
  int64_t safetyFlagged = 0;
};
DeterministicExclusions countDeterministicExclusions(const ObjectRefs& signals,
                                                     const std::set<std::string>& rejected);

// Artifact summaries: {"exists": false, "path"} when not a regular file,
// {"exists": true, "path", "error"} when unreadable, else the counts.
Value summarizeDecisions(const std::string& path);
Value summarizeTargeted(const std::string& path);
Value summarizeOriginFindings(const std::string& path);
Value summarizeTriaged(const std::string& path);
Value summarizeMarkdownArtifact(const std::string& path);

/// The first non-empty of the monitor profile's "name", "company" and
/// "client"; null when none.
Value profileName(const Value& monitor);
/// Evidence count per source ("unknown" when blank) over all signals.
Value countEvidenceSources(const ObjectRefs& signals);
/// Signal summaries of the rows; null when there are none.
Value summarizeSignals(const ObjectRefs& rows);
/// The row's evidence objects in short form; null when it has none.
Value summarizeEvidence(const Value& row);
/// The first non-empty text under key among the row's evidence objects.
std::string firstEvidenceValue(const Value& row, std::string_view key);
/// The document's coarse-relevance block: "coarse_relevance" or
/// "coarse_filter" when a non-empty object, else "cheap_filter" when an
/// object, else {}.
Value coarseRelevanceMap(const Value& document);

}  // namespace tidewire
