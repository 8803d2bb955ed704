// Numbers from the environment: the tuning variables that override a
// default, read as loosely as numbers in the documents are.
#pragma once

#include <cstdint>
#include <string>

namespace tidewire {

/// Environment number with a default for unset, empty or unparsable values.
int64_t envInt(const std::string& name, int64_t def);
/// As envInt, parsed as numberValue parses a text.
double envFloat(const std::string& name, double def);

}  // namespace tidewire
