/*
 * Builds the service URLs from one base, CORVANTIS_WEB_BASE or the build default, with trailing
 * slashes stripped so the appended paths never double a slash.
 */
#include "install/corvantis_service.hpp"

#include "base/core/system.hpp"
#include "base/text/strings.hpp"

namespace tidewire {

std::string corvantisWebBase() {
  std::string base = trim(getEnv("CORVANTIS_WEB_BASE"));
  if (base.empty()) base = kCorvantisWebBase;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::string corvantisKeyPageURL() {
  return corvantisWebBase() + "/agents";
}

std::string corvantisMCPEndpoint() {
  return corvantisWebBase() + "/api/mcp";
}

}  // namespace tidewire
