#include "base/auth/secrets.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

#include "base/text/strings.hpp"

namespace tidewire {
namespace {

struct SecretRegistry {
  std::mutex mutex;
  std::vector<std::string> secrets;  // longest first, so a secret inside another is masked whole
};

SecretRegistry& registry() {
  static SecretRegistry instance;
  return instance;
}

std::vector<std::string> knownSecrets() {
  SecretRegistry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.secrets;
}

// Characters that end a URL's authority inside running text.
bool endsAuthority(char c) {
  static constexpr std::string_view kEnds = "/?#\"'<> \t\r\n\\";
  return kEnds.find(c) != std::string_view::npos;
}

// The [begin, end) ranges of URL passwords in text: after "://", up to the
// last "@" of the authority, following the first ":".
std::vector<std::pair<size_t, size_t>> urlPasswords(std::string_view text) {
  std::vector<std::pair<size_t, size_t>> found;
  for (size_t scheme = text.find("://"); scheme != std::string_view::npos;
       scheme = text.find("://", scheme + 3)) {
    size_t start = scheme + 3;
    size_t end = start;
    while (end < text.size() && !endsAuthority(text[end])) ++end;
    std::string_view authority = text.substr(start, end - start);
    size_t at = authority.rfind('@');
    if (at == std::string_view::npos) continue;
    size_t colon = authority.substr(0, at).find(':');
    if (colon == std::string_view::npos) continue;
    found.emplace_back(start + colon + 1, start + at);
  }
  return found;
}

std::string maskURLPasswords(std::string_view text) {
  std::string out;
  size_t copied = 0;
  for (auto [begin, end] : urlPasswords(text)) {
    out.append(text.substr(copied, begin - copied));
    out.append(kSecretMask);
    copied = end;
  }
  out.append(text.substr(copied));
  return out;
}

std::string maskWith(std::string_view text, const std::vector<std::string>& secrets) {
  std::string out =
      text.find("://") == std::string_view::npos ? std::string(text) : maskURLPasswords(text);
  for (const std::string& secret : secrets) out = replaceAll(std::move(out), secret, kSecretMask);
  return out;
}

void maskValue(Value& value, const std::vector<std::string>& secrets) {
  if (value.isString()) {
    std::string masked = maskWith(value.str(), secrets);
    if (masked != value.str()) value = Value(std::move(masked));
  } else if (value.isArray()) {
    for (Value& element : value.array()) maskValue(element, secrets);
  } else if (value.isObject()) {
    bool keysChange = false;
    for (auto& [key, member] : value.object()) {
      maskValue(member, secrets);
      keysChange = keysChange || maskWith(key, secrets) != key;
    }
    if (!keysChange) return;
    Object& source = value.object();
    Object rebuilt = source.keepsInsertionOrder() ? Object::ordered() : Object();
    for (auto& [key, member] : source) rebuilt.set(maskWith(key, secrets), std::move(member));
    value = Value(std::move(rebuilt));
  }
}

}  // namespace

void registerSecret(std::string_view secret) {
  if (secret.size() < kMinSecretLength) return;
  SecretRegistry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (std::find(r.secrets.begin(), r.secrets.end(), secret) != r.secrets.end()) return;
  r.secrets.emplace_back(secret);
  std::stable_sort(r.secrets.begin(), r.secrets.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

void registerURLPassword(std::string_view url) {
  for (auto [begin, end] : urlPasswords(url)) registerSecret(url.substr(begin, end - begin));
}

std::string maskSecrets(std::string_view text) {
  return maskWith(text, knownSecrets());
}

Value maskSecretsIn(Value value) {
  maskValue(value, knownSecrets());
  return value;
}

void forgetSecretsForTesting() {
  SecretRegistry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.secrets.clear();
}

}  // namespace tidewire
