// The program's fixed regular expressions (RE2), compiled once.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace re2 {
class RE2;
}

namespace tidewire {

/// Compiles fixed patterns of the program; a bad pattern aborts.
std::vector<std::unique_ptr<re2::RE2>> mustRegexes(const std::vector<std::string>& patterns);

}  // namespace tidewire
