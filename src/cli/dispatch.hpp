// The program's front door: gives the self-update check the first chance to
// take over, then selects the command handler by the first argument and
// returns the exit status (0 success, 1 reported failure, 2 bad command line).
#pragma once

#include <functional>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace tidewire {

/// Runs one invocation; args exclude the program name.
int runCLIWithIO(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                 std::ostream& err);

/// What the self-update check did: when handled, status is the process status
/// and no command runs.
struct autoUpdateOutcome {
  int status = 0;
  bool handled = false;
};

/// The self-update check run before every command. This build has no
/// self-update yet: it always answers "not handled".
autoUpdateOutcome maybeAutoUpdate(const std::vector<std::string>& args, std::ostream& err);

using AutoUpdateHook =
    std::function<autoUpdateOutcome(const std::vector<std::string>&, std::ostream&)>;

/// Replaces the check runCLIWithIO calls first (tests); an empty hook restores
/// maybeAutoUpdate. Returns the previous hook.
AutoUpdateHook setAutoUpdateHook(AutoUpdateHook hook);

}  // namespace tidewire
