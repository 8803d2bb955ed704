/*
 * Maps monitor and coverage-tracker names to paths under the tidewire home and lists the
 * subdirectories of a directory. Each path function runs its argument through slugify before
 * joining, so any name becomes a single path component made of a-z, 0-9 and dashes. The monitor
 * paths all build on monitorDir and the tracker paths on coverageDir, so each layout changes in
 * one place.
 */
#include "install/workspace.hpp"

#include <dirent.h>

#include <algorithm>
#include <memory>

#include "base/sys/paths.hpp"
#include "base/text/strings.hpp"

namespace tidewire {
namespace {

// Only lower-case letters and digits pass. slugify lowers the text first, so upper-case input is
// already folded, while any other byte, non-ASCII bytes included, marks a separator.
bool isSlugChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

std::string slugify(std::string_view name) {
  std::string lowered = toLower(trim(name));
  std::string slug;
  // A separator run is remembered, not written. It becomes one dash only when a later kept
  // character follows and the slug is non-empty, so leading and trailing runs vanish. Example: "
  // Acme / News!! " lowers to "acme / news!!" and gives "acme-news".
  bool pendingDash = false;
  for (char c : lowered) {
    if (!isSlugChar(c)) {
      pendingDash = true;
      continue;
    }
    if (pendingDash && !slug.empty()) slug += '-';
    pendingDash = false;
    slug += c;
  }
  // A name with no kept character, such as "!!!" or "", falls back to "monitor", so all such names
  // share one directory.
  return slug.empty() ? "monitor" : slug;
}

std::string monitorsDir() {
  return joinPath(tidewireHome(), "monitors");
}

std::string monitorDir(std::string_view name) {
  return joinPath(monitorsDir(), slugify(name));
}

std::string monitorProfilePath(std::string_view name) {
  return joinPath(monitorDir(name), "profile.json");
}

std::string monitorBriefPath(std::string_view name) {
  return joinPath(monitorDir(name), "brief.md");
}

std::string monitorSchedulePath(std::string_view name) {
  return joinPath(monitorDir(name), "schedule.md");
}

std::string monitorScheduleJSONPath(std::string_view name) {
  return joinPath(monitorDir(name), "schedule.json");
}

std::string monitorRunsDir(std::string_view name) {
  return joinPath(monitorDir(name), "runs");
}

std::string coverageHomeDir() {
  return joinPath(tidewireHome(), "coverage");
}

std::string coverageDir(std::string_view slug) {
  return joinPath(coverageHomeDir(), slugify(slug));
}

std::string coverageConfigPath(std::string_view slug) {
  return joinPath(coverageDir(slug), "tracker.json");
}

std::string coverageRunsDir(std::string_view slug) {
  return joinPath(coverageDir(slug), "runs");
}

std::vector<std::string> subdirectories(const std::string& dir) {
  std::vector<std::string> found;
  // DirCloser closes the handle on every return path. A null from opendir leaves the list empty.
  std::unique_ptr<DIR, DirCloser> handle(::opendir(dir.c_str()));
  if (!handle) return found;
  while (const dirent* entry = ::readdir(handle.get())) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string path = joinPath(dir, name);
    if (dirExists(path)) found.push_back(std::move(path));
  }
  // readdir yields entries in no set order, so sorting makes the result the same on every call.
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace tidewire
