#include "monitor/monitor_command.hpp"

#include <string_view>

#include "base/term/ui.hpp"
#include "monitor/monitor_run.hpp"
#include "monitor/monitor_schedule.hpp"
#include "monitor/monitor_workspace.hpp"

namespace tidewire {
namespace {

using SubCommand = int (*)(const std::vector<std::string>&, std::ostream&, std::ostream&);

/// A sub-command word and its handler; a null handler marks a sub-command
/// whose body is not part of this build, reported like an unknown word.
struct MonitorEntry {
  std::string_view word;
  SubCommand handler;
};

constexpr MonitorEntry kMonitorCommands[] = {
    {"init", cmdMonitorInit},         {"test", cmdMonitorTest},     {"run", cmdMonitorRun},
    {"schedule", cmdMonitorSchedule}, {"status", cmdMonitorStatus}, {"open", cmdMonitorOpen},
    {"brief", cmdMonitorBrief},
};

}  // namespace

int cmdMonitor(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.empty()) {
    return failf(err, "usage: tidewire monitor init|test|run|schedule|status|open|brief");
  }
  const std::string& word = args.front();
  for (const MonitorEntry& entry : kMonitorCommands) {
    if (entry.word != word || entry.handler == nullptr) continue;
    return entry.handler(std::vector<std::string>(args.begin() + 1, args.end()), out, err);
  }
  return failf(err, "unknown monitor command: {}", word);
}

}  // namespace tidewire
