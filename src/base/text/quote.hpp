// Quoting texts for messages and flag listings, the way Go's %q does.
#pragma once

#include <string>
#include <string_view>

namespace tidewire {

/// Quotes a text the way Go's %q does (used in flag listings and messages):
/// printable characters as they are, others and invalid bytes as escapes.
std::string quoteGo(std::string_view s);

}  // namespace tidewire
