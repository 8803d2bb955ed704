#include "base/core/byte_scan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

namespace tidewire {
namespace {

// The block-wise scans must find what a byte-by-byte look finds, wherever
// the text starts and ends relative to a block and whatever byte stops it.
TEST(ByteScan, BlockScansAgreeWithBytewiseOnes) {
  std::mt19937 random(17);
  const std::string alphabet = std::string("ab \n\"\\<>&\x7f\x1f\x80\xff\xe2", 14);
  for (int round = 0; round < 3000; ++round) {
    std::string text(random() % 80, 'x');
    for (char& c : text) {
      if (random() % 6 == 0) c = alphabet[random() % alphabet.size()];
    }
    size_t from = text.empty() ? 0 : random() % text.size();
    const char* begin = text.data() + from;
    const char* end = text.data() + text.size();

    auto stopsString = [](char c) { return isSpecialByte<'"', '\\'>(c); };
    EXPECT_EQ((findSpecialByte<'"', '\\'>(begin, end)), std::find_if(begin, end, stopsString))
        << round;
    auto stopsHTML = [](char c) { return isSpecialByte<'"', '\\', '<', '>', '&'>(c); };
    EXPECT_EQ((findSpecialByte<'"', '\\', '<', '>', '&'>(begin, end)),
              std::find_if(begin, end, stopsHTML))
        << round;
    EXPECT_EQ(countByte(begin, end, '\n'), static_cast<size_t>(std::count(begin, end, '\n')))
        << round;
  }
}

TEST(ByteScan, SpecialBytes) {
  for (char c : {'\0', '\x1f', '"', '\\', '\x80', '\xff'})
    EXPECT_TRUE((isSpecialByte<'"', '\\'>(c)));
  for (char c : {' ', 'a', '<', '~', '\x7f'}) EXPECT_FALSE((isSpecialByte<'"', '\\'>(c)));
}

TEST(ByteScan, CountsPastTheCounterLimit) {
  // More than 255 blocks of sixteen matches: the byte counters must not wrap.
  std::string lines(16 * 300 + 5, '\n');
  EXPECT_EQ(countByte(lines.data(), lines.data() + lines.size(), '\n'), lines.size());
}

}  // namespace
}  // namespace tidewire
