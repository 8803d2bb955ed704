// The coarse-relevance step ("filter-apply"): joins the agent's per-signal
// verdicts to a candidates document, checks that every candidate has exactly
// one known verdict, keeps the included ones, and never lets a weak-match
// rejection hard-drop a big story or a story with a detector-found profile
// bridge (such verdicts become "monitor_only" with the override recorded).
#pragma once

#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "base/core/result.hpp"
#include "base/json/json.hpp"
#include "detector/detector_profile.hpp"

namespace tidewire {

/// The "filter-apply" command.
int cmdFilterApply(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                   std::ostream& err);

/// Applies the decisions to the candidates. Fails with every problem found
/// (unknown, duplicate, missing, unsupported), one per line.
Result<Value> applyDecisions(Value candidates, Value decisions,
                             const std::set<std::string>& include, bool allowMissing,
                             bool allowUnknown);

/// The decision objects of a bare list or of an object's "decisions" list.
Result<std::vector<Value>> normalizeDecisions(Value decisions);

/// The six normalised keys of one decision (texts trimmed, confidence
/// "medium" when empty, evidence URLs as a list of texts).
Value normalizeDecision(const Value& decision);

/// Turns a "reject" of a big story, or of a story whose profile bridge the
/// detector saw, into "monitor_only" with the guardrail recorded; other
/// decisions come back unchanged.
Value applyCoarseRecallGuard(const Value& decision, const Value& signal,
                             const monitorProfile& profile);

/// Band "high"/"major", or an unknown band with two outlets or strong
/// source agreement.
bool signalIsBigStory(const Value& signal);
/// Why a big story counts as big (for the override rationale).
std::string bigStoryBasis(const Value& signal);
/// Distinct outlets among the signal's non-promotional evidence.
int signalEvidenceDomains(const Value& signal);
/// The lower-cased host of a URL without port and leading "www."; "" when
/// the text is not a URL with a host.
std::string evidenceHost(std::string_view url);

/// The profile-bridge evidence of a signal: stored profile matches, profile
/// terms found in its texts and strong mechanical matches (deduplicated
/// ignoring case).
std::vector<std::string> coarseRecallMatches(const Value& signal, const monitorProfile& profile);
/// Title, query, sources and evidence texts of a signal joined with spaces.
std::string coarseRecallText(const Value& signal);

}  // namespace tidewire
