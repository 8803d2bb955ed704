// Shell quoting for commands the program prints for a person or an agent to
// paste into a POSIX shell.
#pragma once

#include <string>
#include <string_view>

namespace tidewire {

/// The text unchanged when it is made only of ASCII letters, digits, ".",
/// "_", "/" and "-" (and is not empty); otherwise wrapped in single quotes
/// with each inner single quote written as '\''.
std::string shellQuote(std::string_view text);

}  // namespace tidewire
