// Outside programs: search-path lookup, running a program with an explicit
// argument vector and captured output, and replacing the running process.
// Children get the environment of the system seam (so tests control it), and
// never a shell unless the caller names one.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace tidewire {

/// The full path of an executable found on the "PATH" of the environment
/// seam, or nullopt. A name containing "/" is checked as it stands.
std::optional<std::string> lookPath(const std::string& name);

/// What a finished child left behind.
struct processOutcome {
  int exitStatus = 0;  // the exit code, or 128 + signal number
  std::string output;  // standard output and standard error, interleaved
};

/// Runs argv[0] (a path) with the arguments, standard input from the null
/// device, standard output and error captured together, and waits for it.
/// An error means the program could not be started.
Result<processOutcome> runCaptured(const std::vector<std::string>& argv,
                                   const std::map<std::string, std::string>& env);

/// Replaces the running process image with argv[0] (a path). Returns only
/// on failure, with the reason.
Error replaceProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env);

/// The environment of the system seam as "NAME=value" entries, sorted by name.
std::vector<std::string> environmentEntries();

}  // namespace tidewire
