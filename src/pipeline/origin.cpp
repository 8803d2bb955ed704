/*
 * Keeps only the signals whose story is fresh within a window ending at a run time. The run time
 * comes from a flag, then the candidates' generated_at, then the clock. Findings are reviewed into
 * one slot per sorted signal id, and any problem fails the step. Each signal then gets a freshness
 * gate from its finding's timestamps, a fresh result without corroboration is demoted, and the
 * fresh signals are rebuilt with their gates and written along with a summary. Each slot counts
 * the remaining uses of its finding, so findings and unemitted signals are freed early, and the
 * last use moves the finding instead of copying it.
 */
#include "pipeline/origin.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <utility>

#include "base/core/system.hpp"
#include "base/term/flags.hpp"
#include "base/term/ui.hpp"
#include "base/text/quote.hpp"
#include "base/text/strings.hpp"
#include "base/time/time.hpp"
#include "detector/detector_filters.hpp"
#include "detector/detector_models.hpp"
#include "pipeline/signal_readers.hpp"
#include "pipeline/step_io.hpp"

namespace tidewire {
namespace {

/// One signal id: how many signals carry it and the finding accepted for it.
struct IdSlot {
  std::string id;
  // Decremented as each signal with this id is judged.
  size_t signals = 0;  // not yet judged
  // Incremented for each fresh signal in judgeSignals and decremented in emitFreshSignals. When
  // both counters reach zero the finding is no longer needed.
  size_t emitted = 0;  // judged fresh and not yet written out
  bool hasFinding = false;
  Value finding;
};

/// The ids of the signals, ascending, one slot each.
std::vector<IdSlot> signalIdSlots(const std::vector<Value>& signals) {
  // Signals with an empty id get no slot.
  std::vector<IdSlot> slots;
  slots.reserve(signals.size());
  for (const Value& signal : signals) {
    std::string id = stringValue(signal.get("id"));
    if (id.empty()) continue;
    IdSlot& slot = slots.emplace_back();
    slot.id = std::move(id);
    slot.signals = 1;
  }
  // The sort lets findSlot use binary search. The merge then counts repeats: ids b, a, b give
  // slots a (1) and b (2).
  std::sort(slots.begin(), slots.end(),
            [](const IdSlot& a, const IdSlot& b) { return a.id < b.id; });
  std::vector<IdSlot> merged;
  merged.reserve(slots.size());
  for (IdSlot& slot : slots) {
    if (!merged.empty() && merged.back().id == slot.id) {
      ++merged.back().signals;
    } else {
      merged.push_back(std::move(slot));
    }
  }
  return merged;
}

IdSlot* findSlot(std::vector<IdSlot>& slots, std::string_view id) {
  // Needs slots sorted by id and never resized afterwards; the pointers handed out depend on the
  // vector staying in place.
  auto found = std::lower_bound(slots.begin(), slots.end(), id,
                                [](const IdSlot& slot, std::string_view key) { return slot.id < key; });
  return found != slots.end() && found->id == id ? &*found : nullptr;
}

/// The origin facts a finding may give inside "first_publication".
constexpr std::array<std::string_view, 16> kOriginFactKeys = {
    "status",
    "surfaced_article_published_at",
    "first_public_at",
    "original_url",
    "original_source",
    "canonical_coverage_url",
    "canonical_coverage_source",
    "canonical_coverage_published_at",
    "canonical_coverage_basis",
    "same_story_basis",
    "new_development",
    "new_development_at",
    "confidence",
    "timestamp_evidence",
    "evidence_urls",
    "rationale",
};

/// Keys of the findings list inside a findings object, in order of preference.
constexpr std::array<std::string_view, 3> kFindingListKeys = {"findings", "origins",
                                                              "story_origins"};

constexpr std::string_view kFresh = "fresh";
constexpr std::string_view kFreshNewDevelopment = "fresh_new_development";
constexpr size_t kMissingIdsListed = 8;
constexpr int64_t kNanosPerHour = int64_t{3600} * 1000000000;
constexpr int64_t kNanosPerDay = int64_t{86400} * 1000000000;
/// Windows beyond this many nanoseconds cannot be subtracted from a run time.
constexpr double kMaxWindowNanos = 9.0e18;

// Both statuses are selected; a caller that adds another fresh status has to add it here too.
bool isFresh(std::string_view status) {
  return status == kFresh || status == kFreshNewDevelopment;
}

/// Whole days since the epoch (UTC calendar date), rounding down.
int64_t calendarDay(TimePoint t) {
  int64_t ns = t.time_since_epoch().count();
  // Floor division for times before the epoch. ns = -1 gives -((0) / day) - 1 = -1, and ns =
  // -kNanosPerDay gives -((day - 1) / day) - 1 = -1, so both fall on day -1.
  return ns >= 0 ? ns / kNanosPerDay : -((-(ns + 1)) / kNanosPerDay) - 1;
}

std::string missingProblem(const std::vector<std::string>& missing) {
  std::vector<std::string> listed(missing.begin(),
                                  missing.begin() + std::min(missing.size(), kMissingIdsListed));
  return fmt::format("missing origin findings for {} signal(s): {}{}", missing.size(),
                     join(listed, ", "), missing.size() > kMissingIdsListed ? "..." : "");
}

Result<TimePoint> freshnessCutoff(TimePoint runTime, double windowHours) {
  // A 24-hour window is 8.64e13 ns. The cap rejects windows over 9e18 ns before the cast, which
  // keeps the cast within int64; the caller has already required the window to be positive.
  double windowNanos = windowHours * static_cast<double>(kNanosPerHour);
  int64_t cutoff = 0;
  if (windowNanos > kMaxWindowNanos ||
      __builtin_sub_overflow(runTime.time_since_epoch().count(), static_cast<int64_t>(windowNanos),
                             &cutoff)) {
    return fail(
        "the freshness cutoff (run time minus --window-hours={}) is out of the supported time "
        "range",
        formatTextNumber(windowHours));
  }
  return TimePoint(std::chrono::nanoseconds(cutoff));
}

/// The first non-empty text of a key at the top level or in "first_publication".
std::string findingText(const Value& finding, std::string_view key) {
  // A top-level value wins; "first_publication" is read only when the top-level text is empty.
  return firstString(finding.get(key), finding.get("first_publication").get(key));
}

Value gateEntry(const Value& signal, const Value& finding, const Value& gate) {
  Value entry = summarySignal(signal);
  entry["story_origin"] = finding;
  entry["freshness_gate"] = gate;
  return entry;
}


/// The run time, the freshness cutoff and the window between them.
struct FreshnessWindow {
  TimePoint runTime;
  TimePoint cutoff;
  double hours;
};

/// The findings checked one by one against the signal ids.
struct FindingReview {
  // Includes findings for unknown ids accepted under allowUnknown, and is reported as
  // origin_finding_count.
  size_t acceptedCount = 0;  // unknown ids accepted with --allow-unknown included
  std::vector<std::string> problems;
};

/// Checks every finding and gives each slot the normalised finding accepted
/// for it (taken from the findings).
FindingReview reviewFindings(std::vector<Value>& findings, std::vector<IdSlot>& slots,
                             bool allowUnknown) {
  FindingReview review;
  std::set<std::string> unknownAccepted;  // with --allow-unknown: counted, never used
  for (Value& raw : findings) {
    std::string id = stringValue(raw.get("signal_id"));
    IdSlot* slot = id.empty() ? nullptr : findSlot(slots, id);
    if (id.empty()) {
      review.problems.push_back("origin finding missing signal_id");
    } else if (slot ? slot->hasFinding : unknownAccepted.count(id) > 0) {
      review.problems.push_back("duplicate origin finding for signal_id=" + id);
    } else if (!slot && !allowUnknown) {
      review.problems.push_back("origin finding references unknown signal_id=" + id);
    } else {
      ++review.acceptedCount;
      if (slot) {
        // The raw finding is moved in, leaving a moved-from value in the findings vector.
        slot->finding = normalizeOriginFinding(std::move(raw));
        slot->hasFinding = true;
      } else {
        unknownAccepted.insert(std::move(id));
      }
    }
  }
  return review;
}

/// Adds the "missing origin findings" problem when some id has no finding.
void addMissingProblem(FindingReview& review, const std::vector<IdSlot>& slots) {
  std::vector<std::string> missing;
  for (const IdSlot& slot : slots) {
    // Slots exist only for non-empty signal ids, so accepted findings for unknown ids cannot
    // satisfy or add to this.
    if (!slot.hasFinding) missing.push_back(slot.id);
  }
  if (!missing.empty()) review.problems.push_back(missingProblem(missing));
}

/// Every signal's verdict: entries for the rejected and undecided ones, the
/// count of each computed status, and the slot of each signal judged fresh
/// (by signal position; null for the others).
struct Verdicts {
  Array rejected;
  Array undecided;
  std::map<std::string, int64_t> statusCounts;
  std::vector<IdSlot*> emittedSlots;
};

/// Judges every signal by its finding. What is not emitted is let go at
/// once (the signal left null, a finding no longer needed freed), so the
/// gates built afterwards for the emitted signals take the room it leaves.
Verdicts judgeSignals(std::vector<Value>& signals, std::vector<IdSlot>& slots,
                      const FreshnessWindow& window) {
  Verdicts verdicts;
  verdicts.emittedSlots.assign(signals.size(), nullptr);
  for (size_t i = 0; i < signals.size(); ++i) {
    Value& signal = signals[i];
    std::string id = stringValue(signal.get("id"));
    IdSlot* slot = id.empty() ? nullptr : findSlot(slots, id);
    // An empty id has no slot, and a slot without a finding can occur only under allowMissing.
    if (!slot || !slot->hasFinding) {
      verdicts.undecided.push_back(summarySignal(signal));
      signal = Value();  // only its summary is written
      continue;
    }
    const Value& finding = slot->finding;
    // The evidence check can demote a fresh gate to unverified_no_corroboration, which puts the
    // signal among the rejected.
    Value gate = enforceSupportingEvidence(
        computeFreshnessGate(finding, window.runTime, window.cutoff, window.hours), finding,
        signal);
    std::string status = stringValue(gate.get("computed_status"));
    countKey(verdicts.statusCounts, status);
    // Every judged signal uses its finding once, whether it is emitted or rejected.
    --slot->signals;
    if (isFresh(status)) {
      verdicts.emittedSlots[i] = slot;
      ++slot->emitted;
      continue;
    }
    verdicts.rejected.push_back(gateEntry(signal, finding, gate));
    signal = Value();  // only its entry is written
    // Once no signal is left to judge and no fresh one is left to emit, the finding is freed.
    // Otherwise a later signal with the same id still needs it.
    if (slot->signals == 0 && slot->emitted == 0) slot->finding = Value();
  }
  return verdicts;
}

/// The emitted signals, each with its finding and gate, built again: it
/// depends on nothing else, and a fresh verdict means the evidence check
/// left it as it was. The last signal with an id takes the finding.
Value emitFreshSignals(std::vector<Value>& signals, const std::vector<IdSlot*>& emittedSlots,
                       const FreshnessWindow& window) {
  // Stays null when nothing is emitted, which is why the caller checks isArray before counting.
  Value emitted;
  for (size_t i = 0; i < signals.size(); ++i) {
    IdSlot* slot = emittedSlots[i];
    if (!slot) continue;
    Value& signal = signals[i];
    // Rebuilt without the evidence check: a signal is here only because that check left its gate
    // fresh, and a fresh gate is returned unchanged, so the result is the same.
    Value gate = computeFreshnessGate(slot->finding, window.runTime, window.cutoff, window.hours);
    signal.object().reserve(signal.object().size() + 2);  // room for the two below at once
    Value& origin = signal["story_origin"];
    // The last emitted signal with this id moves the finding; earlier ones get copies. Judging is
    // finished by now, so only emitted uses remain on the counter.
    if (--slot->emitted == 0) {
      origin = std::move(slot->finding);
    } else {
      origin = slot->finding;
    }
    signal["freshness_gate"] = std::move(gate);
    emitted.push_back(std::move(signal));
  }
  return emitted;
}

/// The "freshness_gate" block; takes the rejected and undecided entries.
Value freshnessSummary(Verdicts& verdicts, size_t inputCount, size_t findingCount,
                       size_t selectedCount, const FreshnessWindow& window) {
  std::string runText = rfc3339Nano(window.runTime);
  std::string cutoffText = rfc3339Nano(window.cutoff);
  Value summary = Value(Object{});
  summary["input_signal_count"] = inputCount;
  // Counts accepted findings, including ones for unknown ids, so it can exceed the number of
  // signals.
  summary["origin_finding_count"] = findingCount;
  summary["selected_count"] = selectedCount;
  summary["rejected_count"] = verdicts.rejected.size();
  summary["missing_count"] = verdicts.undecided.size();
  summary["status_counts"] = countsValue(verdicts.statusCounts);
  summary["freshness_window_hours"] = window.hours;
  summary["run_generated_at"] = runText;
  summary["freshness_cutoff"] = cutoffText;
  summary["included_statuses"] =
      Value(std::vector<std::string>{std::string(kFresh), std::string(kFreshNewDevelopment)});
  summary["rejected_signals"] = Value(std::move(verdicts.rejected));
  summary["missing_signals"] = Value(std::move(verdicts.undecided));
  summary["deterministic_authority"] = true;
  return summary;
}

Value originDocument(const Value& candidates, Value emitted, Value summary) {
  Value document = Value(Object{});
  document["version"] = 1;
  document["generated_at"] = rfc3339Nano(now());
  document["monitor"] = objectOrEmpty(candidates.get("monitor"));
  document["signals"] = std::move(emitted);
  // Carries forward the earlier relevance block under whichever of the three keys is present
  // first.
  document["coarse_relevance"] =
      firstPresent({&candidates.get("coarse_relevance"), &candidates.get("coarse_filter"),
                    &candidates.get("cheap_filter")});
  document["freshness_gate"] = std::move(summary);
  document["detector_diagnostics"] = objectOrEmpty(candidates.get("detector_diagnostics"));
  document["source_errors"] = objectOrEmpty(candidates.get("source_errors"));
  return document;
}

}  // namespace

int cmdOriginApply(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                   std::ostream& err) {
  FlagSet flags("origin-apply", err);
  std::string candidatesPath;
  std::string originsPath;
  std::string output;
  std::string runTimeText;
  double windowHours = 0;
  bool allowMissing = false;
  bool allowUnknown = false;
  flags.stringFlag("candidates", &candidatesPath, "", "Relevant candidates JSON");
  flags.stringFlag("origins", &originsPath, "", "Story-origin findings JSON");
  flags.stringFlag("output", &output, "", "Output path");
  flags.stringFlag("run-time", &runTimeText, "", "Override run timestamp for freshness cutoff");
  // The window defaults to 24 hours; a non-positive value fails later in applyOriginFindings.
  flags.floatFlag("window-hours", &windowHours, 24, "Freshness window in hours");
  flags.boolFlag("allow-missing", &allowMissing, false,
                 "Do not fail when a candidate has no origin finding");
  flags.boolFlag("allow-unknown", &allowUnknown, false,
                 "Do not fail when origin findings reference unknown IDs");
  if (auto status = parseStepFlags(flags, args, err)) return *status;

  auto inputs = readCandidatesAndAnswers(candidatesPath, "origins", originsPath, in);
  if (!inputs) return failf(err, "{}", inputs.error().message);
  auto runTime = originRunTime(inputs->candidates, runTimeText);
  if (!runTime) return failf(err, "{}", runTime.error().message);

  return finishStep(applyOriginFindings(std::move(inputs->candidates), std::move(inputs->answers),
                                        allowMissing, allowUnknown, *runTime, windowHours),
                    output, out, err);
}

Result<TimePoint> originRunTime(const Value& candidates, std::string_view runTimeText) {
  // A --run-time given on the command line must parse; otherwise the step fails.
  if (!trim(runTimeText).empty()) {
    auto parsed = parseTime(runTimeText);
    if (!parsed) return fail("could not parse --run-time={}", quoteGo(runTimeText));
    return *parsed;
  }
  // Otherwise the candidates' own stamps are tried, monitor first and top level second, and
  // unparseable ones are skipped. Only when neither parses is the clock used.
  for (const Value* stamp :
       {&candidates.get("monitor").get("generated_at"), &candidates.get("generated_at")}) {
    if (auto parsed = parseTime(stringValue(*stamp))) return *parsed;
  }
  return now();
}

Result<Value> applyOriginFindings(Value candidates, Value findingsValue, bool allowMissing,
                                  bool allowUnknown, TimePoint runTime, double windowHours) {
  // Written as a negation so that NaN, which fails every comparison, is rejected too.
  if (!(windowHours > 0)) return fail("--window-hours must be positive");
  auto cutoff = freshnessCutoff(runTime, windowHours);
  if (!cutoff) return fail(cutoff.error());
  const FreshnessWindow window{runTime, *cutoff, windowHours};

  std::vector<Value> signals = takeObjects(candidates, "signals");
  // The last signal with an id may take its finding.
  std::vector<IdSlot> slots = signalIdSlots(signals);
  auto findings = normalizeOriginFindings(std::move(findingsValue));
  if (!findings) return fail(findings.error());

  // Review, then the missing check, then failure with every problem at once, all before any signal
  // is judged or released.
  FindingReview review = reviewFindings(*findings, slots, allowUnknown);
  if (!allowMissing) addMissingProblem(review, slots);
  if (!review.problems.empty()) return fail("{}", problemLines(review.problems));

  Verdicts verdicts = judgeSignals(signals, slots, window);
  Value emitted = emitFreshSignals(signals, verdicts.emittedSlots, window);
  // Judging nulls signals but keeps the vector's size, so signals.size() is still the input count.
  Value summary = freshnessSummary(verdicts, signals.size(), review.acceptedCount,
                                   emitted.isArray() ? emitted.array().size() : 0, window);
  return originDocument(candidates, std::move(emitted), std::move(summary));
}

Result<std::vector<Value>> normalizeOriginFindings(Value findings) {
  if (findings.isArray()) return takeObjects(std::move(findings));
  if (findings.isObject()) {
    // The first key holding a list wins, in the order findings, origins, story_origins.
    for (auto key : kFindingListKeys) {
      if (findings.get(key).isArray()) return takeObjects(findings, key);
    }
  }
  return fail("origin findings JSON must be a list or an object with findings/origins list");
}

Value normalizeOriginFinding(Value finding) {
  const Value* first = finding.find("first_publication");
  // A finding without a non-empty "first_publication" object is returned untouched.
  if (!first || !first->isObject() || first->object().empty()) return finding;
  // Assigning finding[key] below may move the object's storage, which would leave first dangling,
  // so the facts are copied first.
  Value facts = *first;  // the members below may move the one first points into
  for (auto key : kOriginFactKeys) {
    // Only keys whose top-level value is null are filled, so a top-level value always wins over
    // first_publication.
    if (finding.get(key).isNull()) finding[key] = facts.get(key);
  }
  return finding;
}

Value computeFreshnessGate(const Value& finding, TimePoint runTime, TimePoint cutoff,
                           double windowHours) {
  std::string worker = findingText(finding, "status");
  auto gate = [&](std::string_view status, const std::optional<GateBasis>& basis,
                  std::string_view rationale) {
    return freshnessGate(std::string(status), worker, runTime, cutoff, windowHours, basis,
                         std::string(rationale));
  };

  std::string developmentText = findingText(finding, "new_development_at");
  std::string firstPublicText = findingText(finding, "first_public_at");
  OriginTimestamp development = parseOriginTimestamp(developmentText);
  // new_development_at is tried first; a fresh development earns its own status even when the
  // story itself is old.
  if (development.ok) {
    GateBasis basis{"new_development_at", developmentText, development.precision};
    std::string verdict =
        compareOriginTimestamp(development.instant, development.precision, runTime, cutoff);
    if (verdict == "fresh") {
      return gate(kFreshNewDevelopment, basis, "new_development_at is inside the freshness window");
    }
    // An ambiguous result arises only from a date-only stamp on the cutoff day. Precise timestamps
    // elsewhere in the finding may still settle it.
    if (verdict == "ambiguous") {
      if (auto promoted = promotePreciseFreshTimestamp(
              finding, runTime, cutoff, worker, windowHours, std::string(kFreshNewDevelopment))) {
        return *promoted;
      }
      return gate("unverified_boundary", basis,
                  "new_development_at has date-only precision straddling the cutoff date");
    }
    // A stale development with no first_public_at text is stale. With first_public_at present,
    // that field decides instead and can still make the signal "fresh".
    if (firstPublicText.empty()) {
      return gate("stale", basis, "new_development_at is before the freshness cutoff");
    }
  }

  OriginTimestamp firstPublic = parseOriginTimestamp(firstPublicText);
  // This is reached when new_development_at is absent, unparseable, or stale with first_public_at
  // present.
  if (!firstPublic.ok) {
    return gate("unverified_no_timestamp", std::nullopt,
                "first_public_at is missing or unparseable");
  }
  GateBasis basis{"first_public_at", firstPublicText, firstPublic.precision};
  std::string verdict =
      compareOriginTimestamp(firstPublic.instant, firstPublic.precision, runTime, cutoff);
  if (verdict == "fresh") {
    return gate(kFresh, basis, "first_public_at is inside the freshness window");
  }
  if (verdict == "stale")
    return gate("stale", basis, "first_public_at is before the freshness cutoff");
  // Only the ambiguous verdict reaches this point, since a precise timestamp is always either
  // fresh or stale.
  if (auto promoted = promotePreciseFreshTimestamp(finding, runTime, cutoff, worker, windowHours,
                                                   std::string(kFresh))) {
    return *promoted;
  }
  return gate("unverified_boundary", basis,
              "first_public_at has date-only precision straddling the cutoff date");
}

Value enforceSupportingEvidence(Value gate, const Value& finding, const Value& signal) {
  std::string status = stringValue(gate.get("computed_status"));
  // Only fresh verdicts need corroboration; every other gate passes through.
  if (!isFresh(status)) return gate;

  std::set<std::string> ownURLs;
  for (const Value& evidence : objectsIn(signal.get("evidence"))) {
    ownURLs.insert(normalizedURLKey(stringValue(evidence.get("url"))));
  }
  std::set<std::string> citedOwn;
  for (const Value& evidence : objectsIn(finding.get("timestamp_evidence"))) {
    std::string key = normalizedURLKey(stringValue(evidence.get("url")));
    if (key.empty()) continue;
    // A single cited URL that is not among the signal's own evidence keeps the gate, whatever else
    // is cited.
    if (ownURLs.count(key) == 0) return gate;  // corroborated by an outside source
    citedOwn.insert(std::move(key));
  }
  // Citing two distinct own URLs also suffices. Citing only the surfaced URL, even twice, leaves
  // one key and the gate is demoted, and so does a finding with no timestamp evidence.
  if (citedOwn.size() >= 2) return gate;

  Value demoted = gate;
  demoted["computed_status"] = "unverified_no_corroboration";
  demoted["rationale"] =
      "fewer than two independent corroborating sources: worker cited only the surfaced URL";
  demoted["worker_status"] = status;
  return demoted;
}

OriginTimestamp parseOriginTimestamp(std::string_view text) {
  std::string trimmed = trim(text);
  // Empty text and "null" in any case count as no timestamp, and so does text that does not parse.
  if (trimmed.empty() || asciiLower(trimmed) == "null") return {};
  auto instant = parseTime(trimmed);
  if (!instant) return {};
  // Parsed text that is ten characters with dashes at positions 4 and 7 has day precision; any
  // other parsed form counts as a precise time.
  bool dateOnly = trimmed.size() == 10 && trimmed[4] == '-' && trimmed[7] == '-';
  return OriginTimestamp{*instant, dateOnly ? "date" : "time", true};
}

std::string compareOriginTimestamp(TimePoint instant, std::string_view precision, TimePoint runTime,
                                   TimePoint cutoff) {
  // Date stamps compare whole UTC days. With the run on day 100 and a 24-hour window, the cutoff
  // falls on day 99: a stamp on day 100 is fresh, one on day 99 is ambiguous and one on day 98 is
  // stale. A 36-hour window run at hour 6 puts the cutoff on day 98, so day 99 becomes fresh.
  if (precision == "date") {
    int64_t day = calendarDay(instant);
    if (day == calendarDay(runTime)) return "fresh";
    int64_t cutoffDay = calendarDay(cutoff);
    if (day < cutoffDay) return "stale";
    return day == cutoffDay ? "ambiguous" : "fresh";
  }
  // A precise instant exactly at the cutoff counts as fresh.
  return instant < cutoff ? "stale" : "fresh";
}

std::vector<originTimestampCandidate> preciseOriginTimestamps(const Value& finding) {
  std::vector<originTimestampCandidate> candidates;
  // Only precise (time) stamps are offered, in this order: surfaced article, canonical coverage,
  // then each timestamp_evidence entry.
  auto offer = [&](std::string_view field, const Value& stamp, const Value& url) {
    std::string text = stringValue(stamp);
    OriginTimestamp parsed = parseOriginTimestamp(text);
    if (parsed.ok && parsed.precision == "time") {
      candidates.push_back({std::string(field), text, parsed.instant, stringValue(url)});
    }
  };
  offer("surfaced_article_published_at", finding.get("surfaced_article_published_at"),
        finding.get("original_url"));
  offer("canonical_coverage_published_at", finding.get("canonical_coverage_published_at"),
        finding.get("canonical_coverage_url"));
  for (const Value& evidence : objectsIn(finding.get("timestamp_evidence"))) {
    offer("timestamp_evidence.published_at", evidence.get("published_at"), evidence.get("url"));
  }
  return candidates;
}

std::optional<Value> promotePreciseFreshTimestamp(const Value& finding, TimePoint runTime,
                                                  TimePoint cutoff, const std::string& workerStatus,
                                                  double windowHours, const std::string& grant) {
  std::vector<originTimestampCandidate> kept;
  for (auto& candidate : preciseOriginTimestamps(finding)) {
    // Any precise timestamp before the cutoff blocks promotion, even when others are inside the
    // window.
    if (candidate.parsed < cutoff) return std::nullopt;  // one earlier timestamp vetoes
    // Stamps after the run time are ignored. They neither promote nor block.
    if (candidate.parsed <= runTime) kept.push_back(std::move(candidate));
  }
  if (kept.empty()) return std::nullopt;
  // The stable sort keeps offer order among equal instants, so on a tie the earlier field becomes
  // the basis. For example, with the cutoff at hour 12 of day 99 and the run at hour 12 of day
  // 100, stamps at day 99 hour 15 and day 100 hour 3 promote on the first, but one at day 99 hour
  // 9 would block.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const auto& a, const auto& b) { return a.parsed < b.parsed; });
  const originTimestampCandidate& earliest = kept.front();
  return freshnessGate(
      grant, workerStatus, runTime, cutoff, windowHours,
      GateBasis{earliest.field, earliest.value, "time"},
      earliest.field + " supplies precise timestamp evidence inside the freshness window");
}

Value freshnessGate(const std::string& status, const std::string& workerStatus, TimePoint runTime,
                    TimePoint cutoff, double windowHours, const std::optional<GateBasis>& basis,
                    const std::string& rationale) {
  Value gate = Value(Object{});
  // Sized for the ten keys set below.
  gate.object().reserve(10);  // thousands of these: one block each, sized once
  gate["computed_status"] = status;
  // An empty worker status is written as null rather than "".
  gate["worker_status"] = workerStatus.empty() ? Value() : Value(workerStatus);
  gate["run_generated_at"] = rfc3339Nano(runTime);
  gate["freshness_cutoff"] = rfc3339Nano(cutoff);
  gate["freshness_window_hours"] = windowHours;
  // Without a basis, for example when no timestamp parsed, all three basis keys are null.
  gate["basis_field"] = basis ? Value(basis->field) : Value();
  gate["basis_value"] = basis ? Value(basis->value) : Value();
  gate["basis_precision"] = basis ? Value(basis->precision) : Value();
  gate["rationale"] = rationale;
  gate["deterministic_authority"] = true;
  return gate;
}

}  // namespace tidewire
