// Installing the skill bundle into the selected runtimes ("install", also
// "skills install"): every selected runtime's skills directory in table
// order (a portable ~/.agents/skills when nothing is selected), then the MCP
// bridge registration when asked for.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "base/core/result.hpp"
#include "install/runtimes.hpp"

namespace tidewire {

struct installOptions {
  std::string Source;    // the bundle directory (already expanded)
  std::string Runtimes;  // the runtime selection text
  bool MCP = true;
  bool Force = false;
  bool StrictMCP = false;
  commandInvocation Invocation;
};

/// The marker's repository: TIDEWIRE_REPO, else the default.
std::string installRepo();
/// The marker's reference: TIDEWIRE_REF, else "main".
std::string installRef();

/// Installs the bundle's skills and doctrine files into every selected
/// runtime; the first error ends the installation.
Status installRuntimeSkills(std::ostream& out, std::ostream& err, const installOptions& options,
                            const std::string& repo, const std::string& ref);

int cmdInstall(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace tidewire
