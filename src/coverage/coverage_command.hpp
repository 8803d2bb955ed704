// The `coverage` command: its help screen and the selection of the
// sub-command by the first argument.
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace tidewire {

/// Runs the sub-command named by the first argument; in feeds "--input -".
int cmdCoverage(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                std::ostream& err);

/// The coverage help screen (also the "help coverage" topic).
void printCoverageHelp(std::ostream& out);

}  // namespace tidewire
