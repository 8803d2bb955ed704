// Where the Corvantis service lives for agents: its web site (a build
// setting that CORVANTIS_WEB_BASE overrides), the page where an agent key is
// obtained and the remote MCP endpoint the bridge points the proxy at.
#pragma once

#include <string>
#include <string_view>

namespace tidewire {

/// The build's default web site of the service.
inline constexpr std::string_view kCorvantisWebBase = "https://corvantis.com";

/// CORVANTIS_WEB_BASE (trailing "/" removed) when set, else the build default.
std::string corvantisWebBase();
/// The web site followed by "/agents".
std::string corvantisKeyPageURL();
/// The web site followed by "/api/mcp".
std::string corvantisMCPEndpoint();

}  // namespace tidewire
