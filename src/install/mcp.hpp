// Registration of the Corvantis MCP bridge ("tidewire mcp-bridge") as the MCP
// server "corvantis" in each selected runtime: through the codex, claude and
// openclaw command-line tools (explicit argument vectors, output captured,
// failures only warned about), and by editing the Hermes configuration file
// (written in one piece). Also the "mcp setup" and "mcp status" commands.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "install/runtimes.hpp"

namespace tidewire {

/// The MCP server name in every runtime.
inline constexpr std::string_view kMCPServerName = "corvantis";

/// PROGRAM followed by its leading arguments and "mcp-bridge".
std::vector<std::string> bridgeCommand(const commandInvocation& invocation);

/// Registers the bridge in every runtime the selection picks. Only Hermes
/// file errors are errors; they are joined with "; ".
Status configureMCP(std::ostream& out, std::ostream& err, const std::string& selection,
                    const commandInvocation& invocation);

/// HERMES_CONFIG when set, else ~/.hermes/config.yaml.
std::string hermesConfigPath();
/// Whether the YAML text already holds "  corvantis:" inside its top-level
/// "mcp_servers:" section.
bool hermesHasCorvantis(const std::string& text);
/// The YAML text with the bridge entry added under "mcp_servers:" (the
/// section is appended when missing). CRLF files keep CRLF line ends.
std::string hermesWithCorvantis(const std::string& text, const commandInvocation& invocation);
/// Adds the entry to the Hermes configuration file unless it is there.
Status configureHermesMCP(std::ostream& out, const commandInvocation& invocation);

int cmdMCPSetup(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int cmdMCPStatus(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace tidewire
