// The program's front door: gives the self-update check the first chance to
// take over, then selects the command handler by the first argument and
// returns the exit status (0 success, 1 reported failure, 2 bad command line).
#pragma once

#include <functional>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "install/update.hpp"

namespace tidewire {

/// Runs one invocation; args exclude the program name. An exception that
/// escapes a command is reported as "[error] internal error: <what>", status 1.
int runCLIWithIO(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                 std::ostream& err);

/// The same selection without the self-update check: the command catalog
/// reads handlers' flag sets through it.
int runCommand(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
               std::ostream& err);

using AutoUpdateHook =
    std::function<autoUpdateOutcome(const std::vector<std::string>&, std::ostream&)>;

/// Replaces the check runCLIWithIO calls first (tests); an empty hook restores
/// maybeAutoUpdate. Returns the previous hook.
AutoUpdateHook setAutoUpdateHook(AutoUpdateHook hook);

}  // namespace tidewire
