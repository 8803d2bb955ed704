#include "base/text/hashing.hpp"

#include <array>

#include <openssl/evp.h>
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

// OpenSSL's one-shot SHA1() looks the algorithm up in its provider tables
// on every call, which costs more than hashing a signal's key; the
// algorithm is fetched once and kept (fetched algorithms may be shared
// between threads).
std::string sha1Hex(std::string_view data) {
  static EVP_MD* const sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  std::array<unsigned char, SHA_DIGEST_LENGTH> digest{};
  if (sha1 == nullptr ||
      EVP_Digest(data.data(), data.size(), digest.data(), nullptr, sha1, nullptr) != 1) {
    SHA1(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest.data());
  }
  return toHex(digest.data(), digest.size());
}

}  // namespace tidewire
