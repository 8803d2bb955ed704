/*
 * Turns a text into one POSIX shell word. Texts made only of safe characters pass through
 * unchanged; every other text goes inside single quotes, where the shell reads each byte
 * literally.
 */
#include "base/sys/shell.hpp"

#include <algorithm>

namespace tidewire {
namespace {

bool safeShellChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '/' || c == '-';
}

}  // namespace

std::string shellQuote(std::string_view text) {
  if (!text.empty() && std::all_of(text.begin(), text.end(), safeShellChar)) {
    return std::string(text);
  }
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      // A quote closes the quoted run, adds an escaped quote and reopens the run, so it's becomes
      // 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

}  // namespace tidewire
