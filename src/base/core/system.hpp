// The outside world behind seams: environment variables, working directory,
// clock and terminal detection. Production code reads them only through these
// functions; tests replace them with ScopedSystem (tests/support) so nothing
// on the real machine is touched.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace tidewire {

using Clock = std::chrono::system_clock;
using TimePoint = std::chrono::time_point<Clock, std::chrono::nanoseconds>;

/// The value of an environment variable, or nullopt when unset.
std::optional<std::string> lookupEnv(const std::string& name);
/// The value of an environment variable; unset gives "".
std::string getEnv(const std::string& name);
/// Every environment variable (for passing to child processes).
std::map<std::string, std::string> environment();

/// The working directory, or nullopt when it cannot be determined.
std::optional<std::string> workingDir();

/// The current instant (UTC).
TimePoint now();

/// Whether the file descriptor refers to a terminal.
bool isTerminal(int fd);

/// Replaceable implementations. A null function means "use the real one".
struct SystemHooks {
  /// When set, the whole environment is this map (the real one is ignored).
  std::optional<std::map<std::string, std::string>> env;
  std::optional<std::optional<std::string>> cwd;
  std::function<TimePoint()> clock;
  std::function<bool(int)> terminal;
};

/// Installs hooks for the current process; returns the previous ones.
SystemHooks installSystemHooks(SystemHooks hooks);
/// Mutable access to the installed hooks (tests set env entries through it).
SystemHooks& systemHooks();

}  // namespace tidewire
