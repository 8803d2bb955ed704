// Release signatures in the minisign format: a public key line (base64 of
// "Ed", an 8-byte key id and a 32-byte Ed25519 key) and a signature file
// (an untrusted comment, the signature line, the trusted comment and its
// global signature). Both algorithms are accepted: "Ed" signs the message
// itself, "ED" signs its BLAKE2b-512 digest. Verification goes through
// OpenSSL's Ed25519; any missing, malformed or mismatching part fails.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/core/result.hpp"

namespace tidewire {

/// A minisign public key.
struct minisignPublicKey {
  std::array<uint8_t, 8> keyId{};
  std::array<uint8_t, 32> key{};
};

/// Reads a public key from its base64 line, or from a whole public key file
/// (the last non-comment line is the key).
Result<minisignPublicKey> parseMinisignPublicKey(std::string_view text);

/// Verifies a signature file (the text of a ".minisig") over message with
/// the key, including the trusted comment's global signature.
Status verifyMinisign(std::string_view message, std::string_view signatureFile,
                      const minisignPublicKey& key);

/// Verifies with a public key given as text (see parseMinisignPublicKey).
Status verifyMinisignWithKeyText(std::string_view message, std::string_view signatureFile,
                                 std::string_view publicKeyText);

}  // namespace tidewire
