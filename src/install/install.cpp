/*
 * The "install" command: flags take their defaults from TIDEWIRE_* environment variables, the
 * bundle's skills are copied into each selected runtime, and then the MCP bridge is registered
 * unless --mcp is off. A flag parse failure returns 2 before anything is touched. A skill failure
 * ends the command before any MCP work. An MCP failure only warns unless --strict-mcp is given,
 * and then the command still returns 0.
 */
#include "install/install.hpp"

#include <algorithm>

#include "base/core/system.hpp"
#include "base/sys/paths.hpp"
#include "base/term/flags.hpp"
#include "base/term/ui.hpp"
#include "install/install_state.hpp"
#include "install/mcp.hpp"
#include "install/skills.hpp"

namespace tidewire {
namespace {

// An empty variable counts as unset, so TIDEWIRE_REPO="" still yields the fallback.
std::string envOr(const std::string& name, const std::string& fallback) {
  std::string value = getEnv(name);
  return value.empty() ? fallback : value;
}

// The running program's tidewire root wins when tidewireRoot finds one; only otherwise do
// TIDEWIRE_INSTALL_DIR and then the default install root apply.
std::string defaultSource() {
  if (auto root = tidewireRoot()) return *root;
  return envOr("TIDEWIRE_INSTALL_DIR", defaultInstallRoot());
}

// Lets an empty target list be told apart: an explicit "none" anywhere in the normalised list
// means skip, while anything else means nothing was detected.
bool selectsNone(const std::string& selection) {
  std::vector<std::string> words = normalizeRuntimeList(selection);
  return std::find(words.begin(), words.end(), "none") != words.end();
}

}  // namespace

std::string installRepo() {
  return envOr("TIDEWIRE_REPO", std::string(kDefaultRepo));
}

std::string installRef() {
  return envOr("TIDEWIRE_REF", "main");
}

Status installRuntimeSkills(std::ostream& out, std::ostream& err, const installOptions& options,
                            const std::string& repo, const std::string& ref) {
  // Checked before any runtime is touched, so a wrong --source installs nothing anywhere.
  if (!dirExists(joinPath(options.Source, "skills"))) {
    return fail("missing skills directory in {}", options.Source);
  }
  std::vector<runtimeTarget> targets = selectedRuntimes(options.Runtimes);
  // With "none" the command installs nothing and succeeds; any other selection that yields no
  // targets falls back to the portable target with a warning.
  if (targets.empty()) {
    if (selectsNone(options.Runtimes)) return {};
    runtimeTarget portable = portableTarget();
    uiWarn(err, "no supported runtime detected; installing portable skills into {}",
           targetDir(portable));
    targets.push_back(portable);
  }
  // The same copy settings serve every target; repo and ref are the values handed in, normally
  // from installRepo and installRef.
  skillCopyOptions copy{options.Source, options.Force, repo, ref};
  for (const runtimeTarget& target : targets) {
    std::string dir = targetDir(target);
    // The first failing target returns at once, leaving earlier targets installed and later ones
    // untouched.
    if (auto installed = installSkillsTo(target.Label, dir, copy); !installed) return installed;
    uiSuccess(out, "installed skills for {} into {}", target.Label, dir);
  }
  return {};
}

int cmdInstall(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  FlagSet flags("install", err);
  installOptions options;
  flags.stringFlag("source", &options.Source, defaultSource(), "Tidewire source bundle");
  flags.stringFlag("runtimes", &options.Runtimes, envOr("TIDEWIRE_RUNTIMES", "auto"),
                   "Runtime selection: auto, all, none, codex,claude,openclaw,hermes");
  // TIDEWIRE_FORCE enables force only when exactly "1", while TIDEWIRE_INSTALL_MCP disables MCP
  // only when exactly "0"; any other value, unset included, keeps MCP registration on.
  flags.boolFlag("force", &options.Force, getEnv("TIDEWIRE_FORCE") == "1",
                 "Overwrite Tidewire-managed targets and existing user-owned skills");
  flags.boolFlag("mcp", &options.MCP, getEnv("TIDEWIRE_INSTALL_MCP") != "0",
                 "Configure supported MCP clients");
  flags.boolFlag("strict-mcp", &options.StrictMCP, false,
                 "Fail instead of warning on MCP setup errors");
  if (flags.parse(args) != FlagSet::Outcome::Ok) return 2;
  // Runs after parsing, so a --source value and the computed default are expanded alike.
  options.Source = expandPath(options.Source);
  options.Invocation = tidewireCLIInvocation();

  if (auto installed = installRuntimeSkills(out, err, options, installRepo(), installRef());
      !installed) {
    return failf(err, "{}", installed.error().message);
  }
  if (!options.MCP) return 0;
  // configureMCP selects runtimes again from the same text, so the portable fallback above gets no
  // MCP registration.
  if (auto configured = configureMCP(out, err, options.Runtimes, options.Invocation); !configured) {
    if (options.StrictMCP) return failf(err, "{}", configured.error().message);
    uiWarn(err, "{}", configured.error().message);
  }
  return 0;
}

}  // namespace tidewire
