// API credentials: the environment-file (".env") reading rules shared by
// every reader, the writers of "credentials.json" and the tidewire home's
// ".env" (owner-only files in an owner-only directory, replaced atomically),
// and the lookups of the news-search key and the X bearer token, each with a
// label naming where the value came from. Missing or unreadable files are
// never errors in the lookups: that source is skipped.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/core/result.hpp"

namespace tidewire {

/// A credential and where it was found ("environment:NAME",
/// "credentials:<path>", "dotenv:<path>" or "dotenv:<path>:NAME").
/// Both are empty when nothing was found.
struct credentialLookup {
  std::string value;
  std::string source;
};

/// The X bearer token variable names, in lookup order.
const std::vector<std::string>& xBearerTokenNames();

/// Parses environment-file text into key/value pairs in file order: lines
/// trimmed; blank, "#" and "="-less lines and empty keys skipped; values
/// trimmed and stripped of surrounding quote characters. A value wrapped in
/// double quotes also has the writer's escapes (\\, \" and \n) undone, so
/// what writeTidewireEnv stores reads back unchanged.
std::vector<std::pair<std::string, std::string>> parseDotenv(std::string_view text);

/// The first non-empty value of key (case-sensitive) in the file; "" when
/// absent or when the file cannot be read.
std::string readDotenvKey(const std::string& path, const std::string& key);

/// The environment files the credential lookups search, in order: the
/// working directory's ".env" and each parent's up to the root, then the
/// tidewire home's. Empty when TIDEWIRE_IGNORE_DOTENV is exactly "1".
std::vector<std::string> candidateEnvPaths();

/// All settings of the install root's, the working directory's and the
/// tidewire home's ".env", merged in that order (later wins, even when
/// empty). Empty when TIDEWIRE_IGNORE_DOTENV is exactly "1".
std::map<std::string, std::string> envFileValues();

/// The news-search API key: environment, credentials file, then .env files.
credentialLookup loadAPIKey();
/// The news-search key saved where a process started with a bare
/// environment still finds it: the credentials file, then the tidewire
/// home's ".env" (read even under TIDEWIRE_IGNORE_DOTENV, which such a
/// process would not have).
credentialLookup loadSavedAPIKey();
/// The X bearer token: environment (four names), then .env files.
credentialLookup loadXBearerToken();

/// Replaces credentials.json with the given API key (mode 0600, home 0700).
/// The key is written to an unnamed file that gets a name only as it is
/// published (where the file system has unnamed files); temporary files a
/// killed writer left beside it are removed first. Returns the file's path.
Result<std::string> writeCredentials(const std::string& apiKey);

/// Removes the temporary files that killed writers of credentials.json and
/// of the tidewire home's ".env" left behind (they may hold a secret).
void removeAbandonedCredentialWrites();

/// Merges the non-blank entries into the tidewire home's ".env" and rewrites
/// it (header line, keys in byte order, values double-quoted and escaped;
/// mode 0600, home 0700). Returns the file's path.
Result<std::string> writeTidewireEnv(const std::map<std::string, std::string>& values);

}  // namespace tidewire
