/*
 * Applies an agent's coarse-relevance verdicts to a candidates document in fixed stages. It
 * indexes the signals by id, then reviews each decision: an empty id, a duplicate, an unknown id
 * or an unsupported verdict is recorded as a problem, and the recall guard is applied. It then
 * adds a problem for every signal id left without a decision, and only when no problem remains
 * does it count, sort and summarise. Sorting moves signals and decisions out of their containers,
 * so counting must come before it, and afterwards the summary reads only sizes.
 */
#include "pipeline/filter.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <string_view>
#include <utility>

#include "base/core/system.hpp"
#include "base/net/url.hpp"
#include "base/term/flags.hpp"
#include "base/term/ui.hpp"
#include "base/text/strings.hpp"
#include "base/time/time.hpp"
#include "detector/detector_matching.hpp"
#include "detector/detector_models.hpp"
#include "detector/detector_recall.hpp"
#include "detector/detector_scoring.hpp"
#include "pipeline/signal_readers.hpp"
#include "pipeline/step_io.hpp"

namespace tidewire {
namespace {

// Any verdict outside this table is reported as unsupported, with the comparison exact and
// case-sensitive; the decision is still stored, but the step then fails.
constexpr std::array<std::string_view, 3> kVerdicts = {"keep", "monitor_only", "reject"};
/// Agent reasons that claim the story lacks a bridge to the profile.
constexpr std::array<std::string_view, 2> kBridgeReasons = {"no_profile_bridge",
                                                            "major_news_no_bridge"};
// At most this many ids are named in the missing-decisions problem.
constexpr size_t kMissingIdsListed = 8;
// Only this many matches are quoted in the override rationale; guardrail_matches keeps them all.
constexpr size_t kBridgeMatchesQuoted = 5;
// A mechanical profile_match score at or above this counts as bridge evidence.
constexpr double kBridgeProfileMatch = 0.05;
// The source_agreement score that makes an unknown-band signal a big story.
constexpr double kAgreementForBigStory = 0.5;

template <size_t N>
bool isOneOf(const std::array<std::string_view, N>& table, std::string_view text) {
  // Linear scan with exact comparison; the tables hold two or three entries.
  for (auto entry : table) {
    if (entry == text) return true;
  }
  return false;
}

/// A number with at most three significant digits in its shortest form.
std::string threeDigits(double value) {
  // Infinities get explicit signed text here. Other values go through %.3g, so 0.05123 gives
  // "0.0512" and 12345 gives "1.23e+04".
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.3g", value);
  return buffer;
}

/// The "missing decisions" problem: count, the first ids and "..." for more.
std::string missingProblem(const std::vector<std::string>& missing) {
  // With 10 missing ids, the first 8 are listed and "..." is appended; with exactly 8, all are
  // listed with no dots.
  std::vector<std::string> listed(missing.begin(),
                                  missing.begin() + std::min(missing.size(), kMissingIdsListed));
  return fmt::format("missing decisions for {} signal(s): {}{}", missing.size(), join(listed, ", "),
                     missing.size() > kMissingIdsListed ? "..." : "");
}

/// The stringValue of every element of a list; nothing for other kinds.
std::vector<std::string> listTexts(const Value& list) {
  std::vector<std::string> texts;
  // A non-array, null included, yields an empty list rather than an error.
  if (!list.isArray()) return texts;
  for (const Value& item : list.array()) texts.push_back(stringValue(item));
  return texts;
}

// Keeps the agent's verdict and reason under original_* so the override stays visible, then forces
// monitor_only with low confidence. Every other key of the decision, such as rationale and
// evidence_urls, carries over from the copy unless the caller replaces it.
Value withGuardBase(const Value& decision, std::string_view reason, std::string_view guardrail) {
  Value guarded = decision;
  guarded["original_decision"] = decision.get("decision");
  guarded["original_reason"] = stringValue(decision.get("reason"));
  guarded["decision"] = "monitor_only";
  guarded["reason"] = reason;
  guarded["confidence"] = "low";
  guarded["guardrail"] = guardrail;
  return guarded;
}

// What is written for a rejected signal: its summary plus the verdict, reason and rationale, not
// the whole signal.
Value rejectedEntry(const Value& signal, const Value& decision) {
  Value entry = summarySignal(signal);
  entry["decision"] = decision.get("decision");
  entry["reason"] = decision.get("reason");
  entry["rationale"] = decision.get("rationale");
  return entry;
}


/// Each signal id and the position of the last signal that carries it.
std::map<std::string, size_t> lastPositionById(const std::vector<Value>& signals) {
  std::map<std::string, size_t> index;
  for (size_t i = 0; i < signals.size(); ++i) {
    std::string id = stringValue(signals[i].get("id"));
    // Signals with an empty id are left out, so no decision can match them and they never count as
    // missing. A repeated id maps to its last position: ids a, b, a give a→2 and b→1.
    if (!id.empty()) index[id] = i;
  }
  return index;
}

/// The agent's decisions checked one by one: the normalised decision
/// accepted for each id (with the recall guard applied) and the problems.
struct DecisionReview {
  std::map<std::string, Value> accepted;
  std::vector<std::string> problems;
};

/// Checks every decision against the signals. The decisions are taken, so
/// they are freed once reviewed: the normalised copies are all that is kept.
DecisionReview reviewDecisions(std::vector<Value> decisions, const std::vector<Value>& signals,
                               const std::map<std::string, size_t>& index,
                               const monitorProfile& profile, bool allowUnknown) {
  // The checks run in this order: empty id, duplicate, unknown. A duplicate is judged only against
  // ids already accepted, so when a decision for an unknown id was not accepted (allowUnknown
  // off), a second decision for that id reports "unknown" again, not "duplicate".
  DecisionReview review;
  for (const Value& raw : decisions) {
    std::string id = stringValue(raw.get("signal_id"));
    if (id.empty()) {
      review.problems.push_back("decision missing signal_id");
      continue;
    }
    if (review.accepted.count(id) > 0) {
      review.problems.push_back("duplicate decision for signal_id=" + id);
      continue;
    }
    auto candidate = index.find(id);
    if (candidate == index.end() && !allowUnknown) {
      review.problems.push_back("decision references unknown signal_id=" + id);
      continue;
    }
    Value decision = normalizeDecision(raw);
    std::string verdict = stringValue(decision.get("decision"));
    if (!isOneOf(kVerdicts, verdict)) {
      review.problems.push_back(fmt::format("{}: unsupported decision={}", id, verdict));
    }
    // The guard needs the signal. With allowUnknown, a decision for an unknown id is stored
    // unguarded; it matches no signal, but it still counts in decision_count.
    if (candidate != index.end()) {
      decision = applyCoarseRecallGuard(decision, signals[candidate->second], profile);
    }
    review.accepted.emplace(id, std::move(decision));
  }
  return review;
}

/// Adds the "missing decisions" problem when some signal id has no decision.
void addMissingProblem(DecisionReview& review, const std::map<std::string, size_t>& index) {
  std::vector<std::string> missing;
  // Walks the signal index, so only non-empty signal ids can be missing; accepted decisions for
  // unknown ids neither add to nor hide anything here.
  for (const auto& entry : index) {
    if (review.accepted.count(entry.first) == 0) missing.push_back(entry.first);
  }
  if (!missing.empty()) review.problems.push_back(missingProblem(missing));
}

struct DecisionCounts {
  std::map<std::string, int64_t> byDecision;
  std::map<std::string, int64_t> byReason;
  int64_t guardrailOverrides = 0;
};

// Must run before sortSignals, which moves decisions out of the accepted map and leaves them
// empty.
DecisionCounts countDecisions(const std::map<std::string, Value>& accepted) {
  DecisionCounts counts;
  for (const auto& [id, decision] : accepted) {
    countKey(counts.byDecision, stringValue(decision.get("decision")));
    countKey(counts.byReason, stringValue(decision.get("reason")));
    if (!stringValue(decision.get("guardrail")).empty()) ++counts.guardrailOverrides;
  }
  return counts;
}

/// The signals by outcome: the selected ones whole, summaries of the others.
struct SortedSignals {
  Array selected;
  Array rejected;
  Array undecided;
};

/// Sorts the signals by their decisions. Signals are taken as they are
/// sorted (each left null), and an accepted decision moves into the last
/// selected signal with its id.
SortedSignals sortSignals(std::vector<Value>& signals, std::map<std::string, Value>& accepted,
                          const std::map<std::string, size_t>& index,
                          const std::set<std::string>& include) {
  // Every signal ends up in exactly one of the three lists. Undecided entries are possible only
  // with allowMissing, because otherwise the step has already failed.
  SortedSignals sorted;
  for (size_t i = 0; i < signals.size(); ++i) {
    Value& signal = signals[i];
    std::string id = stringValue(signal.get("id"));
    auto found = id.empty() ? accepted.end() : accepted.find(id);
    if (found == accepted.end()) {
      sorted.undecided.push_back(summarySignal(signal));
      signal = Value();  // only its summary is written
      continue;
    }
    Value& decision = found->second;
    // All signals sharing an id share one decision, so they all take the same branch. Because
    // index holds the last position and the loop ascends, the move happens at that id's final use,
    // and earlier signals with the id receive copies.
    if (include.count(stringValue(decision.get("decision"))) > 0) {
      // The last signal with this id may take the decision itself.
      Value& relevance = signal["coarse_relevance"];
      if (index.at(id) == i) {
        relevance = std::move(decision);
      } else {
        relevance = decision;
      }
      sorted.selected.push_back(std::move(signal));
    } else {
      sorted.rejected.push_back(rejectedEntry(signal, decision));
      signal = Value();
    }
  }
  return sorted;
}

/// The "coarse_relevance" block. Takes the rejected and undecided entries
/// out of sorted; the selected signals stay.
Value coarseRelevanceSummary(SortedSignals& sorted, size_t inputCount, size_t decisionCount,
                             const std::set<std::string>& include, const DecisionCounts& counts) {
  Value summary = Value(Object{});
  // inputCount is signals.size(); sortSignals nulls the entries but removes none, so it is still
  // the number read.
  summary["input_signal_count"] = inputCount;
  // This counts accepted decisions, including those for unknown ids kept under allowUnknown, so it
  // can exceed the number of signals.
  summary["decision_count"] = decisionCount;
  summary["selected_count"] = sorted.selected.size();
  summary["rejected_count"] = sorted.rejected.size();
  summary["missing_count"] = sorted.undecided.size();
  summary["included_decisions"] = Value(std::vector<std::string>(include.begin(), include.end()));
  summary["decision_counts"] = countsValue(counts.byDecision);
  summary["reason_counts"] = countsValue(counts.byReason);
  summary["guardrail_override_count"] = Value(static_cast<long long>(counts.guardrailOverrides));
  summary["rejected_signals"] = Value(std::move(sorted.rejected));
  summary["missing_signals"] = Value(std::move(sorted.undecided));
  return summary;
}

// The diagnostics are read from the candidates' "diagnostics" key and written under
// "detector_diagnostics".
Value filterDocument(const Value& candidates, Array selected, Value summary) {
  Value document = Value(Object{});
  document["version"] = 1;
  document["generated_at"] = rfc3339Nano(now());
  document["monitor"] = objectOrEmpty(candidates.get("monitor"));
  document["signals"] = Value(std::move(selected));
  document["coarse_relevance"] = std::move(summary);
  document["detector_diagnostics"] = objectOrEmpty(candidates.get("diagnostics"));
  document["source_errors"] = objectOrEmpty(candidates.get("source_errors"));
  return document;
}

}  // namespace

int cmdFilterApply(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                   std::ostream& err) {
  FlagSet flags("filter-apply", err);
  std::string candidatesPath;
  std::string decisionsPath;
  std::string output;
  stringList include;
  bool allowMissing = false;
  bool allowUnknown = false;
  flags.stringFlag("candidates", &candidatesPath, "", "Detector JSON output");
  flags.stringFlag("decisions", &decisionsPath, "", "Coarse-relevance decision JSON");
  flags.stringFlag("output", &output, "", "Output path");
  flags.listFlag("include", &include, "Decision to include. Repeatable.");
  flags.boolFlag("allow-missing", &allowMissing, false,
                 "Do not fail when a candidate has no decision");
  flags.boolFlag("allow-unknown", &allowUnknown, false,
                 "Do not fail when decisions reference unknown IDs");
  if (auto status = parseStepFlags(flags, args, err)) return *status;

  auto inputs = readCandidatesAndAnswers(candidatesPath, "decisions", decisionsPath, in);
  if (!inputs) return failf(err, "{}", inputs.error().message);

  std::set<std::string> included(include.values.begin(), include.values.end());
  // With no --include given, only "keep" verdicts are selected. Passing monitor_only as well also
  // selects the guard's overrides.
  if (include.values.empty()) included = {"keep"};

  return finishStep(applyDecisions(std::move(inputs->candidates), std::move(inputs->answers),
                                   included, allowMissing, allowUnknown),
                    output, out, err);
}

Result<Value> applyDecisions(Value candidates, Value decisionsValue,
                             const std::set<std::string>& include, bool allowMissing,
                             bool allowUnknown) {
  // The signals are taken out of candidates, and the rest of the candidates document is still read
  // later for monitor and diagnostics.
  std::vector<Value> signals = takeObjects(candidates, "signals");
  std::map<std::string, size_t> index = lastPositionById(signals);
  auto decisions = normalizeDecisions(std::move(decisionsValue));
  if (!decisions) return fail(decisions.error());
  monitorProfile profile = profileFromMap(candidates.get("monitor").get("profile"));

  DecisionReview review =
      reviewDecisions(std::move(*decisions), signals, index, profile, allowUnknown);
  // allowMissing only skips this check. Undecided signals are still listed under missing_signals
  // in the summary.
  if (!allowMissing) addMissingProblem(review, index);
  // Every problem is reported at once, one per line, and nothing is written.
  if (!review.problems.empty()) return fail("{}", problemLines(review.problems));

  DecisionCounts counts = countDecisions(review.accepted);
  SortedSignals sorted = sortSignals(signals, review.accepted, index, include);
  Value summary = coarseRelevanceSummary(sorted, signals.size(),
                                         review.accepted.size(), include, counts);
  return filterDocument(candidates, std::move(sorted.selected), std::move(summary));
}

Result<std::vector<Value>> normalizeDecisions(Value decisions) {
  // A bare list wins. Otherwise an object is accepted only when its "decisions" key holds a list.
  if (decisions.isArray()) return takeObjects(std::move(decisions));
  if (decisions.isObject() && decisions.get("decisions").isArray()) {
    return takeObjects(decisions, "decisions");
  }
  return fail("decisions JSON must be a list or an object with a decisions list");
}

Value normalizeDecision(const Value& decision) {
  // Only these six keys survive; any other key of the agent's decision is dropped.
  Value normalized = Value(Object{});
  normalized["signal_id"] = stringValue(decision.get("signal_id"));
  normalized["decision"] = stringValue(decision.get("decision"));
  normalized["reason"] = stringValue(decision.get("reason"));
  normalized["rationale"] = stringValue(decision.get("rationale"));
  std::string confidence = stringValue(decision.get("confidence"));
  normalized["confidence"] = confidence.empty() ? std::string("medium") : confidence;
  normalized["evidence_urls"] = Value(toStringSlice(decision.get("evidence_urls")));
  return normalized;
}

Value applyCoarseRecallGuard(const Value& decision, const Value& signal,
                             const monitorProfile& profile) {
  // Only rejections can be overridden; keep and monitor_only pass through unchanged.
  if (stringValue(decision.get("decision")) != "reject") return decision;
  std::string reason = stringValue(decision.get("reason"));
  std::string rationale = stringValue(decision.get("rationale"));

  // The big-story test comes before the reason check, so a big story's rejection is overridden
  // whatever reason was given. The reason is kept as weakness_flag.
  if (signalIsBigStory(signal)) {
    Value guarded = withGuardBase(decision, "big_story_surfaced", "big_story_recall");
    guarded["weakness_flag"] = reason;
    guarded["guardrail_band"] = signalStorySizeBandValue(signal);
    guarded["rationale"] =
        trim((rationale.empty() ? std::string("Worker flagged this as weak.") : rationale) +
             " Never hard-dropped — big story (" + bigStoryBasis(signal) +
             "); surfaced as a suggestion for human judgment.");
    return guarded;
  }
  // Any other rejection reason stands unless it claims a missing bridge, and then only when bridge
  // evidence is found.
  if (!isOneOf(kBridgeReasons, reason)) return decision;
  std::vector<std::string> matches = coarseRecallMatches(signal, profile);
  if (matches.empty()) return decision;

  Value guarded = withGuardBase(decision, "plausible_client_bridge", "profile_match_recall_guard");
  std::vector<std::string> quoted(matches.begin(),
                                  matches.begin() + std::min(matches.size(), kBridgeMatchesQuoted));
  guarded["guardrail_matches"] = Value(matches);
  guarded["rationale"] = trim(
      (rationale.empty() ? std::string("Worker rejected as missing a profile bridge.")
                         : rationale) +
      " Kept for review because detector/profile evidence matched: " + join(quoted, ", ") + ".");
  return guarded;
}

bool signalIsBigStory(const Value& signal) {
  std::string band = signalStorySizeBandValue(signal);
  // Bands ranked at or above "high" count at once.
  if (storySizeBandOrder(band) >= storySizeBandOrder("high")) return true;
  // A known band below high is never big, even with many outlets: "medium" with three outlets
  // gives false.
  if (band != "unknown") return false;
  if (signalEvidenceDomains(signal) >= 2) return true;
  NumberResult agreement = numberValue(signal.get("mechanical_scores").get("source_agreement"));
  // The agreement score must parse as a number. A missing or non-numeric value does not count.
  return agreement.ok && agreement.value >= kAgreementForBigStory;
}

std::string bigStoryBasis(const Value& signal) {
  std::string band = signalStorySizeBandValue(signal);
  // Gives the same order of reasons as signalIsBigStory. With fewer than two outlets, a big story
  // here can only have qualified through source agreement.
  if (storySizeBandOrder(band) >= storySizeBandOrder("high")) return "story_size band=" + band;
  int domains = signalEvidenceDomains(signal);
  if (domains < 2) return fmt::format("strong cross-source agreement (band={})", band);
  return fmt::format("widely covered ({} independent source domains, band={})", domains, band);
}

int signalEvidenceDomains(const Value& signal) {
  std::set<std::string> outlets;
  for (const Value& evidence : objectsIn(signal.get("evidence"))) {
    // Promotional publications do not count as outlets.
    if (isPromotionalPublication(publicationTypeKey(evidence.get("metadata")))) continue;
    std::string key = evidenceHost(stringValue(evidence.get("url")));
    // When the URL gives no host, the lower-cased container or source stands in. The set then
    // merges outlets that repeat.
    if (key.empty()) key = toLower(firstString(evidence.get("container"), evidence.get("source")));
    if (!key.empty()) outlets.insert(std::move(key));
  }
  return static_cast<int>(outlets.size());
}

std::string evidenceHost(std::string_view url) {
  auto parsed = parseURL(trim(url));
  if (!parsed) return "";
  std::string host = toLower(parsed->hostname());
  if (startsWith(host, "www.")) host.erase(0, 4);
  return host;
}

std::vector<std::string> coarseRecallMatches(const Value& signal, const monitorProfile& profile) {
  std::vector<std::string> matches;
  std::set<std::string> seen;
  auto add = [&](std::string_view candidate) {
    std::string text = trim(candidate);
    // Deduplication ignores case but keeps the first spelling seen. The order is: stored matches,
    // feature matches, profile terms found in the texts, then mechanical matches.
    if (text.empty() || !seen.insert(toLower(text)).second) return;
    matches.push_back(std::move(text));
  };
  for (const std::string& match : listTexts(signal.get("profile_matches"))) add(match);
  for (const std::string& match : listTexts(signal.get("features").get("profile_matches"))) {
    add(match);
  }
  for (const std::string& term : profileMatches(coarseRecallText(signal), profile)) add(term);

  // Without profile match text, mechanical scores are never offered as evidence.
  if (profile.matchText().empty()) return matches;
  NumberResult profileMatch = numberValue(signal.get("mechanical_scores").get("profile_match"));
  if (profileMatch.ok && profileMatch.value >= kBridgeProfileMatch) {
    // A score of 0.0731, for example, is quoted as "profile_match=0.0731".
    add("profile_match=" + threeDigits(profileMatch.value));
  }
  StorySizeScore size = signalStorySizeScore(signal);
  // The large-story entry needs a known story size; whether it is added depends on
  // storyRecallQueueFloor.
  if (size.known) {
    double recallMatch = signalProfileMatchForRecall(signal);
    if (storyRecallQueueFloor(size.score, recallMatch)) {
      add(fmt::format("large_story_recall story_size={} profile_match={}", threeDigits(size.score),
                      threeDigits(recallMatch)));
    }
  }
  return matches;
}

std::string coarseRecallText(const Value& signal) {
  // Empty fields are still joined, so they leave extra spaces but add no words.
  std::vector<std::string> parts = {stringValue(signal.get("title")),
                                    stringValue(signal.get("query"))};
  for (std::string& source : listTexts(signal.get("sources"))) parts.push_back(std::move(source));
  for (const Value& evidence : objectsIn(signal.get("evidence"))) {
    for (std::string_view key : {"title", "container", "source", "excerpt", "url"}) {
      parts.push_back(stringValue(evidence.get(key)));
    }
  }
  return join(parts, " ");
}

}  // namespace tidewire
