// Reading a YAML configuration file as a loose value, through libyaml: the
// check that an edit of another program's YAML file (the Hermes
// configuration) still reads as intended before it is written.
#pragma once

#include <string_view>

#include "base/core/result.hpp"
#include "base/json/json.hpp"

namespace tidewire {

/// The single YAML document in text as a value: mappings become objects,
/// sequences arrays, quoted scalars texts, plain scalars texts except the
/// empty one, "~" and "null" (any case), which become null. An empty text
/// (or one holding only comments) is null. Errors name the problem and its
/// line: invalid YAML, a repeated mapping key, a key that is not a scalar,
/// more than one document, nesting deeper than 64 levels, or more than
/// 100000 nodes (aliases included).
Result<Value> readYAMLDocument(std::string_view text);

}  // namespace tidewire
