/*
 * Text helpers that decode UTF-8 only where they must: hot paths test eight bytes at a time for a
 * high bit and lower whole ASCII words at once, handing other bytes to the decoder and utf8proc's
 * case tables. Invalid bytes decode as U+FFFD, which is never space. trim and toLower feed
 * splitFields and dedupeStrings, so changing them changes what those lists keep.
 */
#include "base/text/strings.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <unordered_set>

#include "base/core/ascii.hpp"
#include "base/text/utf8.hpp"

namespace tidewire {
namespace {

// Eight bytes at a time: a word of ASCII bytes has no high bit set, and its
// capitals are the bytes that land in 'A'..'Z' (no byte carries into the next).
constexpr uint64_t kEachByte = 0x0101010101010101ULL;
// A word ANDed with this is zero only when all eight bytes are below 0x80.
constexpr uint64_t kHighBits = 0x80 * kEachByte;

uint64_t loadWord(const char* at) {
  uint64_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// Only for a word of ASCII bytes. For 'M' (0x4D), adding 0x3F gives 0x8C (at least 'A') and adding
// 0x25 gives 0x72 (not past 'Z'), so the flag 0x80 shifted right by two adds 0x20, giving 'm'; '['
// (0x5B) sets both high bits and is left alone.
uint64_t lowerASCIIWord(uint64_t word) {
  uint64_t atLeastA = word + (0x80 - 'A') * kEachByte;
  uint64_t pastZ = word + (0x80 - 'Z' - 1) * kEachByte;
  uint64_t capitals = atLeastA & ~pastZ & kHighBits;
  return word | capitals >> 2;
}

// Lowers whole words until one holds a non-ASCII byte, then goes on one byte at a time from there.
void lowerASCIIInPlace(char* text, size_t size) {
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t word = loadWord(text + i);
    if ((word & kHighBits) != 0) break;
    word = lowerASCIIWord(word);
    std::memcpy(text + i, &word, sizeof word);
  }
  for (; i < size; ++i) text[i] = lowerASCII(text[i]);
}

bool isASCII(char c) {
  return static_cast<unsigned char>(c) < 0x80;
}

/// The end of the run of ASCII bytes that starts at s[i].
size_t asciiRunEnd(std::string_view s, size_t i) {
  while (i + 8 <= s.size() && (loadWord(s.data() + i) & kHighBits) == 0) i += 8;
  while (i < s.size() && isASCII(s[i])) ++i;
  return i;
}

// ASCII white space, NEL, no-break space and the Unicode space, line and paragraph separators;
// U+2000..U+200A is the run of typographic spaces.
bool isSpaceRune(char32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

/// Width of the last code point of s (1 for an invalid trailing byte).
size_t lastRuneStart(std::string_view s) {
  // Needs a non-empty s. Steps back over at most three continuation bytes; if decoding from there
  // does not end exactly at the text's end, the last byte stands alone. A text ending in C3 A9
  // moves back one and decodes width 2.
  size_t start = s.size() - 1;
  for (size_t back = 0; back < 3 && start > 0; ++back) {
    if ((static_cast<unsigned char>(s[start]) & 0xC0) != 0x80) break;
    --start;
  }
  size_t width = 0;
  decodeRune(s, start, width);
  return start + width == s.size() ? start : s.size() - 1;
}

// Every code point goes through map; ASCII bytes skip decoding and invalid bytes arrive as U+FFFD,
// so toUpper replaces them.
template <typename Map>
std::string mapRunes(std::string_view s, Map map) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out += static_cast<char>(map(c));
      ++i;
      continue;
    }
    size_t width = 0;
    appendRune(out, map(decodeRune(s, i, width)));
    i += width;
  }
  return out;
}

}  // namespace

std::string trim(std::string_view s) {
  // ASCII bytes at either end are judged without decoding.
  size_t begin = 0;
  while (begin < s.size()) {
    size_t width = 1;
    char32_t c = isASCII(s[begin]) ? static_cast<char32_t>(s[begin]) : decodeRune(s, begin, width);
    if (!isSpaceRune(c)) break;
    begin += width;
  }
  s.remove_prefix(begin);
  while (!s.empty()) {
    if (isASCII(s.back())) {
      if (!isSpaceRune(static_cast<char32_t>(s.back()))) break;
      s.remove_suffix(1);
      continue;
    }
    size_t start = lastRuneStart(s);
    size_t width = 0;
    if (!isSpaceRune(decodeRune(s, start, width))) break;
    s.remove_suffix(s.size() - start);
  }
  return std::string(s);
}

std::string_view trimmedView(std::string_view s, std::string& scratch) {
  while (!s.empty() && isASCIISpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isASCIISpace(s.back())) s.remove_suffix(1);
  // Once ASCII space is gone, Unicode space can remain only at an edge that is not ASCII; then the
  // result lives in scratch, so the view lasts only as long as whichever of s or scratch it points
  // into.
  bool unicodeEdge = !s.empty() && (!isASCII(s.front()) || !isASCII(s.back()));
  if (!unicodeEdge) return s;
  scratch = trim(s);
  return scratch;
}

std::string toLower(std::string_view s) {
  std::string out;
  appendLower(out, s);
  return out;
}

void appendLower(std::string& out, std::string_view s) {
  // ASCII runs are copied and lowered in bulk; only the other characters are
  // decoded, and one whose lower case is itself keeps its original bytes.
  out.reserve(out.size() + s.size());
  for (size_t i = 0; i < s.size();) {
    size_t run = asciiRunEnd(s, i);
    if (run > i) {
      appendASCIILower(out, s.substr(i, run - i));
      i = run;
      continue;
    }
    size_t width = 0;
    char32_t c = decodeRune(s, i, width);
    auto lower = static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
    // Excluding U+FFFD sends invalid bytes through appendRune, so each comes out as the three-byte
    // encoding of U+FFFD.
    if (lower == c && c != kReplacementRune) {
      out.append(s, i, width);
    } else {
      appendRune(out, lower);
    }
    i += width;
  }
}

std::string toUpper(std::string_view s) {
  return mapRunes(s, [](char32_t c) -> char32_t {
    if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 32 : c;
    return static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(c)));
  });
}

std::string asciiLower(std::string_view s) {
  std::string out;
  appendASCIILower(out, s);
  return out;
}

// Appended first and lowered where it landed, so out's earlier content is untouched.
void appendASCIILower(std::string& out, std::string_view s) {
  const size_t at = out.size();
  out.append(s);
  lowerASCIIInPlace(out.data() + at, s.size());
}

bool equalFoldASCII(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return lowerASCII(x) == lowerASCII(y);
         });
}

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  if (from.empty()) return text;
  // The search resumes after the inserted text: replacing "a" by "aa" in "aa" gives "aaaa" and
  // ends.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::vector<std::string> split(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  if (sep.empty()) {
    out.emplace_back(s);
    return out;
  }
  size_t start = 0;
  // For "a,,b" and "," the pieces are "a", "" and "b"; an empty s gives one empty piece.
  for (size_t at; (at = s.find(sep, start)) != std::string_view::npos; start = at + sep.size()) {
    out.emplace_back(s.substr(start, at - start));
  }
  out.emplace_back(s.substr(start));
  return out;
}

std::vector<std::string> splitFields(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0;
  // i runs to s.size() so the last piece is flushed: " a ,\n, b" keeps "a" and "b".
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '\n' || s[i] == ',') {
      std::string piece = trim(s.substr(start, i - start));
      if (!piece.empty()) out.push_back(std::move(piece));
      start = i + 1;
    }
  }
  return out;
}

std::vector<std::string> dedupeStrings(const std::vector<std::string>& items) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const std::string& item : items) {
    std::string trimmed = trim(item);
    if (trimmed.empty()) continue;
    // The key is the lowered trimmed text but the entry keeps its case: "Foo" then " foo " keeps
    // only "Foo".
    if (seen.insert(toLower(trimmed)).second) out.push_back(std::move(trimmed));
  }
  return out;
}

}  // namespace tidewire
