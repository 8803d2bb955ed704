// The folders under src/ are layers, from the bottom up; a unit may include
// from its own layer and the layers below it, never from one above. base is
// split into folders of its own with an order among them: a unit of base/<x>
// may include from base/<y> only when y is at or below x, while the layers
// above base may include from any of its folders.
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
constexpr std::array<const char*, 8> kBaseFolders = {"core", "text", "time", "sys",
                                                     "json", "net",  "auth", "term"};

template <size_t N>
int indexIn(const std::array<const char*, N>& names, const std::string& name) {
  auto it = std::find(names.begin(), names.end(), name);
  return it == names.end() ? -1 : static_cast<int>(it - names.begin());
}

/// Where a unit or an include target stands: its layer and, in base, its
/// folder (-1 where there is none or it is unknown).
struct Place {
  int layer = -1;
  int baseFolder = -1;
};

/// The place of a path relative to src/ ("base/text/utf8.hpp", "cli/cli.cpp").
Place placeOf(const fs::path& relative) {
  auto part = relative.begin();
  Place place;
  place.layer = indexIn(kLayers, part->string());
  if (place.layer == 0 && ++part != relative.end()) place.baseFolder = indexIn(kBaseFolders, part->string());
  return place;
}

/// Whether a unit at from may include a header at to; why not, otherwise.
std::string refusal(const Place& from, const Place& to) {
  if (to.layer < 0) return "includes from an unknown folder";
  if (to.layer > from.layer) return "reaches up into a higher layer";
  if (to.layer == 0 && to.baseFolder < 0) return "includes from an unknown base folder";
  if (from.layer == 0 && to.baseFolder > from.baseFolder) return "reaches up into a higher base folder";
  return "";
}

TEST(Layering, TheOrderOfBaseFoldersIsEnforced) {
  struct Case {
    const char* unit;
    const char* header;
    bool allowed;
  };
  const Case cases[] = {
      {"base/json/json.cpp", "base/text/strings.hpp", true},
      {"base/json/json.cpp", "base/json/json.hpp", true},
      {"base/text/strings.cpp", "base/json/json.hpp", false},
      {"base/core/system.cpp", "sources/http.hpp", false},
      {"base/term/ui.cpp", "base/widgets/x.hpp", false},
      {"base/term/ui.cpp", "base/stray.h", false},
      {"sources/feeds.cpp", "base/term/ui.hpp", true},
      {"sources/feeds.cpp", "detector/detector_run.hpp", false},
      {"cli/cli.cpp", "extras/x.hpp", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal(placeOf(c.unit), placeOf(c.header)).empty(), c.allowed)
        << c.unit << " -> " << c.header;
  }
}

TEST(Layering, NoUnitIncludesFromAHigherLayerOrBaseFolder) {
  const fs::path src = fs::path(testing::sourceDir()) / "src";
  const std::regex include(R"re(^\s*#\s*include\s*"([a-z_]+/[^"]+)")re");
  int checked = 0;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    const fs::path relative = fs::relative(entry.path(), src);
    const auto depth = std::distance(relative.begin(), relative.end());
    if (entry.is_directory()) {
      const Place place = placeOf(relative);
      ASSERT_GE(place.layer, 0) << "src/" << relative.string() << " is not a known layer";
      // Only base holds folders, one level deep, each of a known name.
      const bool knownBaseFolder = place.layer == 0 && depth == 2 && place.baseFolder >= 0;
      EXPECT_TRUE(depth == 1 || knownBaseFolder)
          << "src/" << relative.string() << " is not a known folder";
      continue;
    }
    if (depth == 1) continue;  // main.cpp
    const Place own = placeOf(relative);
    EXPECT_FALSE(own.layer == 0 && (depth != 3 || own.baseFolder < 0))
        << "src/" << relative.string() << " belongs in one of base's folders";
    std::ifstream in(entry.path());
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
      std::smatch m;
      if (!std::regex_search(line, m, include)) continue;
      ++checked;
      const std::string why = refusal(own, placeOf(fs::path(m[1].str())));
      EXPECT_EQ(why, "") << "src/" << relative.string() << ":" << number << " includes "
                         << m[1];
    }
  }
  EXPECT_GT(checked, 0) << "no includes found under " << src;
}

}  // namespace
}  // namespace tidewire
