// Registration of the Corvantis MCP bridge ("tidewire mcp-bridge") as the MCP
// server "corvantis" in each selected runtime: through the codex, claude and
// openclaw command-line tools (explicit argument vectors, output captured,
// failures only warned about; an entry the tool already holds is left as the
// user has it), and by editing the Hermes configuration file
// (hermes_config.hpp). Also the "mcp setup" and "mcp status" commands.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "base/core/result.hpp"
#include "install/hermes_config.hpp"
#include "install/runtimes.hpp"

namespace tidewire {

/// The MCP server name in every runtime.
inline constexpr std::string_view kMCPServerName = "corvantis";

/// PROGRAM followed by its leading arguments and "mcp-bridge".
std::vector<std::string> bridgeCommand(const commandInvocation& invocation);

/// Registers the bridge in every runtime the selection picks. Hermes file
/// errors are errors, joined with "; "; so is a bridge command that does not
/// exist, in which case nothing is registered.
Status configureMCP(std::ostream& out, std::ostream& err, const std::string& selection,
                    const commandInvocation& invocation);

int cmdMCPSetup(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int cmdMCPStatus(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace tidewire
