// Single ASCII characters: the classes and digit values that the readers of
// JSON, URLs, feeds and flags test byte by byte. Bytes of 0x80 and up belong
// to no class.
#pragma once

namespace tidewire {

constexpr bool isASCIIDigit(char c) {
  return c >= '0' && c <= '9';
}

constexpr bool isASCIILetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

constexpr bool isASCIIAlnum(char c) {
  return isASCIILetter(c) || isASCIIDigit(c);
}

/// Space, tab, newline, vertical tab, form feed and carriage return (C's
/// isspace in the "C" locale).
constexpr bool isASCIISpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

/// The value of a hexadecimal digit of either case, or -1 for any other byte.
constexpr int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/// A capital A-Z lowered; every other byte as it is.
constexpr char lowerASCII(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

}  // namespace tidewire
