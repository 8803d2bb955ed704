// Rewrites of JSON text that the fast parser refuses although the format
// allows it: integers beyond 64 bits, the integer -0 (read as plain 0), and
// escapes of unpaired UTF-16 surrogates (what tools write when they cut a
// text inside an emoji). The reader parses the text as it is first and
// rewrites it only when one of these is the reason it failed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tidewire {

/// The text with a fraction (".0") after every integer of 19 or more digits
/// and after every "-0", so that they read as the doubles they stand for, and
/// every escape of an unpaired surrogate replaced by "\ufffd". nullopt when
/// nothing needed rewriting. Everything else is copied byte for byte, so
/// invalid JSON stays invalid.
std::optional<std::string> rewriteForReader(std::string_view text);

/// Whether the text may hold the number -0 written as an integer: a quick
/// scan that can also answer yes for such text inside a string.
bool mayHoldIntegerNegativeZero(std::string_view text);

}  // namespace tidewire
