// Helpers for the monitor tests: a scoped tidewire home and an in-process
// runner for the `monitor` command.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "monitor/monitor_command.hpp"
#include "support/test_support.hpp"

namespace tidewire::testing {

struct MonitorResult {
  int status = 0;
  std::string out;
  std::string err;
};

inline MonitorResult runMonitorCommand(const std::vector<std::string>& args) {
  std::ostringstream out;
  std::ostringstream err;
  MonitorResult result;
  result.status = cmdMonitor(args, out, err);
  result.out = out.str();
  result.err = err.str();
  return result;
}

/// A fake machine whose tidewire home and store live in a temporary directory
/// and whose credentials come from nowhere.
class MonitorHome {
 public:
  MonitorHome() {
    system_.setEnv("TIDEWIRE_HOME", dir_.file("home"));
    system_.setEnv("TIDEWIRE_STORE", dir_.file("store/monitor.db"));
    system_.setEnv("TIDEWIRE_IGNORE_DOTENV", "1");
    system_.setNow("2026-05-01T12:00:00.25Z");
  }
  ScopedSystem& system() { return system_; }
  const TempDir& dir() const { return dir_; }
  std::string home() const { return dir_.file("home"); }
  /// Writes a profile file outside the home and returns its path.
  std::string profile(const std::string& json) const { return dir_.write("in/profile.json", json); }

 private:
  TempDir dir_;
  ScopedSystem system_;
};

}  // namespace tidewire::testing
