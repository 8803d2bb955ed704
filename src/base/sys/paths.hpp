// Places: the user home, the tidewire home, the credential files, the install
// root, and how user-supplied paths are expanded.
#pragma once

#include <optional>
#include <string>

#include "base/core/result.hpp"

namespace tidewire {

/// "HOME" when set and not empty; otherwise ".".
std::string homeDir();
/// "TIDEWIRE_HOME" (expanded) when set and not empty; otherwise ~/.tidewire.
std::string tidewireHome();
std::string credentialsPath();
std::string tidewireEnvPath();
/// tidewire home joined with "tidewire".
std::string defaultInstallRoot();
/// The install root, or one of the two documented errors. After
/// TIDEWIRE_ROOT, the default install root and a source checkout above the
/// working directory, a packaged installation counts too: "share/tidewire"
/// beside the program's own "bin" directory (a .deb or `cmake --install`).
Result<std::string> tidewireRoot();
/// The packaged install root of this program, when it holds "skills".
std::optional<std::string> packagedRoot();
/// Nearest directory at or above dir holding skills/tidewire-detector/SKILL.md.
std::optional<std::string> findRepoRoot(const std::string& dir);

/// "~" and "~/..." against the user home; other relative paths under
/// TIDEWIRE_WORKDIR when set; absolute and empty paths unchanged.
std::string expandPath(const std::string& path);

/// Joins and lexically cleans path pieces (like Go's filepath.Join).
std::string joinPath(const std::string& a, const std::string& b);
/// Lexical cleaning: repeated separators, "." and ".." resolved.
std::string cleanPath(const std::string& path);
/// The directory part of a path (like Go's filepath.Dir).
std::string dirName(const std::string& path);
/// The last element of a path (like Go's filepath.Base).
std::string baseName(const std::string& path);

bool dirExists(const std::string& path);
/// Whether something other than a directory is at path (symbolic links followed).
bool fileExists(const std::string& path);
/// Whether a regular file is at path (symbolic links followed).
bool isRegularFile(const std::string& path);
/// Whether a regular file that this process may execute is at path.
bool isExecutableFile(const std::string& path);

}  // namespace tidewire
