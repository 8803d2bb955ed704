// Build settings of the release channel: the code-hosting address that
// serves release downloads, the hosted installer's address and the release
// signing key (the base64 line of a minisign public key; empty when the build
// names none), and the pinned Claude Code installer. Each has an environment override where it is
// used.
#pragma once

#include <string_view>

namespace tidewire {

std::string_view codeHostAddress();
std::string_view defaultInstallerURL();
std::string_view builtInReleasePublicKey();
/// The official Claude Code install script and the SHA-256 (hex) it must
/// have before it runs; an empty checksum means the build pins none.
std::string_view claudeInstallerURL();
std::string_view claudeInstallerSHA256();

}  // namespace tidewire
