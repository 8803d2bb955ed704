/*
 * Decodes install.json leniently: a missing or wrongly typed member reads as "" or false, and
 * normalisation then supplies the defaults. Only an unreadable file, invalid JSON or a non-object
 * document make readInstallState fail. The version lookup tries each source in turn and goes on to
 * the next only when the current one yields nothing after trimming.
 */
#include "install/install_state.hpp"

#include "base/json/json.hpp"
#include "base/sys/files.hpp"
#include "base/sys/paths.hpp"
#include "base/text/strings.hpp"
#include "install/release_settings.hpp"

namespace tidewire {
namespace {

// Numbers, null and missing members all yield "", never an error.
std::string textAt(const Value& object, std::string_view key) {
  const Value& v = object.get(key);
  return v.isString() ? std::string(v.str()) : "";
}

installState decodeInstallState(const Value& doc) {
  installState state;
  state.Version = textAt(doc, "version");
  state.Commit = textAt(doc, "commit");
  state.Channel = textAt(doc, "channel");
  state.Repo = textAt(doc, "repo");
  state.InstallURL = textAt(doc, "install_url");
  state.SkillsMode = textAt(doc, "skills_mode");
  // RuntimesPresent separates an empty "runtimes" list from an absent or non-array member; in both
  // cases Runtimes stays empty.
  if (doc.get("runtimes").isArray()) {
    state.RuntimesPresent = true;
    state.Runtimes = toStringSlice(doc.get("runtimes"));
  }
  state.RuntimesRaw = textAt(doc, "runtimes_raw");
  const Value& mcp = doc.get("install_mcp");
  // Only a JSON true enables MCP here; the string "true" or the number 1 read as false.
  state.InstallMCP = mcp.isBool() && mcp.boolean();
  state.InstalledAt = textAt(doc, "installed_at");
  return state;
}

}  // namespace

std::string installStatePath() {
  return joinPath(tidewireHome(), "install.json");
}

installState normalizeInstallState(installState state) {
  // Emptiness is judged before defaults are filled, from version, commit and installed_at only. A
  // state lacking all three, such as the one readInstallStateOrDefault builds for a missing file,
  // gets InstallMCP true.
  bool empty = state.Version.empty() && state.Commit.empty() && state.InstalledAt.empty();
  if (state.Channel.empty()) state.Channel = "stable";
  if (state.Repo.empty()) state.Repo = kDefaultRepo;
  if (state.InstallURL.empty()) state.InstallURL = defaultInstallerURL();
  // Any other skills mode, "" included, becomes "managed".
  if (state.SkillsMode != "managed" && state.SkillsMode != "external") state.SkillsMode = "managed";
  // Example: runtimes ["codex","claude"] with no runtimes_raw gives "codex,claude".
  if (state.RuntimesRaw.empty() && !state.Runtimes.empty()) {
    state.RuntimesRaw = join(state.Runtimes, ",");
  }
  if (empty) state.InstallMCP = true;
  return state;
}

Result<installState> readInstallState() {
  auto text = readFile(installStatePath());
  if (!text) return fail(text.error());
  auto doc = parseJSON(*text);
  if (!doc) return fail(doc.error());
  if (!doc->isObject()) return fail("install state is not a JSON object");
  return normalizeInstallState(decodeInstallState(*doc));
}

installState readInstallStateOrDefault() {
  auto state = readInstallState();
  return state ? *state : normalizeInstallState({});
}

std::string readInstalledVersion() {
  // Reads from the default install root; any read failure gives "".
  auto text = readFile(joinPath(defaultInstallRoot(), "VERSION"));
  return text ? trim(*text) : "";
}

std::string skillsManifestVersion(const std::string& root) {
  auto text = readFile(joinPath(root, "skills-manifest.json"));
  if (!text) return "";
  auto doc = parseJSON(*text);
  if (!doc) return "";
  return textAt(*doc, "version");
}

std::string installedVersion() {
  // Errors from readInstallState are dropped here; a state whose version trims to "" falls through
  // to the VERSION file.
  if (auto state = readInstallState()) {
    if (std::string v = trim(state->Version); !v.empty()) return v;
  }
  if (std::string v = readInstalledVersion(); !v.empty()) return v;
  if (auto root = tidewireRoot()) {
    if (std::string v = trim(skillsManifestVersion(*root)); !v.empty()) return v;
  }
  return TIDEWIRE_VERSION;
}

}  // namespace tidewire
