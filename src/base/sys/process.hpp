// Outside programs: search-path lookup, running a program with an explicit
// argument vector and captured output, and replacing the running process.
// Children get the environment of the system seam (so tests control it), and
// never a shell unless the caller names one.
#pragma once

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/core/result.hpp"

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

/// How an attached child ended.
struct attachedOutcome {
  int exitStatus = 0;     // the exit code, or 128 + signal number
  bool signaled = false;  // ended by a signal
};

/// Runs argv[0] (a path) with the environment entries ("NAME=value"), the
/// process's standard input, and its output and error written to out and err:
/// std::cout and std::cerr are handed over as the process's own descriptors
/// (so a terminal stays a terminal), any other stream receives a copy through
/// a pipe. Waits for the child. An error means it could not be started.
Result<attachedOutcome> runAttached(const std::vector<std::string>& argv,
                                    const std::vector<std::string>& env, std::ostream& out,
                                    std::ostream& err);

/// Replaces the running process image with argv[0] (a path). Returns only
/// on failure, with the reason.
Error replaceProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env);

/// The environment of the system seam as "NAME=value" entries, sorted by name.
std::vector<std::string> environmentEntries();

}  // namespace tidewire
