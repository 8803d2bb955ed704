/*
 * Gathers install, credential, source, store and runtime status and renders it either as a JSON
 * document or as a terminal report. gatherFindings does most of the probing, including a schema
 * query against a server store. Some helpers look at the system again: doctorWarnings through
 * environmentOnlyKeyWarning, installObject through its file and version checks, and the runtime
 * listings. doctorWarnings and doctorActions serve both renderings, so the JSON warnings and
 * actions match the printed ones. cmdDoctor exits 0 whatever the findings show; only a flag error
 * changes the status.
 */
#include "install/doctor.hpp"

#include <optional>

#include "base/auth/credentials.hpp"
#include "base/sys/paths.hpp"
#include "base/sys/process.hpp"
#include "base/term/flags.hpp"
#include "base/term/ui.hpp"
#include "detector/detector_plan.hpp"
#include "detector/postgres_store.hpp"
#include "install/auth_commands.hpp"
#include "install/corvantis_service.hpp"
#include "install/install_state.hpp"
#include "install/runtimes.hpp"
#include "install/update.hpp"

namespace tidewire {
namespace {

constexpr std::string_view kXDocsBase = "https://docs.x.com";
// Fixes the set and order of reported sources; availableSources filters this list, and both
// renderings iterate over it.
const std::vector<std::string> kDoctorSources = {"news_search", "x_news", "x",
                                                 "x_trends",    "reddit", "hackernews"};

/// Everything the doctor looks at, gathered once.
struct doctorFindings {
  // root is set when the root resolves, and rootError when it fails; rootOK looks only at
  // rootError.
  std::string root;
  std::string rootError;
  installState state;
  credentialLookup corvantis;
  bool xConfigured = false;
  std::vector<std::string> sources;
  commandInvocation invocation;
  bool npm = false;
  std::string setCorvantisCommand;  // the hints, as this program is called from here
  std::string setXCommand;
  // A store on a server (TIDEWIRE_STORE names one): where, and whether it
  // answers. A store file is not opened, since opening creates it.
  std::optional<StoreLocation> serverStore;
  // Empty both when the server answered and when no server store is configured; serverStore tells
  // the two apart.
  std::string storeError;
};

doctorFindings gatherFindings() {
  doctorFindings f;
  if (auto root = tidewireRoot()) {
    f.root = *root;
  } else {
    f.rootError = root.error().message;
  }
  f.state = readInstallStateOrDefault();
  f.corvantis = loadAPIKey();
  RunConfig config = configFromEnv();
  f.xConfigured = !xBearerToken(config).empty();
  f.sources = availableSources(config, kDoctorSources);
  f.invocation = tidewireCLIInvocation();
  f.npm = npmDistribution();
  f.setCorvantisCommand = commandHint(f.invocation, "auth set-corvantis --key <crvs_...>");
  f.setXCommand = commandHint(f.invocation, "auth set-x --bearer-token <token>");
  // An empty argument resolves the default location. Only a Postgres location is probed; any other
  // location leaves serverStore empty.
  StoreLocation store = storeLocation("");
  if (store.kind == StoreLocation::Kind::Postgres) {
    // A failed schema query records the error but still keeps the location, so the report shows a
    // store that does not answer.
    if (auto answered = postgresSchemaVersion(store); !answered) {
      f.storeError = answered.error().message;
    }
    f.serverStore = std::move(store);
  }
  return f;
}

bool rootOK(const doctorFindings& f) {
  return f.rootError.empty();
}

bool corvantisOK(const doctorFindings& f) {
  return !f.corvantis.value.empty();
}

std::vector<std::string> doctorWarnings(const doctorFindings& f) {
  std::vector<std::string> warnings;
  // Warnings come in a fixed order: root, store, Corvantis key, bearer token, then the
  // environment-only key.
  if (!rootOK(f)) warnings.push_back(f.rootError);
  if (!f.storeError.empty()) warnings.push_back("the store does not answer: " + f.storeError);
  if (!corvantisOK(f)) {
    warnings.push_back(
        "Corvantis API key is not configured; live news search, media database, and journalist "
        "discovery will be unavailable. Get one at " +
        corvantisKeyPageURL() + ", then run: " + f.setCorvantisCommand + ".");
  }
  if (!f.xConfigured) {
    warnings.push_back(
        "X bearer token is not configured; x_news, x_trends, and X post search will be "
        "unavailable. Run: " +
        f.setXCommand + ". This writes X_BEARER_TOKEN to ~/.tidewire/.env.");
  }
  // Reuses the auth warning with the hint built for this invocation.
  if (std::string line = environmentOnlyKeyWarning(f.setCorvantisCommand); !line.empty()) {
    warnings.push_back(line);
  }
  return warnings;
}

// Builds a flat JSON object of string fields in the given order.
Value action(std::initializer_list<std::pair<const char*, std::string>> fields) {
  Value object = Value::emptyObject();
  for (const auto& [key, value] : fields) object[key] = value;
  return object;
}

Value doctorActions(const doctorFindings& f) {
  Value actions = Value::emptyArray();
  // Reinstall is offered only when the root failed to resolve, and each credential action only
  // when that credential is missing.
  if (!rootOK(f)) {
    actions.push_back(
        action({{"id", "reinstall"},
                {"label", "Reinstall Tidewire"},
                {"command", f.npm ? "npm i -g tidewire" : verifiedInstallerCommand()}}));
  }
  if (!corvantisOK(f)) {
    actions.push_back(action({{"id", "configure_corvantis"},
                              {"label", "Configure Corvantis API (Optional)"},
                              {"used_for", "live news search, media database, find journalists"},
                              {"get_key_url", corvantisKeyPageURL()},
                              {"command", f.setCorvantisCommand}}));
  }
  if (!f.xConfigured) {
    actions.push_back(action({{"id", "configure_x"},
                              {"label", "Configure X API (Optional)"},
                              {"used_for", "X News, X trends, and X post search"},
                              {"get_key_url", xBearerTokenDocsURL()},
                              {"command", f.setXCommand},
                              {"writes", "~/.tidewire/.env:X_BEARER_TOKEN"}}));
  }
  return actions;
}

Value installObject(const doctorFindings& f) {
  Value install = Value::emptyObject();
  install["distribution"] = f.npm ? "npm" : "managed";
  install["cli_command"] = Value(f.invocation.argv());
  // Taken as installed for npm; otherwise it checks for the binary under the home's bin directory.
  install["cli_installed"] =
      f.npm || isRegularFile(joinPath(joinPath(tidewireHome(), "bin"), "tidewire"));
  install["cli_version"] = TIDEWIRE_VERSION;
  install["bundle_version"] = installedVersion();
  install["skills_mode"] = f.state.SkillsMode;
  install["repo"] = f.state.Repo;
  // Null when RuntimesPresent is false, as distinct from an empty list; runtimes_raw is reported
  // either way.
  install["runtimes"] = f.state.RuntimesPresent ? Value(f.state.Runtimes) : Value();
  install["runtimes_raw"] = f.state.RuntimesRaw;
  install["install_mcp"] = f.state.InstallMCP;
  return install;
}

bool sourceAvailable(const doctorFindings& f, const std::string& name) {
  return std::find(f.sources.begin(), f.sources.end(), name) != f.sources.end();
}

Value doctorDocument(const doctorFindings& f) {
  Value doc = Value::emptyObject();
  doc["version"] = TIDEWIRE_VERSION;
  doc["tidewire_home"] = tidewireHome();
  doc["tidewire_root"] = f.root;
  doc["root_ok"] = rootOK(f);
  doc["install"] = installObject(f);
  Value auth = Value::emptyObject();
  auth["corvantis_configured"] = corvantisOK(f);
  // A null source means the lookup recorded none.
  auth["source"] = f.corvantis.source.empty() ? Value() : Value(f.corvantis.source);
  auth["x_api_configured"] = f.xConfigured;
  doc["auth"] = auth;
  Value dependencies = Value::emptyObject();
  dependencies["npx"] = commandAvailable("npx");
  doc["dependencies"] = dependencies;
  Value sources = Value::emptyObject();
  for (const std::string& name : kDoctorSources) sources[name] = sourceAvailable(f, name);
  doc["sources"] = sources;
  Value warnings = Value::emptyArray();
  for (const std::string& warning : doctorWarnings(f)) warnings.push_back(warning);
  doc["warnings"] = warnings;
  doc["actions"] = doctorActions(f);
  doc["runtimes"] = runtimeStatus();
  // The store section appears only for a server store.
  if (f.serverStore) {
    Value store = Value::emptyObject();
    store["location"] = f.serverStore->display;
    store["answers"] = f.storeError.empty();
    doc["store"] = store;
  }
  return doc;
}

const char* okOrMissing(bool ok) {
  return ok ? "ok" : "missing";
}

void printNextActions(std::ostream& out, const Value& actions) {
  out << '\n';
  uiSection(out, "next actions");
  // Every action prints its label and command; the used-for and key-page lines appear only when
  // those fields are strings, so reinstall prints one line.
  for (const Value& entry : actions.array()) {
    uiKV(out, stringValue(entry.get("label")), stringValue(entry.get("command")));
    if (entry.get("used_for").isString()) uiKV(out, "used for", entry.get("used_for").str());
    if (entry.get("get_key_url").isString()) uiKV(out, "get key", entry.get("get_key_url").str());
  }
}

void printDoctor(std::ostream& out, const doctorFindings& f) {
  uiProduct(out, "doctor", "system health check");
  out << '\n';
  uiSection(out, "paths");
  uiKV(out, "distribution", f.npm ? "npm" : "managed");
  uiKV(out, "home", tidewireHome());
  uiKV(out, "install root", rootOK(f) ? f.root : "missing: " + f.rootError);
  out << '\n';
  uiSection(out, "auth");
  // Shows the key's source beside "ok" when one was recorded.
  std::string corvantis = !corvantisOK(f)              ? "missing"
                          : f.corvantis.source.empty() ? "ok"
                                                       : "ok  " + f.corvantis.source;
  uiKV(out, "Corvantis", corvantis);
  uiKV(out, "X API", okOrMissing(f.xConfigured));
  out << '\n';
  uiSection(out, "sources");
  for (const std::string& name : kDoctorSources)
    uiKV(out, name, okOrMissing(sourceAvailable(f, name)));
  out << '\n';
  if (f.serverStore) {
    uiSection(out, "store");
    uiKV(out, f.serverStore->display, f.storeError.empty() ? "answers" : "does not answer");
    out << '\n';
  }
  uiSection(out, "runtimes");
  for (const runtimeTarget& target : runtimeTargets()) {
    uiKV(out, target.Label,
         std::string(okOrMissing(runtimeCLIInstalled(target))) + "  " + targetDir(target));
  }
  out << '\n';
  std::vector<std::string> warnings = doctorWarnings(f);
  // With no warnings, prints the success line and skips the actions; each action's condition also
  // adds a warning, so no action is lost here.
  if (warnings.empty()) {
    uiSuccess(out, "doctor found no actionable problems.");
    return;
  }
  uiSection(out, "warnings");
  for (const std::string& warning : warnings) uiWarn(out, "{}", warning);
  Value actions = doctorActions(f);
  if (!actions.array().empty()) printNextActions(out, actions);
}

}  // namespace

std::string xBearerTokenDocsURL() {
  return std::string(kXDocsBase) + "/fundamentals/authentication/oauth-2-0/bearer-tokens";
}

// True when the name resolves on the search path.
bool commandAvailable(const std::string& name) {
  return lookPath(name).has_value();
}

Value runtimeStatus() {
  Value status = Value::emptyObject();
  for (const runtimeTarget& target : runtimeTargets()) {
    Value entry = Value::emptyObject();
    entry["detected"] = runtimeCLIInstalled(target);
    entry["skills_dir"] = targetDir(target);
    status[target.Key] = entry;
  }
  return status;
}

// Reads the environment afresh on each call rather than using the doctor's findings.
bool xAPIConfigured() {
  return !xBearerToken(configFromEnv()).empty();
}

int cmdDoctor(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  FlagSet flags("doctor", err);
  bool json = false;
  flags.boolFlag("json", &json, false, "Emit doctor status as JSON");
  // Only --json is accepted; a flag error exits 2 before any probing.
  if (flags.parse(args) != FlagSet::Outcome::Ok) return 2;
  doctorFindings findings = gatherFindings();
  if (json) {
    writeJSON(out, doctorDocument(findings));
  } else {
    printDoctor(out, findings);
  }
  // Always 0 once output is written, even with warnings.
  return 0;
}

}  // namespace tidewire
