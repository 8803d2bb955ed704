#include "base/text/hashing.hpp"

#include <array>
#include <memory>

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

namespace {

/// The SHA-1 implementation, looked up once: OpenSSL's one-shot SHA1() looks
/// it up among the providers on every call, which costs several times the
/// hashing of a short text.
const EVP_MD* sha1Algorithm() {
  static EVP_MD* const algorithm = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  return algorithm;
}

struct ContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

/// This thread's digest context, kept for its next text.
EVP_MD_CTX* threadContext() {
  thread_local std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
  return context.get();
}

}  // namespace

std::string sha1Hex(std::string_view data) {
  std::array<unsigned char, SHA_DIGEST_LENGTH> digest{};
  EVP_MD_CTX* context = threadContext();
  const EVP_MD* algorithm = sha1Algorithm();
  if (context == nullptr || algorithm == nullptr ||
      EVP_DigestInit_ex2(context, algorithm, nullptr) != 1 ||
      EVP_DigestUpdate(context, data.data(), data.size()) != 1 ||
      EVP_DigestFinal_ex(context, digest.data(), nullptr) != 1) {
    // Out of memory or no provider at all: the one-shot form then decides.
    SHA1(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest.data());
  }
  return toHex(digest.data(), digest.size());
}

}  // namespace tidewire
