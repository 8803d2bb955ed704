// Help screens: the usage screen of the whole program and the per-topic help
// screens ("auth", "coverage", "detector", "doctor", "setup"), all drawn with
// the terminal output primitives.
#pragma once

#include <ostream>
#include <string_view>

namespace tidewire {

/// The usage screen: commands, API setup, pipeline steps and where to start.
void printUsage(std::ostream& out);

/// Writes the help screen of a topic and returns true; any other word
/// (other command names included) writes nothing and returns false.
bool printCommandHelp(std::ostream& out, std::string_view topic);

void printAuthHelp(std::ostream& out);
void printDoctorHelp(std::ostream& out);
void printSetupHelp(std::ostream& out);

/// The X developer documentation page on app-only bearer tokens.
inline constexpr std::string_view kXBearerTokenURL =
    "https://docs.x.com/fundamentals/authentication/oauth-2-0/bearer-tokens";

}  // namespace tidewire
