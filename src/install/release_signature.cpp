/*
 * Parses minisign public keys and signature files and verifies them with OpenSSL. verifyMinisign
 * parses the signature file and checks its algorithm and key id against the key. It then verifies
 * the Ed25519 signature over the message or its BLAKE2b-512 digest, and finally the global
 * signature over the raw signature followed by the trusted comment. Both checks must pass.
 */
#include "install/release_signature.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "base/text/strings.hpp"

namespace tidewire {
namespace {

// Decoded sizes: two algorithm bytes and an 8-byte key id, then a 32-byte key or a 64-byte
// signature.
constexpr size_t kKeyBytes = 2 + 8 + 32;
constexpr size_t kSignatureBytes = 2 + 8 + 64;
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

using Bytes = std::vector<uint8_t>;

/// Strict base64 decoding: only the standard alphabet with "=" padding.
std::optional<Bytes> decodeBase64(std::string_view text) {
  std::string clean = trim(text);
  // After trimming, the length must be a non-zero multiple of 4, so three characters are rejected
  // before decoding.
  if (clean.empty() || clean.size() % 4 != 0) return std::nullopt;
  Bytes out(clean.size() / 4 * 3);
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(clean.data()),
                          static_cast<int>(clean.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding positions as output bytes, so they are taken off: 8 characters
  // ending in "==" decode to 6 bytes, of which 4 remain.
  size_t padding = clean.ends_with("==") ? 2 : clean.ends_with("=") ? 1 : 0;
  out.resize(static_cast<size_t>(n) - padding);
  return out;
}

/// The lines of a text, without line ends (a final "\r" is dropped too).
std::vector<std::string> textLines(std::string_view text) {
  std::vector<std::string> lines = split(text, "\n");
  for (std::string& line : lines) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

using PKeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using MDContextPtr = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

bool ed25519Verify(const minisignPublicKey& key, const uint8_t* signature, const Bytes& message) {
  PKeyPtr pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()),
      EVP_PKEY_free);
  MDContextPtr context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!pkey || !context) return false;
  if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
    return false;
  }
  // Exactly 64 signature bytes are read from the pointer. The callers pass the bytes after the
  // 10-byte header or a global signature already checked to be 64 bytes long.
  return EVP_DigestVerify(context.get(), signature, 64, message.data(), message.size()) == 1;
}

std::optional<Bytes> blake2b512(std::string_view message) {
  Bytes digest(EVP_MAX_MD_SIZE);
  unsigned int size = 0;
  if (EVP_Digest(message.data(), message.size(), digest.data(), &size, EVP_blake2b512(), nullptr) !=
      1) {
    return std::nullopt;
  }
  // The buffer is sized for the largest digest and shrunk to what EVP_Digest wrote, 64 bytes for
  // BLAKE2b-512.
  digest.resize(size);
  return digest;
}

/// The parts of a signature file.
struct signatureParts {
  Bytes signature;  // algorithm, key id, signature
  std::string trustedComment;
  Bytes globalSignature;
};

Result<signatureParts> parseSignatureFile(std::string_view text) {
  std::vector<std::string> lines = textLines(text);
  // Four lines are needed, in order: untrusted comment, signature, trusted comment, global
  // signature. Any lines after them are ignored.
  if (lines.size() < 4 || !startsWith(lines[0], "untrusted comment:")) {
    return fail("malformed signature file");
  }
  auto signature = decodeBase64(lines[1]);
  if (!signature || signature->size() != kSignatureBytes) return fail("malformed signature");
  if (!startsWith(lines[2], kTrustedPrefix)) return fail("signature has no trusted comment");
  auto global = decodeBase64(lines[3]);
  if (!global || global->size() != 64) return fail("malformed global signature");
  return signatureParts{*signature, lines[2].substr(kTrustedPrefix.size()), *global};
}

}  // namespace

Result<minisignPublicKey> parseMinisignPublicKey(std::string_view text) {
  std::string line;
  for (const std::string& candidate : textLines(text)) {
    // Keeps the last line that is neither blank nor a comment, so a bare key line and a whole key
    // file both work. With no such line, line stays empty and decoding fails.
    if (!trim(candidate).empty() && !startsWith(candidate, "untrusted comment:")) line = candidate;
  }
  auto bytes = decodeBase64(line);
  if (!bytes || bytes->size() != kKeyBytes || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
    return fail("malformed release public key");
  }
  minisignPublicKey key;
  // After the two "Ed" bytes, bytes 2 to 9 are the key id and bytes 10 to 41 are the Ed25519 key.
  std::copy_n(bytes->begin() + 2, 8, key.keyId.begin());
  std::copy_n(bytes->begin() + 10, 32, key.key.begin());
  return key;
}

Status verifyMinisign(std::string_view message, std::string_view signatureFile,
                      const minisignPublicKey& key) {
  auto parts = parseSignatureFile(signatureFile);
  if (!parts) return fail(parts.error());
  const Bytes& sig = parts->signature;
  if (sig[0] != 'E' || (sig[1] != 'd' && sig[1] != 'D')) {
    return fail("unsupported signature algorithm");
  }
  // The signature's 8 key id bytes at offset 2 must match the key's before any cryptographic check
  // runs.
  if (!std::equal(key.keyId.begin(), key.keyId.end(), sig.begin() + 2)) {
    return fail("signature was made by a different key");
  }
  Bytes signedBytes;
  if (sig[1] == 'D') {
    auto digest = blake2b512(message);
    if (!digest) return fail("cannot hash the signed file");
    signedBytes = std::move(*digest);
  } else {
    signedBytes.assign(message.begin(), message.end());
  }
  const uint8_t* rawSignature = sig.data() + 10;
  if (!ed25519Verify(key, rawSignature, signedBytes)) return fail("signature verification failed");

  // The global signature covers the 64 raw signature bytes followed by the trusted comment without
  // its "trusted comment: " prefix. An altered comment therefore fails here even when the message
  // check passed.
  Bytes globalMessage(rawSignature, rawSignature + 64);
  globalMessage.insert(globalMessage.end(), parts->trustedComment.begin(),
                       parts->trustedComment.end());
  if (!ed25519Verify(key, parts->globalSignature.data(), globalMessage)) {
    return fail("trusted comment signature verification failed");
  }
  return {};
}

Status verifyMinisignWithKeyText(std::string_view message, std::string_view signatureFile,
                                 std::string_view publicKeyText) {
  auto key = parseMinisignPublicKey(publicKeyText);
  if (!key) return fail(key.error());
  return verifyMinisign(message, signatureFile, *key);
}

}  // namespace tidewire
