/*
 * Returns the release channel's build settings, each function giving the value of a macro fixed
 * when the program is built.
 */
#include "install/release_settings.hpp"

namespace tidewire {

std::string_view codeHostAddress() {
  return TIDEWIRE_CODE_HOST;
}

std::string_view defaultInstallerURL() {
  return TIDEWIRE_DEFAULT_INSTALL_URL;
}

std::string_view builtInReleasePublicKey() {
  return TIDEWIRE_RELEASE_PUBKEY;
}

std::string_view claudeInstallerURL() {
  return TIDEWIRE_CLAUDE_INSTALLER_URL;
}

std::string_view claudeInstallerSHA256() {
  return TIDEWIRE_CLAUDE_INSTALLER_SHA256;
}

}  // namespace tidewire
