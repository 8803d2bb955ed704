/*
 * Runs the mcp-bridge command. It loads the Corvantis API key, checks that the endpoint is https
 * or loopback http, finds npx, then replaces the current process with the mcp-remote proxy.
 * bridgeEnvironment and bridgeProxyArguments build the environment and argument vectors that
 * replaceProcess receives, so the key travels only through the environment.
 */
#include "install/mcp_bridge.hpp"

#include "base/auth/credentials.hpp"
#include "base/core/system.hpp"
#include "base/sys/process.hpp"
#include "base/term/terminal.hpp"
#include "base/term/ui.hpp"
#include "base/text/strings.hpp"
#include "install/corvantis_service.hpp"
#include "install/runtimes.hpp"
#include "sources/http.hpp"

namespace tidewire {
namespace {

constexpr std::string_view kKeyVariable = "CORVANTIS_API_KEY";

}  // namespace

// Takes the entries by value and returns the edited copy. Only the first entry with the prefix is
// rewritten and a later one is left as it is: {"A=1","CORVANTIS_API_KEY=old"} becomes
// {"A=1","CORVANTIS_API_KEY=<key>"}.
std::vector<std::string> bridgeEnvironment(std::vector<std::string> entries,
                                           const std::string& key) {
  std::string prefix = std::string(kKeyVariable) + "=";
  for (std::string& entry : entries) {
    if (startsWith(entry, prefix)) {
      entry = prefix + key;
      return entries;
    }
  }
  entries.push_back(prefix + key);
  return entries;
}

std::vector<std::string> bridgeProxyArguments(const std::string& npxPath) {
  // The header names the variable; the proxy substitutes it from its environment.
  return {npxPath,      "-y",
          "mcp-remote", corvantisMCPEndpoint(),
          "--header",   "Authorization: Bearer ${CORVANTIS_API_KEY}"};
}

int cmdMCPBridge(const std::vector<std::string>&, std::ostream& out, std::ostream& err) {
  credentialLookup key = loadAPIKey();
  if (key.value.empty()) {
    err << "Corvantis API key not found. Run: " << tidewireCLIInvocation().Display({"login"})
        << "\n";
    return 1;
  }
  // The proxy sends the key to the endpoint: never in the clear across a network.
  if (!httpsOrLoopback(corvantisMCPEndpoint())) {
    return failf(err,
                 "CORVANTIS_WEB_BASE must use https (or http to a loopback address); the "
                 "Corvantis API key is not sent to {}",
                 terminalSafe(corvantisWebBase()));
  }
  auto npx = lookPath("npx");
  if (!npx) {
    err << "npx is required for the Corvantis MCP stdio bridge. Install Node.js, then retry.\n";
    return 1;
  }
  if (!getEnv("TIDEWIRE_AUTH_DEBUG").empty()) {
    err << "Loaded Corvantis API key from " << key.source << "\n";
  }
  // Both streams are flushed before the hand-over so that text already written reaches its
  // destination before the process is replaced.
  out.flush();
  err.flush();
  Error failure = replaceProcess(bridgeProxyArguments(*npx),
                                 bridgeEnvironment(environmentEntries(), key.value));
  // Reached only when replaceProcess returns, meaning the hand-over failed; its message is
  // reported through failf with status 1.
  return failf(err, "{}", failure.message);
}

}  // namespace tidewire
