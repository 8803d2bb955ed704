// The `report` command: a person's view of a run, as a table on standard
// output or as one HTML page (--html FILE; --html - writes it to standard
// output). RUN may be "-" to read the candidates from standard input.
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace tidewire {

int cmdReport(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
              std::ostream& err);

}  // namespace tidewire
