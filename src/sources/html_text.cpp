#include "sources/html_text.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/core/ascii.hpp"
#include "base/text/strings.hpp"

namespace tidewire {
namespace {

// ---- HTML character references ----------------------------------------------

struct HtmlEntity {
  const char* name;
  char32_t first;
  char32_t second;
};

#include "sources/html_entities.inc"

const HtmlEntity* findEntity(std::string_view name) {
  const HtmlEntity* end = std::end(kHtmlEntities);
  const HtmlEntity* it = std::lower_bound(
      std::begin(kHtmlEntities), end, name,
      [](const HtmlEntity& e, std::string_view n) { return std::string_view(e.name) < n; });
  return it != end && std::string_view(it->name) == name ? it : nullptr;
}

// Numeric references to the C1 range mean the Windows-1252 characters.
constexpr char32_t kWindows1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

void appendUTF8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// "&#65;", "&#x41;": s starts at the '&'. Returns the bytes consumed, 0 when
// this is no reference (the '&' is then literal).
size_t decodeNumericRef(std::string_view s, std::string& out) {
  if (s.size() <= 3) return 0;
  size_t i = 2;
  bool hex = s[i] == 'x' || s[i] == 'X';
  if (hex) ++i;
  const size_t digitsStart = i;
  int64_t x = 0;
  while (i < s.size()) {
    int d = hex ? hexDigitValue(s[i]) : (s[i] >= '0' && s[i] <= '9' ? s[i] - '0' : -1);
    if (d < 0) break;
    x = std::min<int64_t>(x * (hex ? 16 : 10) + d, 0x110000);  // saturate past the last code point
    ++i;
  }
  bool semicolon = i < s.size() && s[i] == ';';
  // "&#x;" counts as a reference (to U+FFFD); "&#;" and "&#q" do not.
  if (i == digitsStart && !(hex && semicolon)) return 0;
  if (semicolon) ++i;
  char32_t c = static_cast<char32_t>(x);
  if (c >= 0x80 && c <= 0x9F) {
    c = kWindows1252[c - 0x80];
  } else if (c == 0 || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
    c = 0xFFFD;
  }
  appendUTF8(out, c);
  return i;
}

// "&amp;", "&eacute", "&notit;": s starts at the '&'. Returns bytes consumed.
size_t decodeNamedRef(std::string_view s, std::string& out) {
  size_t i = 1;
  while (i < s.size() && isASCIIAlnum(s[i])) ++i;
  if (i < s.size() && s[i] == ';') ++i;
  std::string_view name = s.substr(1, i - 1);
  if (name.empty()) {
    out.push_back('&');
    return 1;
  }
  if (const HtmlEntity* e = findEntity(name)) {
    appendUTF8(out, e->first);
    if (e->second != 0) appendUTF8(out, e->second);
    return i;
  }
  // Legacy names are recognised as a prefix of a longer run ("&notit;" is "¬it;").
  size_t maxLen = std::min(name.size() - 1, kLongestEntityWithoutSemicolon);
  for (size_t j = maxLen; j > 1; --j) {
    const HtmlEntity* e = findEntity(name.substr(0, j));
    if (e != nullptr && e->second == 0) {
      appendUTF8(out, e->first);
      return j + 1;
    }
  }
  out.append(s.substr(0, i));
  return i;
}

// ---- Markup removal ----------------------------------------------------------

bool startsWithFold(std::string_view s, size_t at, std::string_view lowerPrefix) {
  if (s.size() - at < lowerPrefix.size()) return false;
  for (size_t k = 0; k < lowerPrefix.size(); ++k) {
    char c = s[at + k];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lowerPrefix[k]) return false;
  }
  return true;
}

// Finds the next occurrence of a needle (ASCII case ignored) for positions
// that only move forward, reusing the last answer so a scan stays linear
// even when the needle never comes.
class ForwardFinder {
 public:
  explicit ForwardFinder(std::string_view lowerNeedle) : needle_(lowerNeedle) {}

  size_t find(std::string_view s, size_t from) {
    if (searched_ && (found_ == std::string_view::npos || found_ >= from)) return found_;
    searched_ = true;
    found_ = std::string_view::npos;
    for (size_t i = from; i < s.size(); ++i) {
      const void* hit = std::memchr(s.data() + i, needle_[0], s.size() - i);
      if (hit == nullptr) break;
      i = static_cast<const char*>(hit) - s.data();
      if (startsWithFold(s, i, needle_)) {
        found_ = i;
        break;
      }
    }
    return found_;
  }

 private:
  std::string_view needle_;
  bool searched_ = false;
  size_t found_ = std::string_view::npos;
};

// Replaces every script or style block (opening tag to the first matching
// closing tag, any case, across lines) by one blank, compacting in place.
void removeScriptAndStyle(std::string& text) {
  struct Block {
    std::string_view open;
    std::string_view close;
    ForwardFinder closeFinder;
  };
  Block blocks[] = {{"<script", "</script>", ForwardFinder("</script>")},
                    {"<style", "</style>", ForwardFinder("</style>")}};
  ForwardFinder gtFinder(">");
  const std::string_view s = text;
  char* out = text.data();
  size_t written = 0;
  size_t copied = 0;  // input before this has been written out
  size_t i = 0;
  while (i < s.size()) {
    const void* lt = std::memchr(s.data() + i, '<', s.size() - i);
    if (lt == nullptr) break;
    i = static_cast<const char*>(lt) - s.data();
    size_t matchEnd = std::string_view::npos;
    for (Block& b : blocks) {
      if (!startsWithFold(s, i, b.open)) continue;
      size_t gt = gtFinder.find(s, i + b.open.size());
      if (gt == std::string_view::npos) break;
      size_t close = b.closeFinder.find(s, gt + 1);
      if (close != std::string_view::npos) matchEnd = close + b.close.size();
      break;
    }
    if (matchEnd == std::string_view::npos) {
      ++i;
      continue;
    }
    std::memmove(out + written, s.data() + copied, i - copied);
    written += i - copied;
    out[written++] = ' ';
    copied = i = matchEnd;
  }
  if (copied == 0) return;
  std::memmove(out + written, s.data() + copied, s.size() - copied);
  text.resize(written + s.size() - copied);
}

// Byte classes for the tag and white space pass.
enum : uint8_t { kPlain = 0, kSpace = 1, kOpen = 2 };

constexpr std::array<uint8_t, 256> makeByteClasses() {
  std::array<uint8_t, 256> classes{};
  for (char c : {' ', '\t', '\n', '\f', '\r'}) classes[static_cast<unsigned char>(c)] = kSpace;
  classes['<'] = kOpen;
  return classes;
}
constexpr std::array<uint8_t, 256> kByteClass = makeByteClasses();

// Whether the tag and white space pass may have to change the byte at p
// (next: the byte after it, end: whether there is none). Every other byte,
// after plain text, stays as it is: a plain byte, or a single blank between
// two plain bytes. Control bytes count too, so that blocks can test them
// with one comparison; the pass then keeps them by its general rule.
bool mayChangeInRun(unsigned char c, bool end, unsigned char next) {
  if (c == ' ') return end || next <= ' ' || next == '<';
  return c < ' ' || c == '<';
}

// The first byte in [p, end) that mayChangeInRun, or end.
const char* findRunEnd(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i blank = _mm_set1_epi8(' ');
  const __m128i open = _mm_set1_epi8('<');
  auto atMostBlank = [&](__m128i bytes) {
    return _mm_cmpeq_epi8(_mm_min_epu8(bytes, blank), bytes);
  };
  // Each block also reads the byte after it, so it needs 17 bytes.
  while (end - p > 16) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
    __m128i blanks = _mm_cmpeq_epi8(bytes, blank);
    __m128i nextEndsBlank = _mm_or_si128(atMostBlank(next), _mm_cmpeq_epi8(next, open));
    __m128i change = _mm_or_si128(_mm_andnot_si128(blanks, atMostBlank(bytes)),
                                  _mm_cmpeq_epi8(bytes, open));
    change = _mm_or_si128(change, _mm_and_si128(blanks, nextEndsBlank));
    if (int mask = _mm_movemask_epi8(change)) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  for (; p < end; ++p) {
    bool last = p + 1 == end;
    if (mayChangeInRun(static_cast<unsigned char>(*p), last,
                       last ? 0 : static_cast<unsigned char>(p[1])))
      break;
  }
  return p;
}

// Replaces every tag by a blank and collapses white space runs into one
// blank, dropping blanks at both ends; compacts in place in one pass. Runs
// of text that stay as they are move as a block; the bytes at their ends go
// one at a time.
void stripTagsAndCollapse(std::string& text) {
  const size_t n = text.size();
  char* buf = text.data();
  size_t w = 0;
  bool pendingBlank = false;
  size_t nextGt = 0;  // the next '>' at or after the scan position; npos when none
  bool gtKnown = false;
  size_t i = 0;
  while (i < n) {
    if (!pendingBlank && w > 0) {
      size_t run = static_cast<size_t>(findRunEnd(buf + i, buf + n) - (buf + i));
      if (w != i) std::memmove(buf + w, buf + i, run);
      w += run;
      i += run;
      if (i == n) break;
    }
    const char c = buf[i];
    const uint8_t kind = kByteClass[static_cast<unsigned char>(c)];
    if (kind == kSpace) {
      pendingBlank = true;
      ++i;
      continue;
    }
    if (kind == kOpen) {
      if (!gtKnown || (nextGt != std::string::npos && nextGt <= i)) {
        const void* gt = std::memchr(buf + i + 1, '>', n - i - 1);
        nextGt = gt == nullptr ? std::string::npos : static_cast<const char*>(gt) - buf;
        gtKnown = true;
      }
      if (nextGt != std::string::npos && nextGt > i + 1) {
        pendingBlank = true;
        i = nextGt + 1;
        continue;
      }
      // A '<' that opens no tag is plain text.
    }
    if (pendingBlank) {
      if (w > 0) buf[w++] = ' ';
      pendingBlank = false;
    }
    buf[w++] = c;
    ++i;
  }
  text.resize(w);
}

}  // namespace

namespace {

// Appends text to out with its character references decoded.
void appendUnescaped(std::string_view text, std::string& out) {
  size_t amp = text.find('&');
  if (amp == std::string_view::npos) {
    out.append(text);
    return;
  }
  out.reserve(out.size() + text.size());
  size_t copied = 0;
  while (amp != std::string_view::npos) {
    out.append(text.substr(copied, amp - copied));
    std::string_view rest = text.substr(amp);
    size_t used = 0;
    if (rest.size() > 1 && rest[1] == '#')
      used = decodeNumericRef(rest, out);
    else if (rest.size() > 1)
      used = decodeNamedRef(rest, out);
    if (used == 0) {
      out.push_back('&');
      used = 1;
    }
    copied = amp + used;
    amp = text.find('&', copied);
  }
  out.append(text.substr(copied));
}

// Fills out with the cleaned text, but for white space outside ASCII at its
// ends.
void cleanUntrimmed(std::string_view text, std::string& out) {
  out.clear();
  appendUnescaped(text, out);
  if (out.find('<') != std::string::npos) removeScriptAndStyle(out);
  stripTagsAndCollapse(out);
}

}  // namespace

std::string unescapeHTML(std::string_view text) {
  std::string out;
  appendUnescaped(text, out);
  return out;
}

std::string cleanText(std::string_view text) {
  std::string out;
  cleanUntrimmed(text, out);
  // Runs of ASCII blanks are gone; other white space may still edge the text.
  std::string scratch;
  std::string_view trimmed = trimmedView(out, scratch);
  if (trimmed.size() != out.size()) return std::string(trimmed);
  return out;
}

std::string cleanText(std::string_view text, std::string& work) {
  cleanUntrimmed(text, work);
  std::string scratch;
  return std::string(trimmedView(work, scratch));
}

}  // namespace tidewire
