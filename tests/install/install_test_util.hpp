// What the install tests look at in a skills directory: its entries, the
// tree of a skill, and whether an installed skill is a whole copy of a
// bundle's.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/text/strings.hpp"
#include "support/test_support.hpp"

namespace tidewire::testing {

/// The names directly inside dir, sorted.
inline std::vector<std::string> entriesOf(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename());
  }
  std::sort(names.begin(), names.end());
  return names;
}

/// Every path below dir, relative to it, sorted.
inline std::vector<std::string> treeOf(const std::string& dir) {
  std::vector<std::string> paths;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    paths.push_back(std::filesystem::relative(entry.path(), dir).string());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

/// What an install copies of a bundle skill: its directories and regular
/// files, without "scripts" directories and links, relative and sorted.
inline std::vector<std::string> copiedTreeOf(const std::string& skillDir) {
  namespace fs = std::filesystem;
  std::vector<std::string> paths;
  for (auto it = fs::recursive_directory_iterator(skillDir); it != fs::end(it); ++it) {
    const fs::directory_entry& entry = *it;
    bool directory = entry.is_directory() && !entry.is_symlink();
    if (directory && entry.path().filename() == "scripts") {
      it.disable_recursion_pending();
      continue;
    }
    if (directory || (entry.is_regular_file() && !entry.is_symlink())) {
      paths.push_back(fs::relative(entry.path(), skillDir).string());
    }
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

/// Whether installed is the complete copy of skill from the bundle at
/// bundleRoot: the same tree and bytes, and its marker naming that bundle.
inline bool wholeCopyOf(const std::string& installed, const std::string& bundleRoot,
                        const std::string& skill) {
  namespace fs = std::filesystem;
  if (!fs::is_directory(installed)) return false;
  std::string source = bundleRoot + "/skills/" + skill;
  std::vector<std::string> expected = copiedTreeOf(source);
  expected.push_back(".tidewire-installed");
  std::sort(expected.begin(), expected.end());
  if (treeOf(installed) != expected) return false;
  std::string marker = slurp(installed + "/.tidewire-installed");
  if (!endsWith(marker, "\nsource=" + bundleRoot + "\n")) return false;
  return std::all_of(expected.begin(), expected.end(), [&](const std::string& path) {
    return path == ".tidewire-installed" || fs::is_directory(installed + "/" + path) ||
           slurp(installed + "/" + path) == slurp(source + "/" + path);
  });
}

}  // namespace tidewire::testing
