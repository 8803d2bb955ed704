// UTF-8 texts one code point at a time: decoding, encoding, counting and
// repairing. Invalid bytes stand for U+FFFD wherever a code point is needed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tidewire {

/// U+FFFD, the stand-in for every invalid byte.
inline constexpr char32_t kReplacementRune = 0xFFFD;

/// Decodes one code point at s[i] and sets width to its length in bytes; an
/// invalid byte decodes as U+FFFD of width 1. REQUIRES: i < s.size().
char32_t decodeRune(std::string_view s, size_t i, size_t& width);
/// Number of Unicode characters (code points) in a UTF-8 text.
size_t runeCount(std::string_view s);
/// Replaces invalid UTF-8 sequences with U+FFFD.
std::string repairUTF8(std::string_view s);
/// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is
/// invalid (cut short, overlong, a surrogate or past U+10FFFF).
size_t utf8SequenceLength(std::string_view s, size_t i);
/// Appends the UTF-8 form of a code point.
void appendRune(std::string& out, char32_t cp);

}  // namespace tidewire
