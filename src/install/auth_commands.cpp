/*
 * Implements the credential subcommands. cmdAuth dispatches on its first word to the status, set,
 * set-corvantis, set-x, headers and logout handlers, while cmdLogin takes a key from a flag or an
 * interactive prompt. Every path that saves a Corvantis key goes through saveCorvantisAPIKey,
 * which applies checkCorvantisKey before writing. Bearer tokens go through saveXBearerToken with
 * no format check. authStatusRecord and environmentOnlyKeyWarning each call loadAPIKey themselves
 * rather than taking a lookup from the caller.
 */
#include "install/auth_commands.hpp"

#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string_view>

#include "base/auth/credentials.hpp"
#include "base/core/system.hpp"
#include "base/sys/files.hpp"
#include "base/sys/paths.hpp"
#include "base/term/flags.hpp"
#include "base/term/ui.hpp"
#include "base/text/strings.hpp"
#include "install/corvantis_service.hpp"
#include "install/runtimes.hpp"

namespace tidewire {
namespace {

// The prefix counts toward the minimum length, so a valid key has the 5-byte prefix plus at least
// 7 more bytes.
constexpr std::string_view kKeyPrefix = "crvs_";
constexpr size_t kMinimumKeyBytes = 12;

bool hasSpaceOrControl(std::string_view text) {
  for (unsigned char c : text) {
    // Treats space (0x20), every byte below it, and DEL as forbidden; bytes above 0x7f pass.
    if (c <= 0x20 || c == 0x7f) return true;
  }
  return false;
}

/// Parses a flag set that takes no reordering; positionals are ignored.
bool parseFlags(FlagSet& flags, const std::vector<std::string>& args) {
  return flags.parse(args) == FlagSet::Outcome::Ok;
}

// Returns the first argument that is non-empty after trimming, so an earlier flag wins over its
// alias; if all are blank, it returns "".
std::string firstNonEmptyTrimmed(std::initializer_list<std::string> texts) {
  for (const std::string& text : texts) {
    std::string trimmed = trim(text);
    if (!trimmed.empty()) return trimmed;
  }
  return "";
}

/// Reads one line that must hold exactly one word.
Result<std::string> readOneWord(std::istream& in) {
  std::string line;
  // End of input before any line fails with "EOF", so a closed input gives an error rather than an
  // empty key.
  if (!std::getline(in, line)) return fail("EOF");
  std::istringstream words(line);
  std::string word;
  std::string extra;
  // A blank or all-whitespace line fails, and so does a line with two words, so a pasted key
  // followed by another word is rejected rather than cut short.
  if (!(words >> word)) return fail("unexpected newline");
  if (words >> extra) return fail("expected newline");
  return word;
}

void writePrompt(std::ostream& err) {
  // The prompt goes to err, which keeps out for the success lines; the color codes are written
  // only when err supports color.
  if (uiColorEnabled(err)) {
    err << color::kGreen << "\x1b[1m"
        << "?" << color::kReset;
  } else {
    err << "?";
  }
  err << " Corvantis API key: ";
  err.flush();
}

Value sourceOrNull(const credentialLookup& found) {
  // Null when no value was found, so an unset credential reports a null source even if the lookup
  // filled one in.
  return found.value.empty() ? Value() : Value(found.source);
}

int authHeaders(std::ostream& out, std::ostream& err) {
  // With no key, prints the setup hints to err and exits 1.
  credentialLookup key = loadAPIKey();
  if (key.value.empty()) {
    err << "Corvantis API key not found. Get one: " << corvantisKeyPageURL() << "\n";
    err << "Then run: tidewire auth set-corvantis --key <crvs_...>\n";
    return 1;
  }
  // When TIDEWIRE_AUTH_DEBUG is non-empty, only the key's source, never its value, goes to err.
  if (!getEnv("TIDEWIRE_AUTH_DEBUG").empty()) {
    err << "Loaded Corvantis API key from " << key.source << "\n";
  }
  Value header = Value::emptyObject();
  // The only output that carries the key: a single compact JSON object holding the Authorization
  // header.
  header["Authorization"] = "Bearer " + key.value;
  writeJSONCompact(out, header);
  return 0;
}

int authLogout(std::ostream& out, std::ostream& err) {
  // Clears leftover credential writes before removing the file.
  removeAbandonedCredentialWrites();
  std::string path = credentialsPath();
  if (::unlink(path.c_str()) == 0) {
    out << "Removed saved Corvantis credentials at " << path << "\n";
    return 0;
  }
  // A missing file counts as already logged out and exits 0; any other unlink error fails with the
  // errno message.
  if (errno == ENOENT) {
    out << "No saved Corvantis credentials found.\n";
    return 0;
  }
  return failf(err, "{}", errnoError("remove", path).message);
}

int authStatus(std::ostream& out, std::ostream& err) {
  Value record = authStatusRecord();
  writeJSON(out, record);
  std::string warning = environmentOnlyKeyWarning(
      commandHint(tidewireCLIInvocation(), "auth set-corvantis --key <crvs_...>"));
  if (!warning.empty()) uiWarn(err, "{}", warning);
  // Exits 0 when either credential is configured and 1 when neither is; the warning goes to err so
  // out holds only the JSON.
  return record.get("configured").boolean() ? 0 : 1;
}

/// The labels of the installed runtimes that start MCP servers with a bare
/// environment.
std::vector<std::string> bareEnvironmentRuntimes() {
  std::vector<std::string> labels;
  for (const runtimeTarget& target : runtimeTargets()) {
    // Only these two runtime keys are considered, and only when their CLI is installed.
    if ((target.Key == "codex" || target.Key == "openclaw") && runtimeCLIInstalled(target)) {
      labels.push_back(target.Label);
    }
  }
  return labels;
}

}  // namespace

Status checkCorvantisKey(const std::string& key) {
  // The checks run in order, so a key lacking the prefix reports only that, even if it is also
  // short.
  if (!startsWith(key, kKeyPrefix)) return fail("Corvantis API keys should start with 'crvs_'");
  if (key.size() < kMinimumKeyBytes) return fail("Corvantis API key is too short");
  if (hasSpaceOrControl(key)) {
    return fail("Corvantis API key must not contain white space or control characters");
  }
  return {};
}

int saveCorvantisAPIKey(const std::string& key, std::ostream& out, std::ostream& err) {
  // An invalid key stops before anything is written, and the message is prefixed with "invalid
  // key: ".
  if (auto valid = checkCorvantisKey(key); !valid) {
    return failf(err, "invalid key: {}", valid.error().message);
  }
  auto path = writeCredentials(key);
  if (!path) return failf(err, "{}", path.error().message);
  uiSuccess(out, "saved Corvantis credentials to {}", *path);
  uiNote(out, "used for: live news search, media database, find journalists");
  uiNote(out,
         "MCP-compatible runtimes can now use tidewire mcp-bridge without CORVANTIS_API_KEY "
         "exports.");
  return 0;
}

int saveXBearerToken(const std::string& token, std::ostream& out, std::ostream& err) {
  // The token is written without any format check.
  auto path = writeTidewireEnv({{"X_BEARER_TOKEN", token}});
  if (!path) return failf(err, "{}", path.error().message);
  uiSuccess(out, "saved X API bearer token to {}", *path);
  uiNote(out, "used for: X News, X trends, and X post search");
  return 0;
}

Value authStatusRecord() {
  credentialLookup key = loadAPIKey();
  credentialLookup token = loadXBearerToken();
  Value record = Value::emptyObject();
  // True when either credential is present, so it alone does not say which one.
  record["configured"] = !key.value.empty() || !token.value.empty();
  record["corvantis_configured"] = !key.value.empty();
  record["corvantis_source"] = sourceOrNull(key);
  record["x_api_configured"] = !token.value.empty();
  record["x_bearer_token_source"] = sourceOrNull(token);
  record["corvantis_get_key_url"] = corvantisKeyPageURL();
  record["corvantis_set_command"] = "tidewire auth set-corvantis --key <crvs_...>";
  record["x_bearer_token_command"] = "tidewire auth set-x --bearer-token <token>";
  return record;
}

std::string environmentOnlyKeyWarning(const std::string& saveCommand) {
  credentialLookup key = loadAPIKey();
  // Warns only when the key came from the environment, at least one bare-environment runtime is
  // installed, and no saved key exists; every other case returns "".
  if (!startsWith(key.source, "environment:")) return "";
  std::vector<std::string> runtimes = bareEnvironmentRuntimes();
  if (runtimes.empty() || !loadSavedAPIKey().value.empty()) return "";
  // The verb agrees with the runtime count: one label gets "starts", and two labels joined by "
  // and " get "start".
  return fmt::format(
      "the Corvantis API key is only in this shell's environment; {} {} MCP servers without it, "
      "so the corvantis bridge will not find it there. Save it with: {}",
      join(runtimes, " and "), runtimes.size() == 1 ? "starts" : "start", saveCommand);
}

int cmdLogin(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
             std::ostream& err) {
  FlagSet flags("login", err);
  std::string keyFlag;
  flags.stringFlag("key", &keyFlag, "", "Corvantis API key");
  if (!parseFlags(flags, args)) return 2;
  // A key given by flag skips the prompt; a blank or whitespace-only flag value counts as absent
  // and brings up the prompt.
  std::string key = trim(keyFlag);
  if (key.empty()) {
    writePrompt(err);
    auto typed = readOneWord(in);
    if (!typed) return failf(err, "{}", typed.error().message);
    key = trim(*typed);
  }
  return saveCorvantisAPIKey(key, out, err);
}

int cmdAuthSetCorvantis(const std::vector<std::string>& args, std::ostream& out,
                        std::ostream& err) {
  FlagSet flags("auth set-corvantis", err);
  std::string key;
  flags.stringFlag("key", &key, "", "Corvantis API key");
  if (!parseFlags(flags, args)) return 2;
  key = trim(key);
  // Unlike login, set-corvantis never prompts, so a blank key is a usage error.
  if (key.empty()) return failf(err, "usage: tidewire auth set-corvantis --key <crvs_...>");
  return saveCorvantisAPIKey(key, out, err);
}

int cmdAuthSetX(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  FlagSet flags("auth set-x", err);
  std::string bearer;
  std::string alias;
  flags.stringFlag("bearer-token", &bearer, "", "X API bearer token");
  flags.stringFlag("token", &alias, "", "Alias for --bearer-token");
  if (!parseFlags(flags, args)) return 2;
  // --bearer-token wins over --token when both are given.
  std::string token = firstNonEmptyTrimmed({bearer, alias});
  if (token.empty()) return failf(err, "usage: tidewire auth set-x --bearer-token <token>");
  return saveXBearerToken(token, out, err);
}

int cmdAuthSet(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  FlagSet flags("auth set", err);
  std::string key;
  std::string bearer;
  std::string alias;
  flags.stringFlag("corvantis-key", &key, "", "Corvantis API key");
  flags.stringFlag("x-bearer-token", &bearer, "", "X API bearer token");
  flags.stringFlag("x-token", &alias, "", "Alias for --x-bearer-token");
  if (!parseFlags(flags, args)) return 2;
  key = trim(key);
  std::string token = firstNonEmptyTrimmed({bearer, alias});
  // The key is saved first. If that save fails, the token is not saved at all; if it succeeds, a
  // later token failure still returns nonzero with the key already written.
  if (!key.empty()) {
    if (int status = saveCorvantisAPIKey(key, out, err); status != 0) return status;
  }
  // Reached only when the key was empty or saved; a usage error when neither credential was given.
  if (key.empty() && token.empty()) {
    return failf(err, "usage: tidewire auth set [--corvantis-key KEY] [--x-bearer-token TOKEN]");
  }
  if (!token.empty()) return saveXBearerToken(token, out, err);
  return 0;
}

int cmdAuth(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
            HelpPrinter printHelp) {
  // With no subcommand, the help goes to err and the command fails; an explicit help word sends it
  // to out and succeeds.
  if (args.empty()) {
    printHelp(err);
    return failf(err, "usage: tidewire auth status|set|set-corvantis|set-x|headers|logout");
  }
  const std::string& word = args[0];
  std::vector<std::string> rest(args.begin() + 1, args.end());
  if (isHelpWord(word)) {
    printHelp(out);
    return 0;
  }
  if (word == "status") return authStatus(out, err);
  if (word == "set") return cmdAuthSet(rest, out, err);
  if (word == "set-corvantis") return cmdAuthSetCorvantis(rest, out, err);
  if (word == "set-x") return cmdAuthSetX(rest, out, err);
  if (word == "headers") return authHeaders(out, err);
  if (word == "logout") return authLogout(out, err);
  // Any other word fails, with the word echoed.
  return failf(err, "unknown auth command: {}", word);
}

}  // namespace tidewire
