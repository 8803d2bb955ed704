// The "corvantis" MCP server entry in the Hermes configuration file (YAML):
// added by a text edit that keeps the user's comments and layout (the entry
// indented like the section's other servers, an empty flow-style section
// turned into block form), then read back with a YAML parser and written only
// when the file still holds every server it held plus "corvantis" with the
// bridge command. A symbolic link is edited through: the file it points to is
// replaced atomically.
#pragma once

#include <ostream>
#include <string>

#include "base/core/result.hpp"
#include "install/runtimes.hpp"

namespace tidewire {

/// HERMES_CONFIG when set, else ~/.hermes/config.yaml.
std::string hermesConfigPath();

/// Whether the YAML text's top-level "mcp_servers" mapping holds "corvantis";
/// an error when the text is not YAML this program can read.
Result<bool> hermesHasCorvantis(const std::string& text);

/// The YAML text with the bridge entry added under the top-level
/// "mcp_servers:" section (appended when missing). CRLF files keep CRLF line
/// ends. An error, naming what is wrong, when the edited text would not read
/// as the original servers plus "corvantis".
Result<std::string> hermesWithCorvantis(const std::string& text,
                                        const commandInvocation& invocation);

/// Adds the entry to the Hermes configuration file unless it is there. The
/// file keeps its permission bits (0644 when new). Errors name the file,
/// which is then unchanged.
Status configureHermesMCP(std::ostream& out, const commandInvocation& invocation);

}  // namespace tidewire
