// The `detector` command: selects the sub-command (run, diagnose, recent),
// parses and validates the flags of each, and hands `run` its options.
#pragma once

#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "detector/detector_options.hpp"

namespace tidewire {

/// `tidewire detector ...`; args are the arguments after "detector". A first
/// argument that is not a sub-command word belongs to `detector run`.
int cmdDetector(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

/// Parses the arguments after "detector run" (flags and query words may be
/// mixed) into opts. Returns 0, or 2 after writing the parser's message and
/// listing, or "invalid --depth", to messages.
int parseDetectorRun(const std::vector<std::string>& args, std::ostream& messages,
                     detectorOptions& opts);

/// The names of the `detector run` flags that take a value.
const std::set<std::string>& detectorRunValueFlags();

/// The detector help screen (also `tidewire help detector`).
void printDetectorHelp(std::ostream& out);

}  // namespace tidewire
