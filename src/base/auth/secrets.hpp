// Keeping secrets out of what the program writes. Credentials the program
// sends (API keys, bearer tokens) are registered as they are used, and every
// text bound for an output (the output document, error and warning lines)
// passes through maskSecrets, which replaces each registered secret and every
// password inside a URL ("scheme://user:password@host") by one fixed mask.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/json/json.hpp"

namespace tidewire {

/// What every secret is replaced by.
inline constexpr std::string_view kSecretMask = "xxxxx";

/// Secrets shorter than this are not registered: masking every occurrence of
/// a few characters would garble ordinary text. (Passwords in URLs are
/// masked by position, whatever their length.)
inline constexpr size_t kMinSecretLength = 6;

/// Remembers a secret for the rest of the process; masks apply from now on.
void registerSecret(std::string_view secret);

/// Registers the password of a URL, if it has one.
void registerURLPassword(std::string_view url);

/// The text with every registered secret and every URL password masked.
std::string maskSecrets(std::string_view text);

/// maskSecrets applied to every text and every object key of a value.
Value maskSecretsIn(Value value);

/// Forgets every registered secret (a test seam).
void forgetSecretsForTesting();

}  // namespace tidewire
