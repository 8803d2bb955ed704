// The `report` command: a person's view of a run, as a table on standard
// output or as one HTML page (--html FILE).
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace tidewire {

int cmdReport(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace tidewire
