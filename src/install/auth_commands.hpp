// The credential commands: "login" and "auth status|set|set-corvantis|set-x|
// headers|logout". They check the Corvantis key rule, save through the
// credential writers, and report where credentials were found. No output
// carries a key or token, except "auth headers", whose job it is.
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "base/core/result.hpp"
#include "base/json/json.hpp"

namespace tidewire {

/// The Corvantis key rule for an already trimmed key: the "crvs_" prefix, at
/// least 12 bytes, and no white space or control characters inside (the key
/// travels in an HTTP header).
Status checkCorvantisKey(const std::string& key);

/// Checks and saves the key to the credentials file, printing the success
/// lines. Returns the exit status.
int saveCorvantisAPIKey(const std::string& key, std::ostream& out, std::ostream& err);
/// Saves the token as X_BEARER_TOKEN in the tidewire home's ".env".
int saveXBearerToken(const std::string& token, std::ostream& out, std::ostream& err);

/// The "auth status" record (never a secret).
Value authStatusRecord();

/// One line for a Corvantis key that only the environment holds while Codex
/// or OpenClaw (which start MCP servers with a bare environment) is
/// installed: the bridge they start will not find it, so it should be saved.
/// Empty when that is not the case. saveCommand is the command to show.
std::string environmentOnlyKeyWarning(const std::string& saveCommand);

int cmdLogin(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
             std::ostream& err);
/// Draws the auth help screen (owned by the help screens above this layer).
using HelpPrinter = void (*)(std::ostream&);

/// The "auth" command group; printHelp draws the auth help screen.
int cmdAuth(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
            HelpPrinter printHelp);
int cmdAuthSet(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int cmdAuthSetCorvantis(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int cmdAuthSetX(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace tidewire
