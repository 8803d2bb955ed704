// The install state the hosted installer leaves in the tidewire home
// ("install.json"), read and normalised here (never written), and the
// installed version: install state, then the bundle's VERSION file, then the
// install root's skills manifest, then the program's own version.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/core/result.hpp"

namespace tidewire {

/// The default repository identifier written into installed-skill markers.
inline constexpr std::string_view kDefaultRepo = "corvantis/tidewire";

struct installState {
  std::string Version;
  std::string Commit;
  std::string Channel;
  std::string Repo;
  std::string InstallURL;
  std::string SkillsMode;  // "managed" or "external"
  std::vector<std::string> Runtimes;
  bool RuntimesPresent = false;  // "runtimes" held a list
  std::string RuntimesRaw;
  bool InstallMCP = false;
  std::string InstalledAt;
};

/// The tidewire home's "install.json".
std::string installStatePath();

/// Fills the documented defaults (channel, repo, install URL, skills mode,
/// runtimes_raw, and install_mcp for a missing or empty state).
installState normalizeInstallState(installState state);

/// Reads and normalises the state; a missing or undecodable file is an error.
Result<installState> readInstallState();
/// The normalised state, or the normalised empty state on any error.
installState readInstallStateOrDefault();

/// The trimmed content of the bundle's VERSION file in the tidewire home; "" when absent.
std::string readInstalledVersion();
/// The "version" of skills-manifest.json in a bundle directory; "" when absent or unreadable.
std::string skillsManifestVersion(const std::string& root);
/// The first non-empty of: state version, VERSION file, install root's manifest, built-in.
std::string installedVersion();

}  // namespace tidewire
