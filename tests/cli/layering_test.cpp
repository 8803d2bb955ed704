// The folders under src/ are layers, from the bottom up; a unit may include
// from its own layer and the layers below it, never from one above.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include "support/build_paths.hpp"

namespace tidewire {
namespace {

namespace fs = std::filesystem;

constexpr std::array<const char*, 8> kLayers = {"base",    "sources", "detector", "pipeline",
                                                "install", "monitor", "coverage", "cli"};

int layerIndex(const std::string& folder) {
  auto it = std::find(kLayers.begin(), kLayers.end(), folder);
  return it == kLayers.end() ? -1 : static_cast<int>(it - kLayers.begin());
}

TEST(Layering, NoUnitIncludesFromAHigherLayer) {
  const fs::path src = fs::path(testing::sourceDir()) / "src";
  const std::regex include(R"re(^\s*#\s*include\s*"([a-z_]+)/)re");
  int checked = 0;
  for (const auto& folder : fs::directory_iterator(src)) {
    if (!folder.is_directory()) continue;
    const std::string layer = folder.path().filename().string();
    const int own = layerIndex(layer);
    ASSERT_GE(own, 0) << "src/" << layer << " is not a known layer";
    for (const auto& entry : fs::directory_iterator(folder.path())) {
      std::ifstream in(entry.path());
      std::string line;
      for (int number = 1; std::getline(in, line); ++number) {
        std::smatch m;
        if (!std::regex_search(line, m, include)) continue;
        const int target = layerIndex(m[1].str());
        ++checked;
        EXPECT_GE(target, 0) << entry.path().string() << ":" << number
                             << " includes from unknown folder " << m[1];
        EXPECT_LE(target, own) << entry.path().string() << ":" << number << " (" << layer
                               << ") reaches up into " << m[1];
      }
    }
  }
  EXPECT_GT(checked, 0) << "no includes found under " << src;
}

}  // namespace
}  // namespace tidewire
