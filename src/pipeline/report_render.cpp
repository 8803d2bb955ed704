/*
 * Turns a RunReport into plain-language text for a terminal, and supplies the shared pieces the
 * HTML page also uses: label tables, verdicts, tallies, ages, local times and word wrapping.
 * reportVerdict is the single rule mapping a row's relevance, duplicate and freshness fields to an
 * action. tallyVerdicts, summaryLine and both renderers call it, so all of them agree.
 * writeReportTable writes the run header, then the summary and one wrapped entry per signal, then
 * the pipeline stages. Fixed columns are padded by character count before any colour is added.
 */
#include "pipeline/report_render.hpp"

#include <time.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/core/numbers.hpp"
#include "base/core/system.hpp"
#include "base/term/terminal.hpp"
#include "base/term/ui.hpp"
#include "base/text/strings.hpp"
#include "base/text/utf8.hpp"
#include "base/time/time.hpp"

namespace tidewire {
namespace {

// Pairs a raw field value with its plain-language text. labelOf searches the tables below in
// order.
struct Label {
  std::string_view field;
  std::string_view text;
};

constexpr Label kLanes[] = {
    {"profile_relevance", "matches the profile"},
    {"profile_relevance_weak", "weak profile match"},
    {"major_news", "major news"},
    {"major_news_unmatched", "major news, off-profile"},
    {"x_news", "X News story"},
    {"x_news_unmatched", "X News, off-profile"},
    {"x_trends", "X trend"},
    {"x_trends_unmatched", "X trend, off-profile"},
    {"x_posts", "X posts"},
    {"x_posts_weak", "X posts, weak match"},
};

constexpr Label kFactors[] = {
    {"freshness", "Freshness"},         {"source_agreement", "Sources agree"},
    {"novelty", "New to us"},           {"profile_match", "Profile match"},
    {"source_quality", "Source quality"}, {"momentum", "Momentum"},
    {"major_news", "Major news"},       {"story_size", "Story size"},
};

constexpr Label kSources[] = {
    {"news_search", "news search"}, {"x_news", "X News"},  {"x", "X"},
    {"x_trends", "X Trends"},       {"reddit", "Reddit"},  {"hackernews", "Hacker News"},
    {"major_feed", "feeds"},
};

constexpr Label kStages[] = {
    {"detector", "detector run"},
    {"coarse_relevance", "relevance decisions"},
    {"relevance_apply", "relevance applied"},
    {"clustering", "duplicates collapsed"},
    {"story_origin", "origin research"},
    {"freshness_gate", "freshness gate"},
    {"standing_triage", "standing triage"},
    {"final_report", "final report"},
    {"run_report", "run report"},
};

constexpr Label kFreshness[] = {
    {"fresh", "fresh"},
    {"fresh_new_development", "new development"},
    {"stale", "stale"},
    {"unverified_boundary", "date unclear"},
    {"unverified_no_timestamp", "no origin date"},
    {"unverified_no_corroboration", "not corroborated"},
};

// A linear search in which unknown values come back unchanged. So laneLabel("x_news") gives "X
// News story", while a lane missing from kLanes shows its raw name rather than nothing.
template <size_t N>
std::string labelOf(const Label (&table)[N], std::string_view field) {
  for (const Label& label : table) {
    if (label.field == field) return std::string(label.text);
  }
  return std::string(field);
}

// ---- Terminal table ----------------------------------------------------------

/// Fixed columns before the title: row number, priority, verdict, age.
constexpr size_t kNumberWidth = 3;
constexpr size_t kPriorityWidth = 5;
constexpr size_t kVerdictWidth = 8;
constexpr size_t kAgeWidth = 9;
constexpr size_t kIndent = 2;
// The total is 2 + 3 + 1 + 5 + 1 + 8 + 1 + 9 + 1 = 31: the indent plus each fixed column and the
// space after it. Title lines and detail lines therefore start at column 31.
constexpr size_t kTitleColumn =
    kIndent + kNumberWidth + 1 + kPriorityWidth + 1 + kVerdictWidth + 1 + kAgeWidth + 1;
// This is the narrowest title or value column allowed. On a narrow terminal, lines stay at least
// this wide instead of shrinking toward zero.
constexpr size_t kMinTitleWidth = 24;
/// Where a key/value row's value starts: two spaces, the 22-character key, a space.
constexpr size_t kKeyColumn = 25;

// Width counts runes, not bytes, so a multi-byte character such as "·" takes one column. Text
// already at or past the width is returned whole, never cut.
std::string pad(std::string_view text, size_t width) {
  std::string padded(text);
  size_t count = runeCount(text);
  if (count < width) padded.append(width - count, ' ');
  return padded;
}

// Colour is added only when the stream has it enabled. Because callers pad before painting, escape
// codes never count toward a column's width.
std::string painted(std::ostream& out, std::string_view colour, const std::string& text) {
  if (colour.empty() || !uiColorEnabled(out)) return text;
  return std::string(colour) + text + std::string(color::kReset);
}

// Pending rows get no colour, so painted leaves them plain.
std::string_view actionColour(ReportAction action) {
  switch (action) {
    case ReportAction::ActNow:
      return color::kGreen;
    case ReportAction::Watch:
      return color::kYellow;
    case ReportAction::Dropped:
      return color::kDim;
    case ReportAction::Pending:
      return "";
  }
  return "";
}

std::string priorityText(double priority) {
  return fmt::format("{:.1f}", roundN(priority, 1));
}

// This matches sourcesHTML without escaping; writeHeader passes the result through terminalSafe
// instead.
std::string sourcesText(const RunReport& report) {
  std::vector<std::string> parts;
  for (const ReportSource& source : report.sources) {
    std::string part = fmt::format("{} {}", sourceLabel(source.name), source.items);
    if (source.errors > 0) part += fmt::format(" ({} failed)", source.errors);
    parts.push_back(part);
  }
  return parts.empty() ? "-" : join(parts, ", ");
}

/// "17 Dec 2026, 08:02 CET (3 h ago)", or the text as it stands when it
/// is not a time.
std::string whenText(const std::string& rfc3339) {
  // Text that does not parse is returned as it stands, and an empty value becomes "-".
  auto time = parseRFC3339(rfc3339);
  if (!time) return rfc3339.empty() ? "-" : rfc3339;
  auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now() - *time);
  return fmt::format("{} ({})", localTimeText(*time), humanAge(elapsed));
}

/// The second line of a signal: why, where from, how big, what it matched.
std::string detailText(const ReportRow& row, const ReportVerdict& verdict) {
  // Empty pieces are skipped and a size of "unknown" is left out. For example, reason "fresh",
  // lane "major_news" and source "reddit" give "fresh · major news · Reddit".
  std::vector<std::string> parts;
  if (!verdict.reason.empty()) parts.push_back(verdict.reason);
  if (!row.lane.empty()) parts.push_back(laneLabel(row.lane));
  std::vector<std::string> sources;
  for (const std::string& source : row.sources) sources.push_back(sourceLabel(source));
  if (!sources.empty()) parts.push_back(join(sources, ", "));
  if (!row.storySize.empty() && row.storySize != "unknown") parts.push_back(row.storySize + " story");
  if (!row.profileMatches.empty()) parts.push_back("fits: " + join(row.profileMatches, ", "));
  return join(parts, " · ");
}

void writeWrapped(std::ostream& out, std::string_view lead, std::string_view text, size_t width,
                  std::string_view colour = "") {
  // At width 80 the title gets 80 − 31 = 49 columns. At width 40 the 9 left over are raised to 24.
  // Width 0 turns wrapping off. Lines after the first are indented to the title column.
  size_t textWidth = width == 0 ? 0 : std::max(kMinTitleWidth, width - std::min(width, kTitleColumn));
  std::string continuation(kTitleColumn, ' ');
  bool first = true;
  for (const std::string& line : wrapText(text, textWidth)) {
    out << (first ? std::string(lead) : continuation) << painted(out, colour, line) << '\n';
    first = false;
  }
}

/// A key/value row whose value wraps under itself to fit width.
void writeKV(std::ostream& out, std::string_view key, const std::string& value, size_t width) {
  // Values are sized against column 25, so width 80 leaves 55 columns for the value. lines.front()
  // always exists, because wrapText returns at least one line even for an empty value.
  size_t valueWidth = width == 0 ? 0 : std::max(kMinTitleWidth, width - std::min(width, kKeyColumn));
  std::vector<std::string> lines = wrapText(value, valueWidth);
  uiKV(out, key, lines.front());
  for (size_t i = 1; i < lines.size(); ++i) out << std::string(kKeyColumn, ' ') << lines[i] << '\n';
}

// Every value taken from the documents passes terminalSafe. The agent's report is only named here,
// since its text is shown in the HTML page.
void writeHeader(std::ostream& out, const RunReport& report, size_t width) {
  uiSection(out, "run");
  writeKV(out, "monitor", report.monitor.empty() ? "-" : terminalSafe(report.monitor), width);
  writeKV(out, "generated", terminalSafe(whenText(report.generatedAt)), width);
  std::string mode = report.depth.empty() ? report.mode : report.mode + ", depth " + report.depth;
  writeKV(out, "mode", terminalSafe(mode), width);
  writeKV(out, "sources", terminalSafe(sourcesText(report)), width);
  for (const std::string& line : report.sourceErrors) {
    writeKV(out, "source error", terminalSafe(line), width);
  }
  writeKV(out, "input", terminalSafe(report.inputPath), width);
  if (!report.agentReportName.empty()) {
    writeKV(out, "agent's report", terminalSafe(report.agentReportName) + " (beside the run; the --html page shows it)", width);
  }
}

void writeSignals(std::ostream& out, const RunReport& report, size_t width) {
  uiSection(out, fmt::format("signals ({})", report.rows.size()));
  if (report.rows.empty()) {
    uiNote(out, "{}",
           report.signalsNull ? "no signal was emitted (\"signals\" is null)" : "no signals");
    return;
  }
  // The summary sits under a two-space indent, so it wraps at width − 2, but never narrower than
  // 24.
  for (const std::string& line :
       wrapText(summaryLine(tallyVerdicts(report)), width == 0 ? 0 : std::max(kMinTitleWidth, width - std::min<size_t>(width, 2)))) {
    out << "  " << line << '\n';
  }
  out << '\n';
  std::string heading = "  " + pad("#", kNumberWidth) + " " + pad("PRI", kPriorityWidth) + " " +
                        pad("VERDICT", kVerdictWidth) + " " + pad("AGE", kAgeWidth) + " TITLE";
  out << painted(out, color::kDim, heading) << '\n';
  for (size_t i = 0; i < report.rows.size(); ++i) {
    const ReportRow& row = report.rows[i];
    ReportVerdict verdict = reportVerdict(report, i);
    std::string age = "-";
    if (row.ageHours) {
      // As on the page, ageHours is the age at the run, so the time since generatedAt is added: 5
      // h at a run made 3 h ago shows "8 h ago".
      auto seconds = std::chrono::seconds(std::llround(std::max(0.0, *row.ageHours) * 3600));
      auto generated = parseRFC3339(report.generatedAt);
      if (generated) seconds += std::chrono::duration_cast<std::chrono::seconds>(now() - *generated);
      age = humanAge(seconds);
    }
    // The verdict is padded before it is painted, so its colour codes do not shift the age and
    // title columns.
    std::string lead = "  " + pad(std::to_string(i + 1), kNumberWidth) + " " +
                       pad(priorityText(row.priority), kPriorityWidth) + " " +
                       painted(out, actionColour(verdict.action), pad(verdict.label, kVerdictWidth)) +
                       " " + pad(age, kAgeWidth) + " ";
    writeWrapped(out, lead, terminalSafe(row.title), width);
    std::string detail = detailText(row, verdict);
    if (!detail.empty()) {
      writeWrapped(out, std::string(kTitleColumn, ' '), terminalSafe(detail), width, color::kDim);
    }
  }
}

// Any status other than "done" is listed under "still to do".
void writeStages(std::ostream& out, const RunReport& report, size_t width) {
  if (report.stages.empty()) return;
  std::vector<std::string> done;
  std::vector<std::string> pending;
  for (const ReportStage& stage : report.stages) {
    (stage.status == "done" ? done : pending).push_back(terminalSafe(stageLabel(stage.name)));
  }
  out << '\n';
  uiSection(out, "pipeline");
  writeKV(out, "done", done.empty() ? "-" : join(done, ", "), width);
  writeKV(out, "still to do", pending.empty() ? "-" : join(pending, ", "), width);
}

}  // namespace

std::string laneLabel(std::string_view lane) {
  return labelOf(kLanes, lane);
}
std::string factorLabel(std::string_view factor) {
  return labelOf(kFactors, factor);
}
std::string sourceLabel(std::string_view source) {
  return labelOf(kSources, source);
}
std::string stageLabel(std::string_view stage) {
  return labelOf(kStages, stage);
}

// Checks run in a fixed order and the first match wins: cluster duplicate, reject, stale,
// monitor_only, unverified freshness, fresh, and finally keep. So a kept row that the gate found
// stale is dropped, and a rejected row stays dropped even when it is fresh.
ReportVerdict reportVerdict(const RunReport& report, size_t index) {
  const ReportRow& row = report.rows[index];
  if (!row.duplicateOf.empty()) {
    // The representative is looked up among the rows so its 1-based number can be named, matching
    // the "#" column. When it is not among the rows, the reason stays generic.
    for (size_t i = 0; i < report.rows.size(); ++i) {
      if (report.rows[i].id == row.duplicateOf) {
        return {ReportAction::Dropped, "dropped", fmt::format("same story as #{}", i + 1)};
      }
    }
    return {ReportAction::Dropped, "dropped", "same story as another"};
  }
  if (row.relevance == "reject") return {ReportAction::Dropped, "dropped", "rejected"};
  if (row.freshness == "stale") return {ReportAction::Dropped, "dropped", "stale"};
  if (row.relevance == "monitor_only") return {ReportAction::Watch, "watch", "watch only"};
  if (row.freshness.starts_with("unverified")) {
    return {ReportAction::Watch, "watch", labelOf(kFreshness, row.freshness)};
  }
  if (row.freshness == "fresh" || row.freshness == "fresh_new_development") {
    return {ReportAction::ActNow, "act now", labelOf(kFreshness, row.freshness)};
  }
  // A keep with no freshness status has no gate finding. If the freshness_gate stage is done, the
  // row is only watched. Before the gate runs, the row still counts as act now.
  if (row.relevance == "keep") {
    bool gated = std::any_of(report.stages.begin(), report.stages.end(), [](const ReportStage& s) {
      return s.name == "freshness_gate" && s.status == "done";
    });
    if (gated) return {ReportAction::Watch, "watch", "kept, no origin finding"};
    return {ReportAction::ActNow, "act now", "kept, origin not checked yet"};
  }
  // A relevance value not matched above is pending: it is shown as "?" with the value as its
  // reason. A row with no decision at all shows "-".
  if (!row.relevance.empty()) return {ReportAction::Pending, "?", row.relevance};
  return {ReportAction::Pending, "-", ""};
}

// Each row's verdict is computed afresh through reportVerdict, so the counts match what the rows
// display.
ReportTally tallyVerdicts(const RunReport& report) {
  ReportTally tally;
  for (size_t i = 0; i < report.rows.size(); ++i) {
    switch (reportVerdict(report, i).action) {
      case ReportAction::ActNow:
        ++tally.actNow;
        break;
      case ReportAction::Watch:
        ++tally.watch;
        break;
      case ReportAction::Dropped:
        ++tally.dropped;
        break;
      case ReportAction::Pending:
        ++tally.pending;
        break;
    }
  }
  return tally;
}

std::string summaryLine(const ReportTally& tally) {
  // When no row has been judged, only the pending count is given, for example "5 not judged yet".
  // Otherwise all three counts appear, even at zero.
  if (tally.actNow + tally.watch + tally.dropped == 0) {
    return fmt::format("{} not judged yet", tally.pending);
  }
  std::string line = fmt::format("{} to act on now · {} to watch · {} dropped", tally.actNow,
                                 tally.watch, tally.dropped);
  if (tally.pending > 0) line += fmt::format(" · {} not judged yet", tally.pending);
  return line;
}

std::string rowVerdict(const ReportRow& row) {
  std::vector<std::string> parts;
  if (!row.relevance.empty()) parts.push_back(row.relevance);
  // The duplicate's id is cut to its first eight bytes to keep the hover text short.
  if (!row.duplicateOf.empty()) parts.push_back("dup of " + row.duplicateOf.substr(0, 8));
  if (!row.freshness.empty()) parts.push_back(row.freshness);
  return join(parts, " / ");
}

std::string humanAge(std::chrono::seconds elapsed) {
  // A negative elapsed time counts as zero. Each unit is rounded down, and hours run up to 47
  // before days take over: 47 h 59 min gives "47 h ago", and 49 h gives "2 d ago".
  int64_t seconds = std::max<int64_t>(0, elapsed.count());
  if (seconds < 60) return "just now";
  if (seconds < 3600) return fmt::format("{} min ago", seconds / 60);
  if (seconds < 48 * 3600) return fmt::format("{} h ago", seconds / 3600);
  return fmt::format("{} d ago", seconds / 86400);
}

std::string localTimeText(TimePoint time) {
  time_t seconds = std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
  tm local{};
  // When the time cannot be converted to local time, only the date from formatDate is shown.
  if (localtime_r(&seconds, &local) == nullptr) return formatDate(time);
  char text[64];
  size_t length = strftime(text, sizeof text, "%d %b %Y, %H:%M %Z", &local);
  return std::string(text, length);
}

std::vector<std::string> wrapText(std::string_view text, size_t width) {
  // Text that already fits, or a width of 0, comes back as a single line. For example, width 5
  // with "ab cdefghij k" gives ["ab", "cdefg", "hij k"]. "ab" starts a line. "cdefghij" is too
  // long, so "ab" is closed, "cdefg" is pushed alone and "hij" carries on. "k" then fits after it.
  if (width == 0 || runeCount(text) <= width) return {std::string(text)};
  std::vector<std::string> lines;
  std::string line;
  for (std::string word : split(text, " ")) {
    while (runeCount(word) > width) {  // a word longer than a line is split
      if (!line.empty()) lines.push_back(std::exchange(line, ""));
      std::string head = firstRunes(word, width);
      lines.push_back(head);
      // The head's byte size is erased, and the loop keeps cutting the remainder until it fits
      // within a line.
      word.erase(0, head.size());
    }
    // Empty words come from repeated spaces, or from a long word that was consumed exactly; both
    // are dropped.
    if (word.empty()) continue;
    if (!line.empty() && runeCount(line) + 1 + runeCount(word) > width) {
      lines.push_back(std::exchange(line, ""));
    }
    line += (line.empty() ? "" : " ") + word;
  }
  // An empty text still gives one empty line, which writeKV relies on.
  if (!line.empty() || lines.empty()) lines.push_back(line);
  return lines;
}

// The order is fixed: header, a blank line, signals with their summary, then stages. writeStages
// writes its own leading blank line, and only when there are stages.
void writeReportTable(std::ostream& out, const RunReport& report, size_t width) {
  writeHeader(out, report, width);
  out << '\n';
  writeSignals(out, report, width);
  writeStages(out, report, width);
}

}  // namespace tidewire
