/*
 * Writes a text as a double-quoted literal, one decoded code point at a time: each is kept,
 * backslash-escaped or hex-escaped, chosen by validity, ASCII range and Unicode category.
 */
#include "base/text/quote.hpp"

#include <utf8proc.h>

#include <cstdio>

#include "base/text/utf8.hpp"

namespace tidewire {

std::string quoteGo(std::string_view s) {
  std::string out = "\"";
  char buffer[16];
  for (size_t i = 0; i < s.size();) {
    size_t width = 0;
    char32_t c = decodeRune(s, i, width);
    // U+FFFD of width 1 on a byte of 0x80 or more is an undecodable byte, written as \x with its
    // value; a real U+FFFD in the text has width 3 and is kept.
    bool invalid = c == kReplacementRune && width == 1 && static_cast<unsigned char>(s[i]) >= 0x80;
    if (invalid) {
      std::snprintf(buffer, sizeof buffer, "\\x%02x", static_cast<unsigned char>(s[i]));
      out += buffer;
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else if (c < 0x80) {
      switch (c) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          std::snprintf(buffer, sizeof buffer, "\\x%02x", static_cast<unsigned>(c));
          out += buffer;
      }
    } else {
      auto category = utf8proc_category(static_cast<utf8proc_int32_t>(c));
      bool printable = category != UTF8PROC_CATEGORY_CN && category != UTF8PROC_CATEGORY_CC &&
                       category != UTF8PROC_CATEGORY_CF && category != UTF8PROC_CATEGORY_CS &&
                       category != UTF8PROC_CATEGORY_CO && category != UTF8PROC_CATEGORY_ZL &&
                       category != UTF8PROC_CATEGORY_ZP && category != UTF8PROC_CATEGORY_ZS;
      if (printable) {
        out.append(s, i, width);
      } else if (c < 0x10000) {
        std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(c));
        out += buffer;
      } else {
        std::snprintf(buffer, sizeof buffer, "\\U%08x", static_cast<unsigned>(c));
        out += buffer;
      }
    }
    i += width;
  }
  return out + "\"";
}

}  // namespace tidewire
