// The freshness gate ("origin-apply"): joins the agent's story-origin
// findings to the candidates and decides freshness from the timestamps the
// agent reported, never from its own verdict. A candidate passes only as
// "fresh" or "fresh_new_development"; a fresh verdict resting only on the
// candidate's own surfaced URL is demoted for lack of corroboration.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/result.hpp"
#include "base/core/system.hpp"
#include "base/json/json.hpp"

namespace tidewire {

/// A precise timestamp offered by a finding.
struct originTimestampCandidate {
  std::string field;  // where it was found
  std::string value;  // the text as written
  TimePoint parsed;   // the instant (UTC)
  std::string url;    // the URL that goes with it
};

/// A parsed origin timestamp: the instant and "date" or "time" precision.
struct OriginTimestamp {
  TimePoint instant;
  std::string precision;
  bool ok = false;
};

/// The "origin-apply" command.
int cmdOriginApply(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                   std::ostream& err);

/// The run time: the --run-time text when not blank (an error when it does
/// not parse), else the candidates' monitor or top-level "generated_at",
/// else now.
Result<TimePoint> originRunTime(const Value& candidates, std::string_view runTimeText);

/// Applies the findings. Fails on a non-positive window or with every
/// finding problem (unknown, duplicate, missing), one per line.
Result<Value> applyOriginFindings(Value candidates, Value findings, bool allowMissing,
                                  bool allowUnknown, TimePoint runTime, double windowHours);

/// The finding objects of a bare list or of the first of "findings",
/// "origins", "story_origins" that holds a list.
Result<std::vector<Value>> normalizeOriginFindings(Value findings);

/// A copy of the finding with the origin facts of a non-empty
/// "first_publication" object filled in where the top level lacks them.
Value normalizeOriginFinding(Value finding);

/// The freshness gate of one finding, decided by its timestamps.
Value computeFreshnessGate(const Value& finding, TimePoint runTime, TimePoint cutoff,
                           double windowHours);

/// Demotes a fresh gate to "unverified_no_corroboration" unless the
/// finding's timestamp evidence cites an outside URL or two of the
/// signal's own URLs.
Value enforceSupportingEvidence(Value gate, const Value& finding, const Value& signal);

/// Reads a timestamp: blank and "null" do not parse; a bare "YYYY-MM-DD" has
/// precision "date", anything else "time".
OriginTimestamp parseOriginTimestamp(std::string_view text);

/// "fresh", "stale" or "ambiguous" (a date-only timestamp on the cutoff's
/// calendar date).
std::string compareOriginTimestamp(TimePoint instant, std::string_view precision, TimePoint runTime,
                                   TimePoint cutoff);

/// The finding's timestamps of time precision, with their URLs, in order:
/// surfaced article, canonical coverage, timestamp evidence.
std::vector<originTimestampCandidate> preciseOriginTimestamps(const Value& finding);

/// A gate with the granted status when precise timestamps place the story
/// inside the window (none before the cutoff, one not after the run time).
std::optional<Value> promotePreciseFreshTimestamp(const Value& finding, TimePoint runTime,
                                                  TimePoint cutoff, const std::string& workerStatus,
                                                  double windowHours, const std::string& grant);

/// One basis of a gate: the deciding field, its text and precision.
struct GateBasis {
  std::string field;
  std::string value;
  std::string precision;
};

/// Builds a gate object; a null basis writes null basis fields.
Value freshnessGate(const std::string& status, const std::string& workerStatus, TimePoint runTime,
                    TimePoint cutoff, double windowHours, const std::optional<GateBasis>& basis,
                    const std::string& rationale);

}  // namespace tidewire
