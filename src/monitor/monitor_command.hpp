// The `monitor` command: selects the sub-command by its first argument and
// hands it the rest.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace tidewire {

int cmdMonitor(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace tidewire
