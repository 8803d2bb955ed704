/*
 * Runs the `report` command: it takes one RUN argument and an optional --html flag, loads the
 * run's report (RUN may name the input stream), then writes it in one of three ways. With no
 * --html it prints a table sized to the output width; with --html - it prints the HTML page to
 * `out`; otherwise it writes the page to the expanded path. Load and write errors are reported on
 * `err` through failf.
 */
#include "cli/report_command.hpp"

#include "base/core/system.hpp"
#include "base/sys/files.hpp"
#include "base/sys/paths.hpp"
#include "base/term/flags.hpp"
#include "base/term/terminal.hpp"
#include "base/term/ui.hpp"
#include "base/text/strings.hpp"
#include "pipeline/report.hpp"
#include "pipeline/report_render.hpp"
#include "pipeline/step_io.hpp"

namespace tidewire {
namespace {

constexpr const char* kUsage = "usage: tidewire report RUN [--html FILE]";

/// The width the table's titles wrap to: the terminal's; elsewhere COLUMNS
/// when it holds a width, else none (every title whole).
size_t tableWidth(std::ostream& out) {
  // A real terminal's column count wins. Zero means `out` is not a terminal.
  if (size_t columns = terminalColumns(out, 0); columns > 0) return columns;
  std::string text = trim(getEnv("COLUMNS"));
  // COLUMNS counts only as one to four digits, so stoul can neither throw nor overflow. For
  // example, "120" gives 120, while "", "12a" or "99999" give 0, which leaves titles unwrapped.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
      text.size() > 4) {
    return 0;
  }
  return std::stoul(text);
}

}  // namespace

int cmdReport(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
              std::ostream& err) {
  std::string html;
  FlagSet flags("report", err);
  flags.stringFlag("html", &html, "", "Write a self-contained HTML page to this file (- for standard output)");
  // A returned status ends the command with that exit code. Otherwise exactly one argument, RUN,
  // remains in flags.args().
  if (auto status = parseOneArgumentStep(flags, args, {"html"}, kUsage, err)) return *status;

  auto report = loadRunReport(flags.args().front(), in);
  if (!report) return failf(err, "{}", report.error().message);
  if (html.empty()) {
    writeReportTable(out, *report, tableWidth(out));
    return 0;
  }
  if (html == kStandardOutputPath) {
    out << reportHTML(*report);
    out.flush();
    return 0;
  }
  std::string target = expandPath(html);
  // The page is written atomically with mode 0644, and success is reported on `err`, which keeps
  // `out` clean.
  if (auto written = writeFileAtomic(target, reportHTML(*report), 0644); !written) {
    return failf(err, "{}", written.error().message);
  }
  uiSuccess(err, "wrote {}", target);
  return 0;
}

}  // namespace tidewire
