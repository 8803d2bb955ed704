#include "cli/report_command.hpp"

#include "base/files.hpp"
#include "base/flags.hpp"
#include "base/paths.hpp"
#include "base/terminal.hpp"
#include "base/ui.hpp"
#include "pipeline/report.hpp"
#include "pipeline/report_render.hpp"

namespace tidewire {
namespace {

constexpr size_t kPipedWidth = 120;
constexpr const char* kUsage = "usage: tidewire report RUN [--html FILE]";

}  // namespace

int cmdReport(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::string html;
  FlagSet flags("report", err);
  flags.stringFlag("html", &html, "", "Write a self-contained HTML page to this file");
  if (flags.parse(reorderIntermixedFlags(args, {"html"})) != FlagSet::Outcome::Ok) return 2;
  if (flags.args().size() != 1) return failf(err, "{}", kUsage);

  auto report = loadRunReport(flags.args().front());
  if (!report) return failf(err, "{}", report.error().message);
  if (html.empty()) {
    writeReportTable(out, *report, terminalColumns(out, kPipedWidth));
    return 0;
  }
  std::string target = expandPath(html);
  if (auto written = writeFileAtomic(target, reportHTML(*report), 0644); !written) {
    return failf(err, "{}", written.error().message);
  }
  uiSuccess(err, "wrote {}", target);
  return 0;
}

}  // namespace tidewire
