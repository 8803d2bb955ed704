// The MCP bridge a runtime launches: finds the Corvantis key and replaces
// this process with "npx -y mcp-remote <endpoint>" whose Authorization header
// names ${CORVANTIS_API_KEY}, so the key travels only in the environment.
// The endpoint must be https, or plain http to a loopback address: the bridge
// refuses to hand the key to a proxy that would send it in the clear.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace tidewire {

/// The environment entries with "CORVANTIS_API_KEY=<key>" replacing the
/// first such entry, or appended when there is none.
std::vector<std::string> bridgeEnvironment(std::vector<std::string> entries,
                                           const std::string& key);

/// The proxy's argument vector for the found npx executable.
std::vector<std::string> bridgeProxyArguments(const std::string& npxPath);

/// The "mcp-bridge" command. Returns only when the hand-over fails.
int cmdMCPBridge(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace tidewire
