#include "base/text/hashing.hpp"

#include <array>

#include <openssl/sha.h>

namespace tidewire {

namespace {

std::string toHex(const unsigned char* bytes, size_t length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(length * 2, '\0');
  for (size_t i = 0; i < length; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0f];
  }
  return out;
}

}  // namespace

// OpenSSL's one-shot SHA1() hashes straight into the caller's buffer: no
// algorithm lookup and no context to keep, which the EVP layer costs on
// every call, and nothing shared between threads.
std::string sha1Hex(std::string_view data) {
  std::array<unsigned char, SHA_DIGEST_LENGTH> digest{};
  SHA1(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest.data());
  return toHex(digest.data(), digest.size());
}

}  // namespace tidewire
