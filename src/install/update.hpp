// Self-update of a managed installation: whether to check, the release
// manifest's version, the hosted installer (downloaded, verified against the
// release key, and only then run with the previous installation's choices),
// the re-run of the freshly installed program, and the "update" command.
//
// The release host, the installer URL and the release public key are build
// settings, overridden by TIDEWIRE_RELEASE_BASE, TIDEWIRE_INSTALL_URL and
// TIDEWIRE_RELEASE_PUBKEY. The manifest and the installer are only fetched
// over https, or plain http to a loopback address (a local mirror or test).
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "base/core/result.hpp"

namespace tidewire {

/// What the self-update check did: when handled, status is the process status
/// and no command runs.
struct autoUpdateOutcome {
  int status = 0;
  bool handled = false;
};

/// False when updates are disabled, for npm installs, inside an update, for a
/// program that is not the home's bin/tidewire, and for the commands that
/// must never update (help, version, update, install, auth, mcp-bridge).
bool shouldAutoUpdate(const std::vector<std::string>& args);

/// The check run before every command: on a different published version,
/// runs the installer and then the installed program with the same arguments.
autoUpdateOutcome maybeAutoUpdate(const std::vector<std::string>& args, std::ostream& err);

/// TIDEWIRE_RELEASE_BASE (trailing "/" removed), else the repository's
/// latest-release download address on the code host.
std::string releaseBaseForUpdate();
/// The "version" of the release manifest; empty on any failure, and
/// without a request when the release base is neither https nor loopback http.
std::string latestReleaseVersion();

/// TIDEWIRE_INSTALL_URL, else the install state's installer URL.
std::string installerURL();
/// The release public key line: TIDEWIRE_RELEASE_PUBKEY, else the built-in one.
std::string releasePublicKey();
/// The process environment with the installer variables replaced or added.
std::vector<std::string> installerEnv();

/// Downloads the installer and its ".minisig" with curl or wget, verifies the
/// signature, and only then runs it with sh. Any failure is an error; so is
/// an installer URL that is neither https nor loopback http.
Status runHostedInstaller(std::ostream& out, std::ostream& err);

/// Runs the home's bin/tidewire with args under the update marker; returns
/// its status (255 after a signal, 1 when it cannot start).
int runInstalledBinary(const std::vector<std::string>& args, std::ostream& err);

/// A shell command that downloads the installer, verifies it and runs it.
/// Without a release key (none built in, TIDEWIRE_RELEASE_PUBKEY unset) the
/// command takes the key from TIDEWIRE_RELEASE_PUBKEY and stops with a clear
/// message while that is unset.
std::string verifiedInstallerCommand();

/// The "update" command.
int cmdUpdate(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace tidewire
