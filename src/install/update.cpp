/*
 * Decides before each command whether a managed installation should update itself, and carries the
 * update out. maybeAutoUpdate first applies shouldAutoUpdate's checks: the environment switches,
 * the npm distribution, the marker variable, the command word, and whether the running executable
 * resolves to the home's bin/tidewire. It then compares the manifest's version with the installed
 * one. On a difference, runHostedInstaller downloads and verifies the installer, writes it to a
 * temporary file and runs it with sh under installerEnv. runInstalledBinary then repeats the
 * original arguments. Both child runs set the marker to "1", so neither child starts another
 * update.
 */
#include "install/update.hpp"

#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "base/core/system.hpp"
#include "base/json/json.hpp"
#include "base/sys/files.hpp"
#include "base/sys/paths.hpp"
#include "base/sys/process.hpp"
#include "base/sys/shell.hpp"
#include "base/term/terminal.hpp"
#include "base/term/ui.hpp"
#include "base/text/strings.hpp"
#include "install/install_state.hpp"
#include "install/release_settings.hpp"
#include "install/release_signature.hpp"
#include "install/runtimes.hpp"
#include "sources/http.hpp"

namespace tidewire {
namespace {

// Set to "1" in every child started here; shouldAutoUpdate returns false while it is "1".
constexpr std::string_view kMarker = "TIDEWIRE_AUTO_UPDATE_RUNNING";
constexpr std::string_view kSignatureSuffix = ".minisig";

/// Command words that never trigger an update.
constexpr std::array<std::string_view, 11> kNoUpdateCommands = {
    "-h",      "help",    "--help", "version",    "--version", "update",
    "install", "auth",    "mcp-bridge", "completion", "manpage"};

// Trimmed and lowercased, so " OFF " disables updates. Any other value, or none, falls through to
// TIDEWIRE_NO_AUTO_UPDATE, which counts only when exactly "1".
bool autoUpdateDisabled() {
  std::string setting = toLower(trim(getEnv("TIDEWIRE_AUTO_UPDATE")));
  if (setting == "0" || setting == "no" || setting == "off" || setting == "false") return true;
  return getEnv("TIDEWIRE_NO_AUTO_UPDATE") == "1";
}

std::string installedBinaryPath() {
  return joinPath(joinPath(tidewireHome(), "bin"), "tidewire");
}

/// The path with symbolic links resolved, or unchanged when that fails.
std::string resolved(const std::string& path) {
  // The error_code overload reports a missing path through ec instead of throwing.
  std::error_code ec;
  std::filesystem::path canonical = std::filesystem::canonical(path, ec);
  return ec ? path : canonical.string();
}

std::string runningExecutable() {
  std::error_code ec;
  // Empty where /proc is absent or unreadable; runningInstalledProgram then returns false and no
  // update runs.
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : self.string();
}

bool runningInstalledProgram() {
  std::string self = runningExecutable();
  // Both sides are canonicalized, so a symlinked home still matches the real binary.
  return !self.empty() && resolved(self) == resolved(installedBinaryPath());
}

/// Replaces every entry of name and appends name=value.
void setEntry(std::vector<std::string>& entries, std::string_view name, const std::string& value) {
  // Keeping "=" in the prefix stops "TIDEWIRE_REPO=" from also removing "TIDEWIRE_REPO_X=…".
  // Exactly one entry for the name remains.
  std::string prefix = std::string(name) + "=";
  std::erase_if(entries, [&](const std::string& entry) { return startsWith(entry, prefix); });
  entries.push_back(prefix + value);
}

/// A temporary file removed when it goes out of scope.
class TempFile {
 public:
  TempFile() {
    std::string dir = getEnv("TMPDIR");
    std::string pattern = (dir.empty() ? std::string("/tmp") : dir) + "/tidewire-install-XXXXXX";
    // mkstemp replaces the six X's and creates the file in the same step. On failure path_ stays
    // empty, which both the caller and the destructor check.
    int fd = ::mkstemp(pattern.data());
    if (fd >= 0) {
      ::close(fd);
      path_ = pattern;
    }
  }
  ~TempFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  // Copying is deleted so two objects never unlink the same path.
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

/// The downloader's argument vector for a URL, writing the body to standard
/// output. curl is told not to follow a redirect from https to anything else.
Result<std::vector<std::string>> downloadCommand(const std::string& url) {
  if (auto curl = lookPath("curl")) {
    if (startsWith(url, "https:")) {
      return std::vector<std::string>{*curl, "-fsSL", "--proto-redir", "=https", url};
    }
    return std::vector<std::string>{*curl, "-fsSL", url};
  }
  if (auto wget = lookPath("wget")) return std::vector<std::string>{*wget, "-qO-", url};
  return fail("curl or wget is required");
}

Result<std::string> download(const std::string& url) {
  auto argv = downloadCommand(url);
  if (!argv) return fail(argv.error());
  // The whole body is captured in memory. With -f, curl turns an HTTP error status into a nonzero
  // exit, which is reported with the URL.
  auto outcome = runCaptured(*argv, environment());
  if (!outcome) return fail(outcome.error());
  if (outcome->exitStatus != 0) {
    return fail("download {} failed (exit status {})", url, outcome->exitStatus);
  }
  return std::move(outcome->output);
}

/// The installer script, downloaded over https (or http on this machine)
/// and verified against the release key. Over plain http to another host, an
/// attacker on the path could hand over an older signed installer.
Result<std::string> verifiedInstaller() {
  std::string url = installerURL();
  // Checked before any request, so a rejected URL downloads nothing.
  if (!httpsOrLoopback(url)) {
    return fail("installer URL must use https (or http to a loopback address): {}",
                terminalSafe(url));
  }
  auto script = download(url);
  if (!script) return fail(script.error());
  auto signature = download(url + std::string(kSignatureSuffix));
  if (!signature) return fail("installer signature: {}", signature.error().message);
  std::string key = releasePublicKey();
  if (key.empty()) return fail("no release public key is configured");
  // The returned text is exactly the verified bytes, and only those are written to disk and run.
  auto verified = verifyMinisignWithKeyText(*script, *signature, key);
  if (!verified) return fail("installer verification failed: {}", verified.error().message);
  return script;
}

void printNPMUpdate(std::ostream& out) {
  uiProduct(out, "update", "npm-managed install");
  out << '\n';
  uiSection(out, "update");
  uiCommand(out, "npm i -g tidewire@latest", "update a global install");
  uiCommand(out, "npx -y tidewire@latest", "run the latest one-shot package", "<command>");
  uiNote(out,
         "npm packages bundle the platform binary and skills; no GitHub Release download is "
         "required.");
}

}  // namespace

bool shouldAutoUpdate(const std::vector<std::string>& args) {
  if (autoUpdateDisabled() || npmDistribution()) return false;
  if (getEnv(std::string(kMarker)) == "1") return false;
  // With no arguments the word is "help", so a bare invocation never updates; only the first
  // argument is matched.
  std::string word = args.empty() ? "help" : args[0];
  for (std::string_view skip : kNoUpdateCommands) {
    if (word == skip) return false;
  }
  return runningInstalledProgram();
}

std::string releaseBaseForUpdate() {
  // Trailing slashes are dropped so appending "/manifest.json" yields no double slash.
  std::string base = trim(getEnv("TIDEWIRE_RELEASE_BASE"));
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (!base.empty()) return base;
  // The precedence is TIDEWIRE_REPO, then the install state's Repo, then kDefaultRepo. For
  // example, "o/r" gives host + "/o/r/releases/latest/download".
  std::string repo = trim(getEnv("TIDEWIRE_REPO"));
  if (repo.empty()) repo = trim(readInstallStateOrDefault().Repo);
  if (repo.empty()) repo = kDefaultRepo;
  return std::string(codeHostAddress()) + "/" + repo + "/releases/latest/download";
}

std::string latestReleaseVersion() {
  std::string url = releaseBaseForUpdate() + "/manifest.json";
  // Over plain http to another host an attacker on the path could announce
  // an older release (any different version counts as an update).
  if (!httpsOrLoopback(url)) return "";
  // The five-second limit bounds the delay added before a command; a failed request yields "",
  // which maybeAutoUpdate treats as no update.
  auto manifest = httpJSON("GET", url, {}, std::nullopt, std::chrono::seconds(5));
  if (!manifest) return "";
  return trim(stringValue(manifest->get("version")));
}

std::string installerURL() {
  std::string url = getEnv("TIDEWIRE_INSTALL_URL");
  return url.empty() ? readInstallStateOrDefault().InstallURL : url;
}

std::string releasePublicKey() {
  std::string key = trim(getEnv("TIDEWIRE_RELEASE_PUBKEY"));
  // An empty value falls back to the built-in key, which may itself be empty; verifiedInstaller
  // refuses that, and verifiedInstallerCommand asks for one.
  return key.empty() ? std::string(builtInReleasePublicKey()) : key;
}

std::vector<std::string> installerEnv() {
  installState state = readInstallStateOrDefault();
  std::vector<std::string> entries = environmentEntries();
  setEntry(entries, kMarker, "1");
  if (!state.Repo.empty()) setEntry(entries, "TIDEWIRE_REPO", state.Repo);
  if (!state.RuntimesRaw.empty()) setEntry(entries, "TIDEWIRE_RUNTIMES", state.RuntimesRaw);
  // Always set: the "external" skills mode turns skill installation off, and any other mode turns
  // it on. MCP is set only when it is disabled.
  setEntry(entries, "TIDEWIRE_INSTALL_SKILLS", state.SkillsMode == "external" ? "0" : "1");
  if (!state.InstallMCP) setEntry(entries, "TIDEWIRE_INSTALL_MCP", "0");
  return entries;
}

Status runHostedInstaller(std::ostream& out, std::ostream& err) {
  auto script = verifiedInstaller();
  if (!script) return fail(script.error());
  // Created only after verification. Its destructor removes the script once sh returns, on every
  // path.
  TempFile file;
  if (file.path().empty()) return fail("cannot create a temporary file for the installer");
  if (auto written = writeFileAtomic(file.path(), *script, 0600); !written) {
    return fail(written.error());
  }
  auto shell = lookPath("sh");
  if (!shell) return fail("sh is required to run the installer");
  // sh takes the file as an argument, so the script needs no execute bit.
  auto outcome = runAttached({*shell, file.path()}, installerEnv(), out, err);
  if (!outcome) return fail(outcome.error());
  if (outcome->exitStatus != 0) return fail("installer exited with status {}", outcome->exitStatus);
  return {};
}

int runInstalledBinary(const std::vector<std::string>& args, std::ostream& err) {
  std::vector<std::string> argv{installedBinaryPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env = environmentEntries();
  setEntry(env, kMarker, "1");
  auto outcome = runAttached(argv, env, std::cout, std::cerr);
  if (!outcome) {
    uiError(err, "could not run updated binary: {}", outcome.error().message);
    return 1;
  }
  // A child killed by a signal has no exit status, so 255 stands in for it.
  return outcome->signaled ? 255 : outcome->exitStatus;
}

autoUpdateOutcome maybeAutoUpdate(const std::vector<std::string>& args, std::ostream& err) {
  if (!shouldAutoUpdate(args)) return {};
  std::string latest = latestReleaseVersion();
  if (latest.empty()) return {};
  std::string installed = installedVersion();
  // Any difference, not only a newer version, triggers an install.
  if (latest == installed) return {};
  // The version comes from the release host: one line, however it is made.
  uiInfo(err, "auto-updating from {} to {}", terminalSafe(installed), terminalSafe(latest));
  // Installer output goes to err, keeping the command's standard output clean.
  if (auto updated = runHostedInstaller(err, err); !updated) {
    uiWarn(err, "auto-update failed: {}", updated.error().message);
    return {};
  }
  // handled is true, so the caller exits with the child's status instead of running the command
  // again.
  return {runInstalledBinary(args, err), true};
}

std::string verifiedInstallerCommand() {
  std::string url = installerURL();
  if (releasePublicKey().empty()) {
    // No key to verify with: the command asks for one instead of running an
    // unverified installer or a check that cannot pass.
    return fmt::format(
        ": \"${{TIDEWIRE_RELEASE_PUBKEY:?this build has no release key: set "
        "TIDEWIRE_RELEASE_PUBKEY to the release public key}}\" && tmp=\"$(mktemp -d)\" && curl "
        "-fsSL {} -o \"$tmp/install.sh\" && curl -fsSL {} -o \"$tmp/install.sh.minisig\" && "
        "minisign -Vq -m \"$tmp/install.sh\" -P \"$TIDEWIRE_RELEASE_PUBKEY\" && sh "
        "\"$tmp/install.sh\"",
        shellQuote(url), shellQuote(url + std::string(kSignatureSuffix)));
  }
  // Each URL and the key are shell-quoted into single words. The && chain stops at the first
  // failure, so sh runs only after minisign accepts the script.
  return fmt::format(
      "tmp=\"$(mktemp -d)\" && curl -fsSL {} -o \"$tmp/install.sh\" && curl -fsSL {} -o "
      "\"$tmp/install.sh.minisig\" && minisign -Vq -m \"$tmp/install.sh\" -P {} && sh "
      "\"$tmp/install.sh\"",
      shellQuote(url), shellQuote(url + std::string(kSignatureSuffix)),
      shellQuote(releasePublicKey()));
}

int cmdUpdate(const std::vector<std::string>&, std::ostream& out, std::ostream& err) {
  // npm installs only get instructions and succeed, without running the hosted installer.
  if (npmDistribution()) {
    printNPMUpdate(out);
    return 0;
  }
  if (auto updated = runHostedInstaller(out, err); !updated) {
    return failf(err, "{}", updated.error().message);
  }
  return 0;
}

}  // namespace tidewire
