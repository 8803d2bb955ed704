#include "base/core/ascii.hpp"

#include <gtest/gtest.h>

#include <cctype>

namespace tidewire {
namespace {

// Every byte, against the C library's classes in the "C" locale: the helpers
// must agree with them on ASCII and reject every byte from 0x80 up.
TEST(ASCII, ClassesAgreeWithTheCLocaleOnEveryByte) {
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    const bool ascii = byte < 0x80;
    EXPECT_EQ(isASCIIDigit(c), ascii && std::isdigit(byte) != 0) << byte;
    EXPECT_EQ(isASCIILetter(c), ascii && std::isalpha(byte) != 0) << byte;
    EXPECT_EQ(isASCIIAlnum(c), ascii && std::isalnum(byte) != 0) << byte;
    EXPECT_EQ(isASCIISpace(c), ascii && std::isspace(byte) != 0) << byte;
    EXPECT_EQ(lowerASCII(c), ascii ? static_cast<char>(std::tolower(byte)) : c) << byte;
  }
}

TEST(ASCII, HexDigitValues) {
  struct Case {
    char c;
    int value;
  };
  const Case cases[] = {
      {'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15},
      {'g', -1}, {'G', -1}, {'/', -1}, {':', -1}, {'@', -1}, {'`', -1},
      {' ', -1}, {'\0', -1}, {'\xc0', -1}, {'\xff', -1},
  };
  for (const auto& c : cases) EXPECT_EQ(hexDigitValue(c.c), c.value) << static_cast<int>(c.c);
  int digits = 0;
  for (int byte = 0; byte < 256; ++byte) digits += hexDigitValue(static_cast<char>(byte)) >= 0;
  EXPECT_EQ(digits, 22);
}

}  // namespace
}  // namespace tidewire
