/*
 * Resolves the program's places from environment variables with fixed fallbacks, and handles paths
 * lexically, touching the file system only in the existence checks. joinPath, dirName and
 * expandPath all end in cleanPath, so their results carry no repeated separators, "." pieces or
 * resolvable "..". tidewireRoot tries in turn TIDEWIRE_ROOT, the default install root, a checkout
 * above the working directory and the packaged root, and takes the first that holds the expected
 * skills files.
 */
#include "base/sys/paths.hpp"

#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "base/core/system.hpp"

namespace tidewire {
namespace {

constexpr std::string_view kInstallerURL = "https://tidewire.dev/install.sh";

// An empty path fails without a system call; stat follows symbolic links, so a dangling link
// counts as absent.
bool statPath(const std::string& path, struct stat& info) {
  return !path.empty() && ::stat(path.c_str(), &info) == 0;
}

}  // namespace

std::string homeDir() {
  std::string home = getEnv("HOME");
  return home.empty() ? "." : home;
}

std::string tidewireHome() {
  std::string configured = getEnv("TIDEWIRE_HOME");
  // Going through expandPath lets a relative TIDEWIRE_HOME land under TIDEWIRE_WORKDIR and lets
  // "~" mean the user home.
  if (!configured.empty()) return expandPath(configured);
  return joinPath(homeDir(), ".tidewire");
}

std::string credentialsPath() {
  return joinPath(tidewireHome(), "credentials.json");
}

std::string tidewireEnvPath() {
  return joinPath(tidewireHome(), ".env");
}

std::string defaultInstallRoot() {
  return joinPath(tidewireHome(), "tidewire");
}

std::optional<std::string> packagedRoot() {
  std::error_code error;
  // On Linux this link names the running executable; for /usr/bin/tidewire the two dirName calls
  // give /usr, so the root is /usr/share/tidewire.
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || self.empty()) return std::nullopt;
  std::string root = joinPath(dirName(dirName(self.string())), "share/tidewire");
  if (!dirExists(joinPath(root, "skills"))) return std::nullopt;
  return root;
}

Result<std::string> tidewireRoot() {
  std::string configured = getEnv("TIDEWIRE_ROOT");
  if (!configured.empty()) {
    std::string root = expandPath(configured);
    if (dirExists(joinPath(root, "skills"))) return root;
    // A set TIDEWIRE_ROOT is final: a wrong one is an error, not a cue to try the other places.
    return fail("TIDEWIRE_ROOT does not look like the tidewire repo: {}", root);
  }
  std::string installed = defaultInstallRoot();
  if (dirExists(joinPath(installed, "skills"))) return installed;
  // If the working directory cannot be found, the checkout search is just skipped.
  if (auto cwd = workingDir()) {
    if (auto checkout = findRepoRoot(*cwd)) return *checkout;
  }
  if (auto packaged = packagedRoot()) return *packaged;
  return fail("tidewire is not installed at {}; run: curl -fsSL {} | bash or npm i -g tidewire",
              installed, kInstallerURL);
}

std::optional<std::string> findRepoRoot(const std::string& start) {
  std::string dir = start;
  for (;;) {
    if (fileExists(joinPath(dir, "skills/tidewire-detector/SKILL.md"))) return dir;
    std::string parent = dirName(dir);
    // dirName of "/" is "/" and of "." is ".", so the walk ends at the file system root or at the
    // top of a relative start.
    if (parent == dir) return std::nullopt;
    dir = parent;
  }
}

std::string expandPath(const std::string& path) {
  if (path == "~") return homeDir();
  // Only "~" alone or a "~/" prefix is expanded; "~/x/../y" becomes the home joined with "y" after
  // cleaning.
  if (path.rfind("~/", 0) == 0) return joinPath(homeDir(), path.substr(2));
  if (!path.empty() && path[0] != '/') {
    std::string workdir = getEnv("TIDEWIRE_WORKDIR");
    if (!workdir.empty()) return joinPath(workdir, path);
  }
  return path;
}

std::string cleanPath(const std::string& path) {
  if (path.empty()) return ".";
  bool rooted = path[0] == '/';
  std::vector<std::string> parts;
  size_t start = 0;
  // Each round takes the piece up to the next '/', and start always moves past it, so the loop
  // ends; a trailing '/' yields one empty piece, which is skipped.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    // ".." cancels the previous real piece; with nothing to cancel it is kept in a relative path
    // and dropped at the root. So "a/../../b" gives "../b" and "/../x" gives "/x".
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(std::move(part));
  }
  std::string cleaned = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) cleaned += '/';
    cleaned += parts[i];
  }
  // A relative path that cancels out entirely, such as "a/..", gives ".".
  return cleaned.empty() ? "." : cleaned;
}

std::string joinPath(const std::string& a, const std::string& b) {
  // An empty side is ignored rather than adding a leading or trailing slash; joinPath("", "/x") is
  // "/x".
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return cleanPath(b);
  if (b.empty()) return cleanPath(a);
  return cleanPath(a + "/" + b);
}

std::string dirName(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  // Keeping the slash makes "/x" yield "/" instead of an empty string; "a/b/" yields "a/b".
  return cleanPath(path.substr(0, slash + 1));
}

std::string baseName(const std::string& path) {
  if (path.empty()) return ".";
  // Trailing slashes are ignored: "/a/b//" gives "b", and a path made only of slashes gives "/".
  auto end = path.find_last_not_of('/');
  if (end == std::string::npos) return "/";
  std::string trimmed = path.substr(0, end + 1);
  auto slash = trimmed.find_last_of('/');
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

bool dirExists(const std::string& path) {
  struct stat info {};
  return statPath(path, info) && S_ISDIR(info.st_mode);
}

bool fileExists(const std::string& path) {
  struct stat info {};
  // Anything that is not a directory counts, including devices, sockets and pipes.
  return statPath(path, info) && !S_ISDIR(info.st_mode);
}

bool isRegularFile(const std::string& path) {
  struct stat info {};
  return statPath(path, info) && S_ISREG(info.st_mode);
}

bool isExecutableFile(const std::string& path) {
  // access checks against the real user and group IDs of the process.
  return isRegularFile(path) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace tidewire
