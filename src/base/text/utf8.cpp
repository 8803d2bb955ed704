/*
 * Code-point helpers over utf8proc plus a hand check of sequence length; every invalid byte is one
 * byte wide, so loops that add width always move forward.
 */
#include "base/text/utf8.hpp"

#include <utf8proc.h>

namespace tidewire {

char32_t decodeRune(std::string_view s, size_t i, size_t& width) {
  utf8proc_int32_t cp = 0;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                            static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
  // utf8proc reports errors as negative values; width 1 skips only the first bad byte, and the
  // next is tried as a new start.
  if (n <= 0 || cp < 0) {
    width = 1;
    return kReplacementRune;
  }
  width = static_cast<size_t>(n);
  return static_cast<char32_t>(cp);
}

size_t runeCount(std::string_view s) {
  size_t count = 0;
  for (size_t i = 0; i < s.size(); ++count) {
    size_t width = 0;
    decodeRune(s, i, width);
    i += width;
  }
  return count;
}

void appendRune(std::string& out, char32_t cp) {
  utf8proc_uint8_t buffer[4];
  auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buffer);
  out.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
}

size_t utf8SequenceLength(std::string_view s, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  // The lead byte's top bits give the length: 110 two, 1110 three, 11110 four; a continuation byte
  // or 0xF8 and up gives 0.
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  }
  if (n == 2 && c < 0xC2) return 0;  // overlong
  if (n == 3) {
    // ED A0 80 decodes to 0xD800, a surrogate, and is refused.
    unsigned cp = ((c & 0x0F) << 12) | ((byte(i + 1) & 0x3F) << 6) | (byte(i + 2) & 0x3F);
    if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  }
  if (n == 4) {
    unsigned cp = ((c & 0x07) << 18) | ((byte(i + 1) & 0x3F) << 12) | ((byte(i + 2) & 0x3F) << 6) |
                  (byte(i + 3) & 0x3F);
    if (cp < 0x10000 || cp > 0x10FFFF) return 0;
  }
  return n;
}

std::string repairUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      out += s[i++];
      continue;
    }
    size_t width = 0;
    char32_t c = decodeRune(s, i, width);
    // Only undecodable bytes are replaced; a U+FFFD already in the text is copied as it is.
    if (c == kReplacementRune && width == 1) {
      appendRune(out, kReplacementRune);
    } else {
      out.append(s, i, width);
    }
    i += width;
  }
  return out;
}

}  // namespace tidewire
