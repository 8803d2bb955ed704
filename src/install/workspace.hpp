// Workspace places under the tidewire home: the slug rule that turns a
// monitor or tracker name into a directory name, the monitor layout
// (profile, brief, schedule, runs) and the coverage tracker layout. Every
// path function slugs the name itself, so callers pass names as typed; a
// slug never holds "/" or "..", so no name reaches outside its root. It lives
// in install, the lowest layer that uses it: setup reports the monitors folder.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tidewire {

/// Trimmed, lower-cased, every run of characters other than a-z and 0-9
/// replaced by "-", "-" trimmed from both ends; "monitor" when empty.
std::string slugify(std::string_view name);

/// tidewire home joined with "monitors".
std::string monitorsDir();
std::string monitorDir(std::string_view name);
std::string monitorProfilePath(std::string_view name);
std::string monitorBriefPath(std::string_view name);
std::string monitorSchedulePath(std::string_view name);
std::string monitorScheduleJSONPath(std::string_view name);
/// The monitor's "runs" directory.
std::string monitorRunsDir(std::string_view name);

/// tidewire home joined with "coverage".
std::string coverageHomeDir();
std::string coverageDir(std::string_view slug);
std::string coverageConfigPath(std::string_view slug);
/// The tracker's "runs" directory.
std::string coverageRunsDir(std::string_view slug);

/// The subdirectories of dir (symbolic links followed) as full paths in
/// ascending byte order; plain files are skipped and a missing or
/// unreadable dir gives an empty list.
std::vector<std::string> subdirectories(const std::string& dir);

}  // namespace tidewire
