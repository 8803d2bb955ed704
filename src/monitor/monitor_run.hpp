// Monitor runs: `monitor test` and `monitor run` run the detector in-process
// on a saved monitor's profile and leave the first artifacts of a fresh,
// timestamped run directory (the command line, the detector's error text,
// the candidates document and its run summary) for the agent's steps.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/result.hpp"
#include "base/json/json.hpp"
#include "detector/detector_options.hpp"
#include "detector/detector_profile.hpp"
#include "detector/detector_run.hpp"

namespace tidewire {

int cmdMonitorTest(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int cmdMonitorRun(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

/// Runs the detector for a monitor and returns the result object ("slug",
/// "mock", "test", "feed_only", "run_dir", "candidates", "summary",
/// "report_target", "brief_path", "brief_present"). Files already written
/// stay when a later step fails. The watcher, when given, sees the live
/// collection as in detectorRun.
Result<Value> runMonitor(const std::string& name, bool mock, bool test, int64_t limit,
                         RunWatcher* watcher = nullptr);

/// The detector options of a monitor run (feed-only not yet decided).
detectorOptions monitorRunOptions(const std::string& name, bool mock, int64_t limit);

/// True when no requested source other than x_trends is available here and
/// there are feeds to fall back on (the profile's or the major-news feeds).
bool shouldRunFeedOnly(const monitorProfile& profile, const detectorOptions& opts);

/// The equivalent `tidewire detector run ...` line, words joined by spaces.
std::string monitorDetectorCommand(const std::string& name, const detectorOptions& opts);

/// Creates a new run directory under the monitor's "runs" and returns its
/// path: named by the UTC second ("20250314T093005Z"), or, when that name is
/// taken (also by a concurrent run), by a fresh clock reading with nine
/// fraction digits ("20250314T093005.042000117Z"). The directory is created
/// exclusively, so two runs never share one; a taken fractional name is an
/// error.
Result<std::string> monitorRunDir(std::string_view name);

}  // namespace tidewire
