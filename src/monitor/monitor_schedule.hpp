// Schedules and briefs of a monitor: `monitor schedule` writes the schedule
// contract (schedule.json and schedule.md) that tells the agent harness what
// to run, how often and at which minute; `monitor brief` shows, describes or
// opens the brief in the user's editor. The program never installs a timer.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.hpp"

namespace tidewire {

/// A stable minute in 1..59 for the name: FNV-1a (32-bit) of its slug, mod 59, plus 1.
int suggestedScheduleMinute(std::string_view name);

/// The schedule record of a monitor (every key of schedule.json).
Value scheduleRecord(const std::string& name, const std::string& runtime, const std::string& every);

/// The schedule.md document of a record.
std::string renderScheduleMarkdown(const Value& record);

int cmdMonitorSchedule(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int cmdMonitorBrief(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace tidewire
