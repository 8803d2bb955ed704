#include "base/sys/huge_pages.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tidewire {
namespace {

// The test programs run on the C library's allocator (or the sanitizers'),
// which takes no such request: it is refused, every time, and memory is
// allocated and freed as before.
TEST(HugePages, RefusedWithoutJemallocAndHarmless) {
  EXPECT_FALSE(preferHugePages());
  EXPECT_FALSE(preferHugePages());
  std::vector<std::vector<char>> blocks;
  for (size_t size = 16; size <= (size_t{16} << 20); size *= 4) {
    blocks.emplace_back(size, 'x');
    EXPECT_EQ(blocks.back()[size - 1], 'x') << size;
  }
}

}  // namespace
}  // namespace tidewire
