// The two faces of a run report, written for a person rather than an
// engineer: plain-language labels (the field names stay on hover in the
// page), human ages and local times, and a verdict per story saying what to
// do with it: act on it now, watch it, or leave it (dropped). The terminal
// table fits the width it is given; the HTML page is self-contained (no
// outside assets, no scripts, every text from the documents escaped,
// readable on a phone). Outside text on the terminal passes terminalSafe.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/report.hpp"

namespace tidewire {

/// What a person should do with a story.
enum class ReportAction { ActNow, Watch, Dropped, Pending };

struct ReportVerdict {
  ReportAction action = ReportAction::Pending;
  std::string label;   // "act now", "watch", "dropped", "not judged"
  std::string reason;  // "fresh", "rejected", "same story as #1", ...
};

/// The verdict of rows[index] from the agent's files (relevance, cluster
/// duplicate, freshness gate); duplicates name their story's row number.
ReportVerdict reportVerdict(const RunReport& report, size_t index);

/// The counts of each action, for the summary line.
struct ReportTally {
  size_t actNow = 0, watch = 0, dropped = 0, pending = 0;
};
ReportTally tallyVerdicts(const RunReport& report);

/// "2 to act on now · 1 to watch · 3 dropped" (and "· N not judged yet").
std::string summaryLine(const ReportTally& tally);

/// The header, the summary, one entry per signal and the pipeline stages.
/// Titles wrap to width columns; width 0 keeps every title whole on its line.
void writeReportTable(std::ostream& out, const RunReport& report, size_t width);

/// The whole HTML page.
std::string reportHTML(const RunReport& report);

/// The raw verdict fields of a row: relevance, cluster duplicate and
/// freshness gate joined with " / "; "" when none is known.
std::string rowVerdict(const ReportRow& row);

/// "just now", "45 min ago", "7 h ago", "3 d ago" for an elapsed time.
std::string humanAge(std::chrono::seconds elapsed);

/// A time in the local time zone: "17 Dec 2026, 08:02 CET".
std::string localTimeText(TimePoint time);

/// Plain-language names, falling back to the field name itself.
std::string laneLabel(std::string_view lane);
std::string factorLabel(std::string_view factor);
std::string sourceLabel(std::string_view source);
std::string stageLabel(std::string_view stage);

/// Breaks text at spaces into lines of at most width characters (a longer
/// word is split); width 0 gives the text as one line.
std::vector<std::string> wrapText(std::string_view text, size_t width);

}  // namespace tidewire
