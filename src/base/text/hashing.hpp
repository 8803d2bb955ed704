// Message digests in the lower-case hexadecimal form the program writes:
// signal identifiers, mock fixture URLs and coverage keys all derive from
// SHA-1 of a text's bytes.
#pragma once

#include <string>
#include <string_view>

namespace tidewire {

/// The SHA-1 digest of the bytes of data as 40 lower-case hex digits. Safe
/// to call from several threads at once.
std::string sha1Hex(std::string_view data);

}  // namespace tidewire
