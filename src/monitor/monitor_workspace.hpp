// Monitor workspaces: `monitor init` (a normalised copy of the profile and a
// brief written once), `monitor status` and `monitor open`, and the status
// record, run list and brief template that the run commands share. The
// layout and slug rule live in install/workspace.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.hpp"
#include "detector/detector_profile.hpp"

namespace tidewire {

int cmdMonitorInit(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int cmdMonitorStatus(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int cmdMonitorOpen(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

/// The status record of a monitor; "slug" is the name as passed. Only reads.
Value monitorStatus(std::string_view name);

/// The monitor's run directories as full paths in ascending byte order;
/// empty when "runs" is missing or unreadable.
std::vector<std::string> monitorRuns(std::string_view name);

/// The brief written by `monitor init`, addressed to the profile's company
/// ("This client" when it has none).
std::string briefTemplate(const monitorProfile& profile);

}  // namespace tidewire
