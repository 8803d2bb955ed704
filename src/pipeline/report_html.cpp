// The HTML face of a run report (declared in report_render.hpp).
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/core/numbers.hpp"
#include "base/core/system.hpp"
#include "base/text/strings.hpp"
#include "base/time/time.hpp"
#include "pipeline/report_render.hpp"

namespace tidewire {
namespace {

/// Escapes text for HTML element content and quoted attribute values.
std::string escapeHTML(std::string_view text) {
  // Reserving the input length gives a lower bound, since each of the five special characters
  // grows into an entity. Both quote kinds are covered, so the same result can go inside
  // double-quoted attributes such as title and href as well as element content.
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&#39;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

/// Only http and https links become links; anything else (javascript:,
/// data:) is shown as text.
bool isWebLink(std::string_view url) {
  std::string lower = asciiLower(url.substr(0, 8));
  return lower.starts_with("http://") || lower.starts_with("https://");
}

constexpr std::string_view kStyle = R"(
body{font:15px/1.45 system-ui,sans-serif;margin:0;padding:12px;background:#f6f7f9;color:#1d1d1f;max-width:860px}
h1{font-size:1.35em;margin:.2em 0}h2{font-size:1.1em;margin:1.3em 0 .4em}
.meta{color:#555;margin:.15em 0}.meta b{color:#1d1d1f;font-weight:600}
.summary{display:flex;flex-wrap:wrap;gap:8px;margin:.8em 0}
.count{border-radius:999px;padding:3px 12px;font-weight:600}
.signal{background:#fff;border:1px solid #dde;border-left:5px solid #ccd;border-radius:8px;margin:8px 0;padding:8px 10px}
.signal.act{border-left-color:#1a7f37}.signal.watch{border-left-color:#bf8700}
.signal.dropped{border-left-color:#8c959f;opacity:.82}.signal.rejected{border-left-color:#cf222e}
.signal summary{cursor:pointer;list-style:none}
.row{display:flex;flex-wrap:wrap;gap:6px;align-items:baseline}
.rank{color:#666;min-width:1.8em}.pri{font-weight:700;min-width:2.8em}
.title{flex:1 1 16em;overflow-wrap:anywhere;font-weight:600}
.chips{display:flex;flex-wrap:wrap;gap:6px;margin:4px 0 0 4.6em}
.chip{font-size:.8em;background:#eef0f4;color:#333;border-radius:4px;padding:1px 6px;white-space:nowrap}
.act .verdict,.count.act{background:#dafbe1;color:#116329}
.watch .verdict,.count.watch{background:#fff8c5;color:#7d4e00}
.dropped .verdict,.count.dropped{background:#eaeef2;color:#57606a}
.rejected .verdict{background:#ffebe9;color:#a40e26}
.pending .verdict,.count.pending{background:#ddf4ff;color:#0a3069}
dl.facts{display:grid;grid-template-columns:8.5em 1fr;gap:2px 10px;margin:.6em 0}
dl.facts dt{color:#666}dl.facts dd{margin:0;overflow-wrap:anywhere}
.term{background:#fbefff;color:#6639ba;border-radius:4px;padding:0 5px;margin-right:4px;white-space:nowrap}
.bars{display:grid;grid-template-columns:8.5em minmax(60px,240px) 3.2em;gap:3px 10px;align-items:center;font-size:.85em;margin:.5em 0}
.track{background:#eee;height:8px;border-radius:4px}.fill{background:#e8744f;height:8px;border-radius:4px}
.value{text-align:right;font-variant-numeric:tabular-nums;color:#555}
ul{padding-left:1.2em;margin:.4em 0}li{overflow-wrap:anywhere;margin:2px 0}
.stages{display:flex;flex-wrap:wrap;gap:6px}.done{background:#dafbe1}.todo{background:#eee;color:#666}
.agent{background:#fff;border:1px solid #dde;border-radius:8px;padding:4px 14px}
.agent h3,.agent h4{margin:.7em 0 .3em}
)";

// A dropped row whose reason is "rejected" gets both classes. The later .rejected rules then
// override the grey border and chip with red. The final return covers an enum value outside the
// four cases.
std::string actionClass(const ReportVerdict& verdict) {
  switch (verdict.action) {
    case ReportAction::ActNow:
      return "act";
    case ReportAction::Watch:
      return "watch";
    case ReportAction::Dropped:
      return verdict.reason == "rejected" ? "dropped rejected" : "dropped";
    case ReportAction::Pending:
      return "pending";
  }
  return "pending";
}

// Every text is escaped here, so callers pass raw text. extra adds classes after "chip", and with
// no hover the title attribute is left out entirely.
std::string chip(std::string_view text, std::string_view hover = "", std::string_view extra = "") {
  std::string classes = extra.empty() ? "chip" : "chip " + std::string(extra);
  if (hover.empty()) return fmt::format("<span class=\"{}\">{}</span>", classes, escapeHTML(text));
  return fmt::format("<span class=\"{}\" title=\"{}\">{}</span>", classes, escapeHTML(hover),
                     escapeHTML(text));
}

// A missing time shows the bare word "unknown". A time later than now reads "just now", because
// humanAge clamps negative ages to zero.
std::string whenHTML(const std::optional<TimePoint>& time) {
  if (!time) return "unknown";
  auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now() - *time);
  return escapeHTML(fmt::format("{} ({})", localTimeText(*time), humanAge(elapsed)));
}

// ageHours is the age at run time, so the time since generatedAt is added to show the age now. For
// example, 5 h at a run generated 3 h ago gives "8 h ago". Negative ages count as 0. When
// generatedAt does not parse, only the run-time age is shown, and the hover keeps the raw figure.
std::string ageChip(const RunReport& report, const ReportRow& row) {
  if (!row.ageHours) return "";
  auto seconds = std::chrono::seconds(std::llround(std::max(0.0, *row.ageHours) * 3600));
  if (auto generated = parseRFC3339(report.generatedAt)) {
    seconds += std::chrono::duration_cast<std::chrono::seconds>(now() - *generated);
  }
  return chip(humanAge(seconds), fmt::format("age_hours {} at the run", *row.ageHours));
}

// The rank is index + 1, so it matches the "#n" that reportVerdict writes for duplicates. The
// verdict chip's hover holds the raw fields from rowVerdict, so the plain label can be checked
// against them.
void signalSummary(std::string& page, const RunReport& report, size_t index,
                   const ReportVerdict& verdict) {
  const ReportRow& row = report.rows[index];
  page += "<summary><div class=\"row\">";
  page += fmt::format("<span class=\"rank\">#{}</span>", index + 1);
  page += fmt::format("<span class=\"pri\" title=\"queue_priority\">{:.1f}</span>",
                      roundN(row.priority, 1));
  page += fmt::format("<span class=\"title\">{}</span>", escapeHTML(row.title));
  page += "</div><div class=\"chips\">";
  std::string verdictText = verdict.reason.empty() ? verdict.label : verdict.label + ": " + verdict.reason;
  std::string raw = rowVerdict(row);
  page += chip(verdictText, raw.empty() ? "no verdict from the agent yet" : raw, "verdict");
  if (!row.lane.empty()) page += chip(laneLabel(row.lane), "lane " + row.lane);
  // A band of "unknown" reads "size unknown"; any other band is shown followed by "story".
  if (!row.storySize.empty()) {
    page += chip(row.storySize == "unknown" ? "size unknown" : row.storySize + " story",
                 "story_size band " + row.storySize);
  }
  page += ageChip(report, row);
  page += "</div></summary>\n";
}

// All four facts are always written, with "unknown" or "-" as fallbacks, so the grid keeps its
// shape. A first sighting known only as a bare date is shown as a date alone, with no clock time
// or age.
void signalFacts(std::string& page, const ReportRow& row) {
  page += "<dl class=\"facts\"><dt>Why it fits</dt><dd>";
  if (row.profileMatches.empty()) {
    page += "no profile term matched";
  } else {
    for (const std::string& term : row.profileMatches) {
      page += fmt::format("<span class=\"term\">{}</span>", escapeHTML(term));
    }
  }
  page += "</dd><dt>Outlets</dt><dd>";
  page += row.outlets.empty() ? "unknown" : escapeHTML(join(row.outlets, ", "));
  page += "</dd><dt>First seen</dt><dd>";
  page += row.firstSeen && row.firstSeenDateOnly ? escapeHTML(formatDate(*row.firstSeen))
                                                 : whenHTML(row.firstSeen);
  page += "</dd>";
  std::vector<std::string> sources;
  for (const std::string& source : row.sources) sources.push_back(sourceLabel(source));
  page += "<dt>Found by</dt><dd>" + escapeHTML(sources.empty() ? "-" : join(sources, ", ")) +
          "</dd></dl>\n";
}

// The bar width is clamped to 0..1 and shown as 0 to 100 percent. The number beside the bar shows
// the raw value to two decimals, so a value of 1.3 draws a full bar labelled 1.30. The hover keeps
// the factor's field name.
void signalBars(std::string& page, const ReportRow& row) {
  if (row.factors.empty()) return;
  page += "<div class=\"bars\">";
  for (const ReportFactor& factor : row.factors) {
    double percent = std::clamp(factor.value, 0.0, 1.0) * 100;
    page += fmt::format(
        "<span title=\"{}\">{}</span><div class=\"track\"><div class=\"fill\" "
        "style=\"width:{:.0f}%\"></div></div><span class=\"value\">{}</span>",
        escapeHTML(factor.name), escapeHTML(factorLabel(factor.name)), percent,
        escapeHTML(fmt::format("{:.2f}", factor.value)));
  }
  page += "</div>\n";
}

// The label falls back to the url when the title is empty. A url that is not http(s) is still
// listed, but as plain text. A publishedAt that parses as RFC 3339 is shown in local time; any
// other non-empty text is shown as it stands.
void signalEvidence(std::string& page, const ReportRow& row) {
  if (row.evidence.empty()) return;
  page += "<ul>";
  for (const ReportEvidence& item : row.evidence) {
    std::string label = escapeHTML(item.title.empty() ? item.url : item.title);
    std::string link = isWebLink(item.url) ? fmt::format("<a href=\"{}\" rel=\"noreferrer\">{}</a>",
                                                         escapeHTML(item.url), label)
                                           : label;
    std::string when;
    if (auto published = parseRFC3339(item.publishedAt)) {
      when = fmt::format(" {}", escapeHTML(localTimeText(*published)));
    } else if (!item.publishedAt.empty()) {
      when = fmt::format(" {}", escapeHTML(item.publishedAt));
    }
    page += fmt::format("<li>{} {}{}</li>", link, chip(sourceLabel(item.source), item.source),
                        when);
  }
  page += "</ul>\n";
}

// The verdict is computed once here and passed down, so the colour class on details and the
// verdict chip in the summary always agree.
void htmlSignal(std::string& page, const RunReport& report, size_t index) {
  ReportVerdict verdict = reportVerdict(report, index);
  // The first (highest-ranked) signal opens with its detail.
  page += fmt::format("<details class=\"signal {}\"{}>", actionClass(verdict),
                      index == 0 ? " open" : "");
  signalSummary(page, report, index, verdict);
  signalFacts(page, report.rows[index]);
  signalBars(page, report.rows[index]);
  signalEvidence(page, report.rows[index]);
  page += fmt::format("<p class=\"meta\" title=\"signal id\">id {}</p></details>\n",
                      escapeHTML(report.rows[index].id));
}

// The act, watch and dropped counts are shown even at zero. The pending count appears only when it
// is nonzero.
void summaryCounts(std::string& page, const RunReport& report) {
  ReportTally tally = tallyVerdicts(report);
  page += "<div class=\"summary\">";
  page += fmt::format("<span class=\"count act\">{} to act on now</span>", tally.actNow);
  page += fmt::format("<span class=\"count watch\">{} to watch</span>", tally.watch);
  page += fmt::format("<span class=\"count dropped\">{} dropped</span>", tally.dropped);
  if (tally.pending > 0) {
    page += fmt::format("<span class=\"count pending\">{} not judged yet</span>", tally.pending);
  }
  page += "</div>\n";
}

/// A small, safe reading of the agent's Markdown: headings, list items and
/// paragraphs; every text escaped, nothing else interpreted.
void agentReportHTML(std::string& page, const RunReport& report) {
  // Nothing is written when no agent report lies beside the run. Each trimmed line is handled by
  // its shape. A blank line ends the open paragraph and list. A "#" line becomes a heading. A "- "
  // or "* " line becomes an item of one shared ul. Any other line joins the current paragraph with
  // a single space, after closing any open list.
  if (report.agentReportName.empty()) return;
  page += fmt::format("<h2>The agent's report <span class=\"chip\">{}</span></h2>\n",
                      escapeHTML(report.agentReportName));
  page += "<div class=\"agent\">";
  bool inList = false;
  std::string paragraph;
  auto flushParagraph = [&] {
    if (!paragraph.empty()) page += "<p>" + escapeHTML(paragraph) + "</p>";
    paragraph.clear();
  };
  auto closeList = [&] {
    if (inList) page += "</ul>";
    inList = false;
  };
  for (const std::string& raw : split(report.agentReport, "\n")) {
    std::string line = trim(raw);
    if (line.empty()) {
      flushParagraph();
      closeList();
    } else if (line[0] == '#') {
      flushParagraph();
      closeList();
      // Every heading level becomes h4, which sits below the page's own h2 sections.
      page += "<h4>" + escapeHTML(trim(line.substr(line.find_first_not_of('#')))) + "</h4>";
    } else if (line.starts_with("- ") || line.starts_with("* ")) {
      flushParagraph();
      if (!inList) page += "<ul>";
      inList = true;
      page += "<li>" + escapeHTML(line.substr(2)) + "</li>";
    } else {
      closeList();
      paragraph += (paragraph.empty() ? "" : " ") + line;
    }
  }
  // The final flush and close handle a report that does not end with a blank line.
  flushParagraph();
  closeList();
  page += "</div>\n";
}

// Each source shows its label and its count of kept items, plus its failed batches only when there
// are any, for example "Reddit 12 (2 failed)". Escaping is done once, on the joined text.
std::string sourcesHTML(const RunReport& report) {
  std::vector<std::string> parts;
  for (const ReportSource& source : report.sources) {
    std::string part = fmt::format("{} {}", sourceLabel(source.name), source.items);
    if (source.errors > 0) part += fmt::format(" ({} failed)", source.errors);
    parts.push_back(part);
  }
  return escapeHTML(parts.empty() ? "-" : join(parts, ", "));
}

}  // namespace

// The page is built in a fixed order: head, run header, source errors, counts, stories, agent
// report, then pipeline stages. The Content-Security-Policy meta allows only the inline style
// block and data: images, and blocks every other resource and script.
std::string reportHTML(const RunReport& report) {
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "style-src 'unsafe-inline'; img-src data:\">";
  page += fmt::format("<title>tidewire run {}</title><style>{}</style></head><body>\n",
                      escapeHTML(report.monitor), kStyle);
  page += fmt::format("<h1>{}</h1>\n",
                      escapeHTML(report.monitor.empty() ? "tidewire run" : report.monitor));
  // The depth is appended only when it is known, as in "live, depth " followed by its value.
  std::string mode = report.depth.empty() ? report.mode : report.mode + ", depth " + report.depth;
  page += fmt::format("<p class=\"meta\"><b>Run</b> {} &middot; {}</p>\n",
                      whenHTML(parseRFC3339(report.generatedAt)), escapeHTML(mode));
  page += fmt::format("<p class=\"meta\"><b>Sources</b> {}</p>\n", sourcesHTML(report));
  if (!report.sourceErrors.empty()) {
    page += "<ul class=\"meta\">";
    for (const std::string& line : report.sourceErrors) {
      page += fmt::format("<li>{}</li>", escapeHTML(line));
    }
    page += "</ul>\n";
  }
  // The counts are skipped for an empty run, but the heading still shows (0). signalsNull then
  // chooses between "No signal was emitted." and a plain "No signals.".
  if (!report.rows.empty()) summaryCounts(page, report);
  page += fmt::format("<h2>Stories ({})</h2>\n", report.rows.size());
  if (report.rows.empty()) {
    page += report.signalsNull ? "<p>No signal was emitted.</p>\n" : "<p>No signals.</p>\n";
  }
  for (size_t i = 0; i < report.rows.size(); ++i) htmlSignal(page, report, i);
  agentReportHTML(page, report);
  if (!report.stages.empty()) {
    page += "<h2>Pipeline</h2>\n<div class=\"stages\">";
    for (const ReportStage& stage : report.stages) {
      page += chip(stageLabel(stage.name) + (stage.status == "done" ? " ✓" : ""),
                   stage.name + ": " + stage.status, stage.status == "done" ? "done" : "todo");
    }
    page += "</div>\n";
  }
  page += "</body></html>\n";
  return page;
}

}  // namespace tidewire
