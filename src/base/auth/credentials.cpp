#include "base/auth/credentials.hpp"

#include "base/core/system.hpp"
#include "base/json/json.hpp"
#include "base/sys/files.hpp"
#include "base/sys/paths.hpp"
#include "base/text/strings.hpp"
#include "base/time/time.hpp"

namespace tidewire {
namespace {

constexpr std::string_view kAPIKeyName = "CORVANTIS_API_KEY";
constexpr std::string_view kEnvHeader = "# Tidewire local credentials. Do not commit this file.";
constexpr std::string_view kLoginSource = "tidewire-local-login";
constexpr unsigned kSecretFileMode = 0600;
constexpr unsigned kSecretDirMode = 0700;

bool ignoreDotenv() {
  return getEnv("TIDEWIRE_IGNORE_DOTENV") == "1";
}

std::string stripQuotes(std::string_view value) {
  size_t begin = value.find_first_not_of("\"'");
  if (begin == std::string_view::npos) return "";
  size_t end = value.find_last_not_of("\"'");
  return std::string(value.substr(begin, end - begin + 1));
}

/// Undoes the three escapes the writer produces; any other backslash stays.
std::string unescapeWritten(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      char next = value[i + 1];
      if (next == '\\' || next == '"') {
        out += next;
        ++i;
        continue;
      }
      if (next == 'n') {
        out += '\n';
        ++i;
        continue;
      }
    }
    out += value[i];
  }
  return out;
}

std::string dotenvValue(std::string_view raw) {
  std::string value = trim(raw);
  bool written = value.size() >= 2 && value.front() == '"' && value.back() == '"';
  if (written) value = unescapeWritten(std::string_view(value).substr(1, value.size() - 2));
  return stripQuotes(value);
}

std::string escapeForEnv(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  for (char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        out += c;
    }
  }
  return out;
}

/// The pairs of an environment file; a missing or unreadable file has none.
std::vector<std::pair<std::string, std::string>> readDotenvFile(const std::string& path) {
  auto text = readFile(path);
  if (!text) return {};
  return parseDotenv(*text);
}

std::string lookupTrimmed(std::string_view name) {
  return trim(getEnv(std::string(name)));
}

/// The key from credentials.json: "corvantis"/"api_key", else the top-level
/// fallback; "" when the file is missing, not JSON or holds neither.
std::string credentialsFileKey(const std::string& path) {
  auto text = readFile(path);
  if (!text) return "";
  auto parsed = parseJSON(*text);
  if (!parsed || !parsed->isObject()) return "";
  for (const Value* candidate :
       {&parsed->get("corvantis").get("api_key"), &parsed->get(kAPIKeyName)}) {
    if (candidate->isString()) {
      std::string key = trim(candidate->str());
      if (!key.empty()) return key;
    }
  }
  return "";
}

Status ensureSecretHome() {
  return makeDirs(tidewireHome(), kSecretDirMode);
}

}  // namespace

const std::vector<std::string>& xBearerTokenNames() {
  static const std::vector<std::string> kNames = {"TWITTER_BEARER_TOKEN", "X_BEARER_TOKEN",
                                                  "X_API_BEARER_TOKEN", "TWITTER_API_BEARER_TOKEN"};
  return kNames;
}

std::vector<std::pair<std::string, std::string>> parseDotenv(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const std::string& rawLine : split(text, "\n")) {
    std::string line = trim(rawLine);
    if (line.empty() || line[0] == '#') continue;
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = trim(std::string_view(line).substr(0, eq));
    if (key.empty()) continue;
    pairs.emplace_back(std::move(key), dotenvValue(std::string_view(line).substr(eq + 1)));
  }
  return pairs;
}

std::string readDotenvKey(const std::string& path, const std::string& key) {
  for (auto& [name, value] : readDotenvFile(path)) {
    if (name == key && !value.empty()) return value;
  }
  return "";
}

std::vector<std::string> candidateEnvPaths() {
  if (ignoreDotenv()) return {};
  std::vector<std::string> paths;
  if (auto cwd = workingDir()) {
    std::string dir = cleanPath(*cwd);
    for (;;) {
      paths.push_back(joinPath(dir, ".env"));
      std::string parent = dirName(dir);
      if (parent == dir) break;
      dir = parent;
    }
  }
  paths.push_back(tidewireEnvPath());
  return paths;
}

std::map<std::string, std::string> envFileValues() {
  if (ignoreDotenv()) return {};
  std::vector<std::string> files;
  if (auto root = tidewireRoot()) files.push_back(joinPath(*root, ".env"));
  if (auto cwd = workingDir()) files.push_back(joinPath(*cwd, ".env"));
  files.push_back(tidewireEnvPath());
  std::map<std::string, std::string> merged;
  for (const std::string& file : files) {
    for (auto& [key, value] : readDotenvFile(file)) merged[key] = value;
  }
  return merged;
}

credentialLookup loadAPIKey() {
  const std::string name(kAPIKeyName);
  if (std::string key = lookupTrimmed(name); !key.empty()) {
    return {key, "environment:" + name};
  }
  std::string credentials = credentialsPath();
  if (std::string key = credentialsFileKey(credentials); !key.empty()) {
    return {key, "credentials:" + credentials};
  }
  for (const std::string& path : candidateEnvPaths()) {
    if (std::string key = readDotenvKey(path, name); !key.empty()) {
      return {key, "dotenv:" + path};
    }
  }
  return {};
}

credentialLookup loadSavedAPIKey() {
  std::string credentials = credentialsPath();
  if (std::string key = credentialsFileKey(credentials); !key.empty()) {
    return {key, "credentials:" + credentials};
  }
  std::string dotenv = tidewireEnvPath();
  if (std::string key = readDotenvKey(dotenv, std::string(kAPIKeyName)); !key.empty()) {
    return {key, "dotenv:" + dotenv};
  }
  return {};
}

credentialLookup loadXBearerToken() {
  for (const std::string& name : xBearerTokenNames()) {
    if (std::string token = lookupTrimmed(name); !token.empty()) {
      return {token, "environment:" + name};
    }
  }
  for (const std::string& path : candidateEnvPaths()) {
    auto pairs = readDotenvFile(path);
    for (const std::string& name : xBearerTokenNames()) {
      for (auto& [key, value] : pairs) {
        if (key == name && !value.empty()) return {value, "dotenv:" + path + ":" + name};
      }
    }
  }
  return {};
}

Result<std::string> writeCredentials(const std::string& apiKey) {
  if (auto made = ensureSecretHome(); !made) return fail(made.error());
  Value entry{Object{}};
  entry["api_key"] = apiKey;
  entry["created_at"] = rfc3339Nano(now());
  entry["source"] = std::string(kLoginSource);
  Value document{Object{}};
  document["corvantis"] = std::move(entry);
  std::string path = credentialsPath();
  if (auto written = writeFileAtomic(path, toJSON(document), kSecretFileMode); !written) {
    return fail(written.error());
  }
  return path;
}

void removeAbandonedCredentialWrites() {
  removeAbandonedTemporaries(credentialsPath());
  removeAbandonedTemporaries(tidewireEnvPath());
}

Result<std::string> writeTidewireEnv(const std::map<std::string, std::string>& values) {
  std::string path = tidewireEnvPath();
  std::map<std::string, std::string> merged;
  if (fileExists(path)) {
    // An existing file that cannot be read must not be replaced: its other
    // settings would be lost.
    auto existing = readFile(path);
    if (!existing) return fail(existing.error());
    for (auto& [key, value] : parseDotenv(*existing)) merged[key] = value;
  }
  for (const auto& [key, value] : values) {
    std::string trimmed = trim(value);
    if (!trimmed.empty()) merged[key] = trimmed;
  }
  if (auto made = ensureSecretHome(); !made) return fail(made.error());
  std::string text(kEnvHeader);
  text += '\n';
  for (const auto& [key, value] : merged) {
    text += key + "=\"" + escapeForEnv(value) + "\"\n";
  }
  if (auto written = writeFileAtomic(path, text, kSecretFileMode); !written) {
    return fail(written.error());
  }
  return path;
}

}  // namespace tidewire
