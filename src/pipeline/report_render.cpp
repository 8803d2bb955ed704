#include "pipeline/report_render.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/terminal.hpp"
#include "base/ui.hpp"
#include "base/util.hpp"

namespace tidewire {
namespace {

/// Fixed columns of the signal table: heading and width (the title takes
/// what is left).
struct Column {
  const char* heading;
  size_t width;
};
constexpr Column kPriority{"PRI", 5};
constexpr Column kLane{"LANE", 22};
constexpr Column kSize{"SIZE", 8};
constexpr Column kAge{"AGE", 5};
constexpr Column kSources{"SOURCES", 14};
constexpr Column kVerdict{"VERDICT", 36};
constexpr size_t kMinTitleWidth = 20;

std::string cell(std::string_view text, size_t width) {
  std::string cut = firstRunes(text, width);
  size_t count = runeCount(cut);
  if (count < width) cut.append(width - count, ' ');
  return cut;
}

/// text cut to width characters, "…" marking a cut.
std::string cutText(std::string_view text, size_t width) {
  if (runeCount(text) <= width) return std::string(text);
  if (width == 0) return "";
  return firstRunes(text, width - 1) + "…";
}

std::string sourcesText(const RunReport& report) {
  std::vector<std::string> parts;
  for (const ReportSource& source : report.sources) {
    std::string part = fmt::format("{} {}", source.name, source.items);
    if (source.errors > 0) part += fmt::format(" ({} failed)", source.errors);
    parts.push_back(part);
  }
  return parts.empty() ? "-" : join(parts, ", ");
}

bool anyVerdict(const RunReport& report) {
  return std::any_of(report.rows.begin(), report.rows.end(),
                     [](const ReportRow& row) { return !rowVerdict(row).empty(); });
}

std::string priorityText(double priority) {
  return fmt::format("{:.1f}", roundN(priority, 1));
}

std::string laneText(const ReportRow& row) {
  return row.lane.empty() ? "-" : row.lane;
}

// ---- HTML -------------------------------------------------------------------

/// Escapes text for HTML element content and quoted attribute values.
std::string escapeHTML(std::string_view text) {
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
body{font:15px/1.45 system-ui,sans-serif;margin:0;padding:12px;background:#fafafa;color:#1d1d1f}
h1{font-size:1.3em;margin:.2em 0}h2{font-size:1.1em;margin:1.2em 0 .4em}
.meta{color:#555;margin:.2em 0}.meta b{color:#1d1d1f}
.signal{background:#fff;border:1px solid #ddd;border-radius:8px;margin:8px 0;padding:8px 10px}
.signal summary{cursor:pointer;list-style:none}
.row{display:flex;flex-wrap:wrap;gap:6px;align-items:baseline}
.pri{font-weight:700;min-width:3.2em}.title{flex:1 1 16em;overflow-wrap:anywhere}
.tag{font-size:.8em;background:#eef;border-radius:4px;padding:1px 5px;white-space:nowrap}
.demoted{background:#f3f3f3;color:#777}.verdict{background:#efe}
.bar{display:flex;align-items:center;gap:6px;font-size:.85em;margin:2px 0}
.bar span{min-width:9em}.track{flex:1;max-width:240px;background:#eee;height:8px;border-radius:4px}
.fill{background:#e8744f;height:8px;border-radius:4px}
ul{padding-left:1.2em;margin:.4em 0}li{overflow-wrap:anywhere;margin:2px 0}
.stages{display:flex;flex-wrap:wrap;gap:6px}.done{background:#dfd}.pending{background:#eee}
)";

void htmlSignal(std::string& page, const ReportRow& row, bool open) {
  page += open ? "<details class=\"signal\" open>" : "<details class=\"signal\">";
  page += "<summary><div class=\"row\">";
  page += fmt::format("<span class=\"pri\">{}</span>", escapeHTML(priorityText(row.priority)));
  page += fmt::format("<span class=\"title\">{}</span>", escapeHTML(row.title));
  page += fmt::format("<span class=\"tag{}\">{}</span>", row.demoted ? " demoted" : "",
                      escapeHTML(laneText(row)));
  page += fmt::format("<span class=\"tag\">{}</span>", escapeHTML(row.storySize));
  page += fmt::format("<span class=\"tag\">{}</span>", escapeHTML(formatAge(row.ageHours)));
  if (std::string verdict = rowVerdict(row); !verdict.empty()) {
    page += fmt::format("<span class=\"tag verdict\">{}</span>", escapeHTML(verdict));
  }
  page += "</div></summary>";
  page += fmt::format("<p class=\"meta\">id {} &middot; sources {}</p>", escapeHTML(row.id),
                      escapeHTML(join(row.sources, ", ")));
  for (const ReportFactor& factor : row.factors) {
    double percent = std::clamp(factor.value, 0.0, 1.0) * 100;
    page += fmt::format(
        "<div class=\"bar\"><span>{} {}</span><div class=\"track\"><div class=\"fill\" "
        "style=\"width:{:.0f}%\"></div></div></div>",
        escapeHTML(factor.name), escapeHTML(fmt::format("{:.3f}", factor.value)), percent);
  }
  page += "<ul>";
  for (const ReportEvidence& item : row.evidence) {
    std::string label = escapeHTML(item.title.empty() ? item.url : item.title);
    std::string link = isWebLink(item.url) ? fmt::format("<a href=\"{}\" rel=\"noreferrer\">{}</a>",
                                                         escapeHTML(item.url), label)
                                           : label;
    page += fmt::format("<li>{} <span class=\"tag\">{}</span> {}</li>", link,
                        escapeHTML(item.source), escapeHTML(item.publishedAt));
  }
  page += "</ul></details>\n";
}

}  // namespace

std::string rowVerdict(const ReportRow& row) {
  std::vector<std::string> parts;
  if (!row.relevance.empty()) parts.push_back(row.relevance);
  if (!row.duplicateOf.empty()) parts.push_back("dup of " + row.duplicateOf.substr(0, 8));
  if (!row.freshness.empty()) parts.push_back(row.freshness);
  return join(parts, " / ");
}

std::string formatAge(const std::optional<double>& hours) {
  if (!hours) return "-";
  double h = std::max(0.0, *hours);
  if (h < 1) return fmt::format("{}m", static_cast<int64_t>(std::lround(h * 60)));
  if (h < 48) return fmt::format("{}h", static_cast<int64_t>(std::lround(h)));
  return fmt::format("{}d", static_cast<int64_t>(std::lround(h / 24)));
}

void writeReportTable(std::ostream& out, const RunReport& report, size_t width) {
  uiSection(out, "run");
  uiKV(out, "monitor", report.monitor.empty() ? "-" : report.monitor);
  uiKV(out, "generated", report.generatedAt.empty() ? "-" : report.generatedAt);
  uiKV(out, "mode", report.depth.empty() ? report.mode : report.mode + ", depth " + report.depth);
  uiKV(out, "sources", sourcesText(report));
  for (const std::string& line : report.sourceErrors) uiKV(out, "source error", line);
  uiKV(out, "input", report.inputPath);
  out << '\n';

  uiSection(out, fmt::format("signals ({})", report.rows.size()));
  if (report.rows.empty()) {
    uiNote(out, "{}",
           report.signalsNull ? "no signal was emitted (\"signals\" is null)" : "no signals");
  } else {
    bool verdicts = anyVerdict(report);
    std::vector<Column> columns = {kPriority, kLane, kSize, kAge, kSources};
    if (verdicts) columns.push_back(kVerdict);
    size_t fixed = 2;
    for (const Column& column : columns) fixed += column.width + 1;
    size_t titleWidth = width > fixed + kMinTitleWidth ? width - fixed : kMinTitleWidth;
    std::string heading = "  ";
    for (const Column& column : columns) heading += cell(column.heading, column.width) + " ";
    heading += "TITLE";
    if (uiColorEnabled(out))
      heading = std::string(color::kDim) + heading + std::string(color::kReset);
    out << heading << '\n';
    for (const ReportRow& row : report.rows) {
      std::string line = "  " + cell(priorityText(row.priority), kPriority.width) + " " +
                         cell(laneText(row), kLane.width) + " " + cell(row.storySize, kSize.width) +
                         " " + cell(formatAge(row.ageHours), kAge.width) + " " +
                         cell(join(row.sources, ","), kSources.width) + " ";
      if (verdicts) line += cell(rowVerdict(row), kVerdict.width) + " ";
      out << line << cutText(row.title, titleWidth) << '\n';
    }
  }
  out << '\n';

  uiSection(out, "pipeline");
  for (const ReportStage& stage : report.stages) {
    uiKV(out, stage.name, stage.status == "done" ? "done  " + stage.artifact : stage.status);
  }
}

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
  page += fmt::format("<p class=\"meta\"><b>generated</b> {} &middot; <b>mode</b> {} {}</p>\n",
                      escapeHTML(report.generatedAt), escapeHTML(report.mode),
                      escapeHTML(report.depth));
  page += fmt::format("<p class=\"meta\"><b>sources</b> {}</p>\n", escapeHTML(sourcesText(report)));
  if (!report.sourceErrors.empty()) {
    page += "<ul class=\"meta\">";
    for (const std::string& line : report.sourceErrors) {
      page += fmt::format("<li>{}</li>", escapeHTML(line));
    }
    page += "</ul>\n";
  }
  page += fmt::format("<h2>Signals ({})</h2>\n", report.rows.size());
  if (report.rows.empty()) {
    page += report.signalsNull ? "<p>No signal was emitted.</p>\n" : "<p>No signals.</p>\n";
  }
  // The first (highest-ranked) signal opens with its detail.
  for (size_t i = 0; i < report.rows.size(); ++i) htmlSignal(page, report.rows[i], i == 0);
  page += "<h2>Pipeline</h2>\n<div class=\"stages\">";
  for (const ReportStage& stage : report.stages) {
    page += fmt::format("<span class=\"tag {}\">{}: {}</span>",
                        stage.status == "done" ? "done" : "pending", escapeHTML(stage.name),
                        escapeHTML(stage.status));
  }
  page += "</div>\n</body></html>\n";
  return page;
}

}  // namespace tidewire
