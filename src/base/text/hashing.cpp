#include "base/text/hashing.hpp"

#include <array>
#include <memory>

#include <openssl/evp.h>

namespace tidewire {

namespace {

struct DigestDeleter {
  void operator()(EVP_MD* md) const { EVP_MD_free(md); }
};
struct DigestContextDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

/// The SHA-1 implementation and a context, fetched once per thread: looking
/// the algorithm up again for every digest costs more than hashing a short
/// text, and a context holds one digest in progress, so threads (collection
/// runs on a pool) each have their own.
struct Sha1 {
  std::unique_ptr<EVP_MD, DigestDeleter> md{EVP_MD_fetch(nullptr, "SHA1", nullptr)};
  std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> ctx{EVP_MD_CTX_new()};
};

Sha1& sha1() {
  thread_local Sha1 instance;
  return instance;
}

std::string toHex(const unsigned char* bytes, unsigned int length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0x0f]);
  }
  return out;
}

}  // namespace

std::string sha1Hex(std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  Sha1& s = sha1();
  // Hashing in-memory bytes cannot fail; only a failed allocation or a
  // provider without SHA-1 could, and an empty result then surfaces as a
  // visibly wrong identifier.
  if (!s.md || !s.ctx || EVP_DigestInit_ex2(s.ctx.get(), s.md.get(), nullptr) != 1 ||
      EVP_DigestUpdate(s.ctx.get(), data.data(), data.size()) != 1 ||
      EVP_DigestFinal_ex(s.ctx.get(), digest.data(), &length) != 1) {
    return std::string();
  }
  return toHex(digest.data(), length);
}

}  // namespace tidewire
