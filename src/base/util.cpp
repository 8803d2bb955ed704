/*
 * UTF-8 text helpers, environment readers, a quoting routine and UTC date handling. Most text
 * routines walk the input one code point at a time through decodeRune, which turns each bad byte
 * into U+FFFD of width one. They take a faster path over plain ASCII, either byte by byte or eight
 * bytes at a time. On the date side, every parser reads fields into integers and ends in makeTime,
 * which checks the calendar, applies the offset and the instant range, and hands the seconds to
 * fromUnix. The formatters split an instant with civilFromTime and write it through writeCivil
 * into fixed stack buffers.
 */
#include "base/util.hpp"

#include <re2/re2.h>
#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <unordered_set>

#include "base/json.hpp"

namespace tidewire {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

/// Decodes one code point at s[i]; invalid bytes decode as U+FFFD of width 1.
char32_t decodeRune(std::string_view s, size_t i, size_t& width) {
  // utf8proc_iterate returns the sequence length, or a negative error code when the bytes at i are
  // not valid UTF-8; that error case becomes a one-byte U+FFFD so callers always advance and never
  // loop.
  utf8proc_int32_t cp = 0;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                            static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
  if (n <= 0 || cp < 0) {
    width = 1;
    return kReplacement;
  }
  width = static_cast<size_t>(n);
  return static_cast<char32_t>(cp);
}

char lowerASCII(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

// Eight bytes at a time: a word of ASCII bytes has no high bit set, and its
// capitals are the bytes that land in 'A'..'Z' (no byte carries into the next).
constexpr uint64_t kEachByte = 0x0101010101010101ULL;
// A byte of 0x80 in every lane; ANDing a word with it is zero only when all eight bytes are ASCII.
constexpr uint64_t kHighBits = 0x80 * kEachByte;

uint64_t loadWord(const char* at) {
  uint64_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// Adding 0x3F puts a byte's high bit on exactly when it is at least 'A', and adding 0x25 does the
// same when it is past 'Z'. Inputs are at most 0x7F, so no sum reaches 0x100 and no lane carries
// into the next. For 'A' (0x41): 0x80 has its high bit set, 0x66 does not, so the lane's 0x80
// shifted right by two gives 0x20, and 0x41|0x20 is 'a'. For '[' (0x5B), 0x5B+0x25 is 0x80, so it
// is excluded.
uint64_t lowerASCIIWord(uint64_t word) {
  uint64_t atLeastA = word + (0x80 - 'A') * kEachByte;
  uint64_t pastZ = word + (0x80 - 'Z' - 1) * kEachByte;
  uint64_t capitals = atLeastA & ~pastZ & kHighBits;
  return word | capitals >> 2;
}

// The word loop stops at the first word that holds a non-ASCII byte, because lowerASCIIWord
// assumes every lane is below 0x80. From there the tail, including that word, is lowered one byte
// at a time.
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
  // Returns the index where the last code point begins, not its width. It steps back over at most
  // three continuation bytes. For "é" (C3 A9), start moves from 1 to 0, the decode gives width 2
  // and 0+2 equals the size, so it returns 0. When the decoded sequence does not end exactly at
  // the end of s, only the final byte is taken.
  size_t start = s.size() - 1;
  for (size_t back = 0; back < 3 && start > 0; ++back) {
    if ((static_cast<unsigned char>(s[start]) & 0xC0) != 0x80) break;
    --start;
  }
  size_t width = 0;
  decodeRune(s, start, width);
  return start + width == s.size() ? start : s.size() - 1;
}

// Applies map to each code point: ASCII bytes go straight through map, other sequences are decoded
// and re-encoded. Invalid bytes therefore come out as the encoded form of whatever map returns for
// U+FFFD.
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

// Strips Unicode white space from both ends (tab through CR, space, NEL, NBSP, U+1680,
// U+2000–U+200A, line and paragraph separators and the like), leaving inner spaces alone. An input
// made only of such characters gives an empty string.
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

std::string toLower(std::string_view s) {
  // ASCII runs are copied and lowered in bulk; only the other characters are
  // decoded, and one whose lower case is itself keeps its original bytes.
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t run = asciiRunEnd(s, i);
    if (run > i) {
      size_t at = out.size();
      out.append(s, i, run - i);
      lowerASCIIInPlace(out.data() + at, run - i);
      i = run;
      continue;
    }
    size_t width = 0;
    char32_t c = decodeRune(s, i, width);
    auto lower = static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
    // An invalid byte decodes to U+FFFD, whose lower case is itself; without the second test its
    // raw byte would be copied, so here it is written out as an encoded U+FFFD instead.
    if (lower == c && c != kReplacement) {
      out.append(s, i, width);
    } else {
      appendRune(out, lower);
    }
    i += width;
  }
  return out;
}

std::string toUpper(std::string_view s) {
  return mapRunes(s, [](char32_t c) -> char32_t {
    if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 32 : c;
    return static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(c)));
  });
}

// Lowers only A–Z and leaves every other byte, including UTF-8 sequences, untouched.
std::string asciiLower(std::string_view s) {
  std::string out(s);
  lowerASCIIInPlace(out.data(), out.size());
  return out;
}

// Compares byte by byte with only A–Z folded, so strings that differ in length are never equal.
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

// Keeps empty pieces: "a,,b" split on "," gives "a", "" and "b", and an empty s gives one empty
// piece. An empty separator returns s whole rather than splitting it.
std::vector<std::string> split(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  if (sep.empty()) {
    out.emplace_back(s);
    return out;
  }
  size_t start = 0;
  for (size_t at; (at = s.find(sep, start)) != std::string_view::npos; start = at + sep.size()) {
    out.emplace_back(s.substr(start, at - start));
  }
  out.emplace_back(s.substr(start));
  return out;
}

// Each invalid byte counts as one code point, since decodeRune gives it width 1.
size_t runeCount(std::string_view s) {
  size_t count = 0;
  for (size_t i = 0; i < s.size(); ++count) {
    size_t width = 0;
    decodeRune(s, i, width);
    i += width;
  }
  return count;
}

// Writes the 1–4 byte UTF-8 encoding of cp; the appended length is whatever utf8proc_encode_char
// reports.
void appendRune(std::string& out, char32_t cp) {
  utf8proc_uint8_t buffer[4];
  auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buffer);
  out.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
}

size_t utf8SequenceLength(std::string_view s, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  // The lead byte fixes the length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3, 11110xxx is 4. A
  // stray continuation byte (10xxxxxx) or 0xF8 and above gives 0.
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  }
  // Lead bytes C0 and C1 could only encode values below 0x80, so C0 80 is rejected.
  if (n == 2 && c < 0xC2) return 0;  // overlong
  if (n == 3) {
    unsigned cp = ((c & 0x0F) << 12) | ((byte(i + 1) & 0x3F) << 6) | (byte(i + 2) & 0x3F);
    // Three-byte forms must encode at least U+0800 and must not be UTF-16 surrogates: E0 80 80
    // (value 0) and ED A0 80 (U+D800) both return 0.
    if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  }
  if (n == 4) {
    unsigned cp = ((c & 0x07) << 18) | ((byte(i + 1) & 0x3F) << 12) | ((byte(i + 2) & 0x3F) << 6) |
                  (byte(i + 3) & 0x3F);
    // F4 90 80 80 would be 0x110000 and is rejected; this also rejects the lead bytes F5–F7 that
    // the length test lets through.
    if (cp < 0x10000 || cp > 0x10FFFF) return 0;
  }
  return n;
}

// Valid sequences are copied byte for byte, and each invalid byte becomes its own EF BF BD. The
// output is valid UTF-8, with the same length as the input or longer.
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
    if (c == kReplacement && width == 1) {
      appendRune(out, kReplacement);
    } else {
      out.append(s, i, width);
    }
    i += width;
  }
  return out;
}

// Commas and newlines both separate fields; each field is trimmed and empty ones dropped, so "a,
// b\n\n,c" gives "a", "b" and "c".
std::vector<std::string> splitFields(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '\n' || s[i] == ',') {
      std::string piece = trim(s.substr(start, i - start));
      if (!piece.empty()) out.push_back(std::move(piece));
      start = i + 1;
    }
  }
  return out;
}

// Entries are trimmed, blanks dropped, and duplicates found with toLower. The first spelling seen
// is kept and order is preserved.
std::vector<std::string> dedupeStrings(const std::vector<std::string>& items) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const std::string& item : items) {
    std::string trimmed = trim(item);
    if (trimmed.empty()) continue;
    if (seen.insert(toLower(trimmed)).second) out.push_back(std::move(trimmed));
  }
  return out;
}

// Any pattern that fails to compile aborts the process after printing it. RE2::Quiet stops RE2
// logging the error itself, so only this message appears.
std::vector<std::unique_ptr<re2::RE2>> mustRegexes(const std::vector<std::string>& patterns) {
  std::vector<std::unique_ptr<re2::RE2>> out;
  for (const std::string& pattern : patterns) {
    auto re = std::make_unique<re2::RE2>(pattern, RE2::Quiet);
    if (!re->ok()) {
      std::fprintf(stderr, "bad built-in pattern %s: %s\n", pattern.c_str(), re->error().c_str());
      std::abort();
    }
    out.push_back(std::move(re));
  }
  return out;
}

// places may be negative: roundN(1234, -2) scales by 0.01 to 12.34, rounds to 12 and gives 1200.
double roundN(double value, int places) {
  double scale = std::pow(10.0, places);
  return std::round(value * scale) / scale;
}

// from_chars does not accept a leading '+', so one is skipped by hand, while "+" alone and "+-5"
// are refused. Trailing text, an out-of-range value or an unset or empty variable all give def:
// "+42" gives 42, "42x" gives def.
int64_t envInt(const std::string& name, int64_t def) {
  std::string text = getEnv(name);
  if (text.empty()) return def;
  const char* begin = text.c_str() + (text[0] == '+' ? 1 : 0);
  if (text[0] == '+' && (text.size() == 1 || text[1] == '-')) return def;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(begin, text.c_str() + text.size(), value);
  if (ec != std::errc() || end != text.c_str() + text.size()) return def;
  return value;
}

// The variable's text is read by the JSON module's numberValue; whenever that reports no number,
// def is returned.
double envFloat(const std::string& name, double def) {
  auto parsed = numberValue(Value(getEnv(name)));
  return parsed.ok ? parsed.value : def;
}

std::string quoteGo(std::string_view s) {
  std::string out = "\"";
  char buffer[16];
  for (size_t i = 0; i < s.size();) {
    size_t width = 0;
    char32_t c = decodeRune(s, i, width);
    // A U+FFFD that was really present in the input has width 3 and is not flagged; only a lone
    // high byte is.
    bool invalid = c == kReplacement && width == 1 && static_cast<unsigned char>(s[i]) >= 0x80;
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

// ---- Dates and times -------------------------------------------------------

namespace {

/// Instants are nanoseconds in 64 bits: the seconds either side of 1970 that
/// they hold (about the years 1678 to 2262) and that are written and read back.
constexpr int64_t kInstantLimitSeconds = std::numeric_limits<int64_t>::max() / 1000000000 - 1;

// One instant split into UTC calendar fields, with the sub-second part as nanos in 0–999999999.
struct Civil {
  int64_t year;
  unsigned month, day, hour, minute, second;
  int64_t nanos;
};

/// Division rounding toward negative infinity (never negates, so INT64_MIN is safe).
int64_t floorDiv(int64_t a, int64_t b) {
  // Example: floorDiv(-1, 1000000000) has q = 0 and a non-zero remainder with differing signs, so
  // it gives -1. One nanosecond before 1970 thus lands in 1969.
  int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Shifting by 719468 counts days from 0000-03-01, so a year ends with February and leap days fall
// at the end of the year. Eras are 400 years of 146097 days. Trace for t = 0: days 719468, era 4,
// doe 135080, yoe 369, doy 306, mp 10, d 1, m 1, and y = 369 + 1600 + 1 = 1970.
Civil civilFromTime(TimePoint t) {
  int64_t ns = t.time_since_epoch().count();
  int64_t secs = floorDiv(ns, 1000000000);
  int64_t nanos = ns % 1000000000;
  if (nanos < 0) nanos += 1000000000;
  int64_t days = floorDiv(secs, 86400);
  int64_t rem = secs - days * 86400;
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  int64_t y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
  return Civil{y,
               m,
               d,
               static_cast<unsigned>(rem / 3600),
               static_cast<unsigned>(rem % 3600 / 60),
               static_cast<unsigned>(rem % 60),
               nanos};
}

// Matches text literally at pos and advances only on success, so a failed match leaves pos where
// it was.
bool expect(std::string_view s, size_t& pos, std::string_view text) {
  if (s.substr(pos, text.size()) != text) return false;
  pos += text.size();
  return true;
}

std::optional<TimePoint> makeTime(int64_t y, int mo, int d, int h, int mi, int sec, int64_t nanos,
                                  int64_t offsetSeconds) {
  // The month range is tested before daysInMonth runs, and the short-circuit keeps it from
  // indexing with a bad month. Second 60 is refused. Fields come from readDigits, so none are
  // negative.
  if (mo < 1 || mo > 12 || d < 1 || d > static_cast<int>(daysInMonth(y, mo)) || h > 23 || mi > 59 ||
      sec > 59) {
    return std::nullopt;
  }
  // The offset is subtracted: 12:00 at +02:00 becomes 10:00 UTC, which is 36000 seconds into the
  // day.
  int64_t secs = daysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + sec - offsetSeconds;
  // Checked here so a date outside the held range is refused rather than saturated by fromUnix.
  if (secs > kInstantLimitSeconds || secs < -kInstantLimitSeconds) return std::nullopt;
  return fromUnix(secs, nanos);
}

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, 7> kDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                   "Thursday", "Friday", "Saturday"};

/// Reads a day or month name at s[pos] in any case, advancing pos past it.
bool nameAt(std::string_view s, size_t& pos, std::string_view name) {
  // The first letter rules out most names at once.
  if (pos >= s.size() || lowerASCII(s[pos]) != lowerASCII(name[0])) return false;
  // name is one of the fixed non-empty names, so reading name[0] is in range; the match ignores
  // letter case.
  if (!equalFoldASCII(s.substr(pos, name.size()), name)) return false;
  pos += name.size();
  return true;
}

std::optional<int> monthAt(std::string_view s, size_t& pos) {
  for (size_t i = 0; i < kMonths.size(); ++i) {
    if (nameAt(s, pos, kMonths[i])) return static_cast<int>(i) + 1;
  }
  return std::nullopt;
}

bool shortDayAt(std::string_view s, size_t& pos) {
  return std::any_of(kDays.begin(), kDays.end(),
                     [&](std::string_view day) { return nameAt(s, pos, day.substr(0, 3)); });
}

bool longDayAt(std::string_view s, size_t& pos) {
  return std::any_of(kDays.begin(), kDays.end(),
                     [&](std::string_view day) { return nameAt(s, pos, day); });
}

/// "15:04:05"
bool clockAt(std::string_view s, size_t& pos, int& h, int& mi, int& sec) {
  // Exactly two digits per field; values are range-checked later in makeTime.
  auto hh = readDigits(s, pos, 2);
  if (!hh || !expect(s, pos, ":")) return false;
  auto mm = readDigits(s, pos, 2);
  if (!mm || !expect(s, pos, ":")) return false;
  auto ss = readDigits(s, pos, 2);
  if (!ss) return false;
  h = *hh, mi = *mm, sec = *ss;
  return true;
}

/// "Mon, 02 Jan 2006 15:04:05 GMT"
std::optional<TimePoint> parseRFC1123(std::string_view s) {
  // Every separator and the closing " GMT" must be exact, and nothing may follow. The day name is
  // required but is not checked against the date.
  size_t pos = 0;
  int h, mi, sec;
  if (!shortDayAt(s, pos) || !expect(s, pos, ", ")) return std::nullopt;
  auto d = readDigits(s, pos, 2);
  if (!d || !expect(s, pos, " ")) return std::nullopt;
  auto mo = monthAt(s, pos);
  if (!mo || !expect(s, pos, " ")) return std::nullopt;
  auto y = readDigits(s, pos, 4);
  if (!y || !expect(s, pos, " ") || !clockAt(s, pos, h, mi, sec)) return std::nullopt;
  if (!expect(s, pos, " GMT") || pos != s.size()) return std::nullopt;
  return makeTime(*y, *mo, *d, h, mi, sec, 0, 0);
}

/// "Monday, 02-Jan-06 15:04:05 MST" (zone abbreviations read as UTC).
std::optional<TimePoint> parseRFC850(std::string_view s) {
  // The zone is three or more capital letters and is ignored, so the time is taken as UTC.
  size_t pos = 0;
  int h, mi, sec;
  if (!longDayAt(s, pos) || !expect(s, pos, ", ")) return std::nullopt;
  auto d = readDigits(s, pos, 2);
  if (!d || !expect(s, pos, "-")) return std::nullopt;
  auto mo = monthAt(s, pos);
  if (!mo || !expect(s, pos, "-")) return std::nullopt;
  auto yy = readDigits(s, pos, 2);
  if (!yy || !expect(s, pos, " ") || !clockAt(s, pos, h, mi, sec) || !expect(s, pos, " ")) {
    return std::nullopt;
  }
  size_t zone = pos;
  while (pos < s.size() && s[pos] >= 'A' && s[pos] <= 'Z') ++pos;
  if (pos - zone < 3 || pos != s.size()) return std::nullopt;
  // Two-digit years pivot at 69: 69–99 are 1969–1999 and 00–68 are 2000–2068.
  int year = *yy >= 69 ? 1900 + *yy : 2000 + *yy;
  return makeTime(year, *mo, *d, h, mi, sec, 0, 0);
}

/// "Mon Jan _2 15:04:05 2006"
std::optional<TimePoint> parseANSIC(std::string_view s) {
  // The day may be padded with a space ("Jan  2") or written with one or two digits, so "Jan 2"
  // and "Jan 02" also pass.
  size_t pos = 0;
  int h, mi, sec;
  if (!shortDayAt(s, pos) || !expect(s, pos, " ")) return std::nullopt;
  auto mo = monthAt(s, pos);
  if (!mo || !expect(s, pos, " ")) return std::nullopt;
  if (pos < s.size() && s[pos] == ' ') ++pos;
  size_t start = pos;
  while (pos < s.size() && pos - start < 2 && s[pos] >= '0' && s[pos] <= '9') ++pos;
  if (pos == start) return std::nullopt;
  // At most two digits reach stoi here, so it cannot fail or overflow.
  int day = std::stoi(std::string(s.substr(start, pos - start)));
  if (!expect(s, pos, " ") || !clockAt(s, pos, h, mi, sec) || !expect(s, pos, " ")) {
    return std::nullopt;
  }
  auto y = readDigits(s, pos, 4);
  if (!y || pos != s.size()) return std::nullopt;
  return makeTime(*y, *mo, day, h, mi, sec, 0, 0);
}

// Built once on first use; the match is case-insensitive and must cover the whole text, with white
// space allowed at either end.
const re2::RE2& relativeAgoPattern() {
  static const re2::RE2 pattern(
      R"((?i)^\s*(\d+)\s+(minute|minutes|hour|hours|day|days|week|weeks|month|months)\s+ago\s*$)");
  return pattern;
}

/// The length of each unit of a relative date, by the start of its name.
struct AgoUnit {
  std::string_view prefix;
  int64_t seconds;
};
constexpr AgoUnit kAgoUnits[] = {
    {"minute", 60}, {"hour", 3600}, {"day", 86400}, {"week", 7 * 86400}, {"month", 30 * 86400},
};

// Matching by prefix lets the plural share the singular's entry: "minutes" starts with "minute". A
// month counts as 30 days. Callers pass the unit lowered.
int64_t agoUnitSeconds(std::string_view unit) {
  for (const AgoUnit& known : kAgoUnits) {
    if (startsWith(unit, known.prefix)) return known.seconds;
  }
  return kAgoUnits[0].seconds;  // the pattern admits no other unit
}

/// The instant count units before now. A count that reaches past the
/// earliest instant the program holds (any count of 20 digits does) gives
/// that instant: such an item is as old as an item can be.
TimePoint unitsAgo(std::string_view count, int64_t unitSeconds) {
  // earliest is the lowest instant that is written and read back, which is kInstantLimitSeconds
  // before 1970.
  const TimePoint earliest = fromUnix(-kInstantLimitSeconds);
  TimePoint current = now();
  int64_t nowSeconds = toUnixSeconds(current);
  int64_t nanos = current.time_since_epoch().count() % 1000000000;
  if (nanos < 0) nanos += 1000000000;
  int64_t reach = nowSeconds + kInstantLimitSeconds;  // seconds back to the earliest instant
  uint64_t units = 0;
  auto [end, ec] = std::from_chars(count.data(), count.data() + count.size(), units);
  // Comparing units with reach / unitSeconds keeps units * unitSeconds from overflowing. A
  // 20-digit count overflows uint64 in from_chars and falls to the same branch.
  if (ec != std::errc() || end != count.data() + count.size() || reach < 0 ||
      units > static_cast<uint64_t>(reach / unitSeconds)) {
    return earliest;
  }
  // The current sub-second part is kept: "3 hours ago" is now minus 10800 seconds, with the same
  // nanoseconds.
  return fromUnix(nowSeconds - static_cast<int64_t>(units) * unitSeconds, nanos);
}

/// Writes value as exactly n decimal digits (zero-padded) at out.
void writeDigits(char* out, int64_t value, int n) {
  // Fills from the right; only the low n digits of value are written.
  for (int i = n - 1; i >= 0; --i, value /= 10) out[i] = static_cast<char>('0' + value % 10);
}

/// The length of "2006-01-02" and of "2006-01-02T15:04:05".
constexpr size_t kDateEnd = 10;
constexpr size_t kClockEnd = 19;

/// Writes "2006-01-02", with "T15:04:05" when withClock, at out and returns
/// its length. Instants only hold the years 1677 to 2262: four digits.
size_t writeCivil(char* out, const Civil& c, bool withClock) {
  // out must hold 10 bytes, or 19 when withClock. The year is always written as four digits.
  writeDigits(out, c.year, 4);
  out[4] = '-';
  writeDigits(out + 5, c.month, 2);
  out[7] = '-';
  writeDigits(out + 8, c.day, 2);
  if (!withClock) return kDateEnd;
  out[10] = 'T';
  writeDigits(out + 11, c.hour, 2);
  out[13] = ':';
  writeDigits(out + 14, c.minute, 2);
  out[16] = ':';
  writeDigits(out + 17, c.second, 2);
  return kClockEnd;
}

}  // namespace

// A result of nullopt leaves pos where it was; on success pos moves by exactly n. Example: "2024"
// with n = 4 gives 2024 and moves pos to 4.
std::optional<int> readDigits(std::string_view s, size_t& pos, size_t n) {
  if (pos + n > s.size()) return std::nullopt;
  int value = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  pos += n;
  return value;
}

// The inverse of civilFromTime: January and February count as months 10 and 11 of the year before.
// For 1970-01-01: y 1969, era 4, yoe 369, doy 306, doe 135080, and 4*146097 + 135080 - 719468 = 0.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool isLeap(int64_t y) {
  // 1900 is not a leap year, 2000 is.
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

unsigned daysInMonth(int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be 1–12, because the table is indexed by m - 1.
  return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

TimePoint fromUnix(int64_t seconds, int64_t nanos) {
  // Times beyond the range of instants saturate.
  if (seconds > kInstantLimitSeconds) return TimePoint::max();
  if (seconds < -kInstantLimitSeconds) return TimePoint::min();
  // Within the limit, seconds * 1e9 plus nanos stays inside int64.
  return TimePoint(std::chrono::nanoseconds(seconds * 1000000000 + nanos));
}

int64_t toUnixSeconds(TimePoint t) {
  // Rounds toward negative infinity, so an instant one nanosecond before 1970 gives -1, not 0.
  return floorDiv(t.time_since_epoch().count(), 1000000000);
}

std::optional<int64_t> dateToUnix(std::string_view date) {
  // Only the first ten characters are read; anything after the day is ignored. Invalid dates such
  // as "2024-02-30" give nullopt.
  if (date.size() < 10) return std::nullopt;
  size_t pos = 0;
  auto y = readDigits(date, pos, 4);
  if (!y || !expect(date, pos, "-")) return std::nullopt;
  auto m = readDigits(date, pos, 2);
  if (!m || !expect(date, pos, "-")) return std::nullopt;
  auto d = readDigits(date, pos, 2);
  if (!d) return std::nullopt;
  auto t = makeTime(*y, *m, *d, 0, 0, 0, 0, 0);
  if (!t) return std::nullopt;
  return toUnixSeconds(*t);
}

namespace {
std::optional<int64_t> wholeDaysBetween(std::string_view start, std::string_view end) {
  auto a = dateToUnix(start);
  auto b = dateToUnix(end);
  if (!a || !b) return std::nullopt;
  // Both values are midnights, so the difference is a whole multiple of 86400.
  return (*b - *a) / 86400;  // truncates toward zero
}
}  // namespace

int lookbackHours(std::string_view start, std::string_view end) {
  auto days = wholeDaysBetween(start, end);
  if (!days) return 168;
  // Both end days count: 2024-01-01 to 2024-01-03 is 2 days, so 72 hours. An end before the start
  // gives 0 or fewer hours, which is raised to 24.
  int64_t hours = (*days + 1) * 24;
  return hours < 24 ? 24 : static_cast<int>(hours);
}

// Gives one of three fixed texts from the day count: one for 1 day or less (negative spans
// included), one for more than 7 days, and a third for the span in between or for an invalid date.
std::string tbsForRange(std::string_view start, std::string_view end) {
  auto days = wholeDaysBetween(start, end);
  if (!days) return "qdr:w";
  if (*days <= 1) return "qdr:d";
  if (*days > 7) return "qdr:m";
  return "qdr:w";
}

std::string normalizeLooseDate(std::string_view text) {
  std::string trimmed = trim(text);
  if (trimmed.empty()) return "";
  // Text shaped like "YYYY-MM-DD" is passed through as it stands, without being checked as a date.
  if (trimmed.size() >= 10 && trimmed[4] == '-' && trimmed[7] == '-') return trimmed;
  std::string count;
  std::string unit;
  // Only a text that starts with a digit can be a relative date.
  bool mayBeRelative = trimmed[0] >= '0' && trimmed[0] <= '9';
  // The first-character test avoids running the regex on texts that cannot match it.
  if (mayBeRelative && RE2::FullMatch(trimmed, relativeAgoPattern(), &count, &unit)) {
    return rfc3339Nano(unitsAgo(count, agoUnitSeconds(asciiLower(unit))));
  }
  // Tried in order, and the first form that parses wins; text none of them read is returned
  // trimmed.
  for (auto parse : {parseRFC1123, parseRFC850, parseANSIC}) {
    if (auto t = parse(trimmed)) return rfc3339Nano(*t);
  }
  return trimmed;
}

std::string formatDate(TimePoint t) {
  Civil c = civilFromTime(t);
  // A 19-byte buffer is more than the 10 bytes of a plain date.
  char buffer[kClockEnd];
  return std::string(buffer, writeCivil(buffer, c, false));
}

std::string isoZ(TimePoint t) {
  Civil c = civilFromTime(t);
  // 19 bytes for the date and clock, plus one for 'Z'.
  char buffer[kClockEnd + 1];
  size_t size = writeCivil(buffer, c, true);
  buffer[size++] = 'Z';
  return std::string(buffer, size);
}

std::string rfc3339Nano(TimePoint t) {
  Civil c = civilFromTime(t);
  // 19 for the clock, one for '.', nine fraction digits and the 'Z'.
  char buffer[kClockEnd + 11];
  size_t size = writeCivil(buffer, c, true);
  if (c.nanos != 0) {
    buffer[size++] = '.';
    int64_t nanos = c.nanos;
    int digits = 9;
    while (nanos % 10 == 0) nanos /= 10, --digits;
    writeDigits(buffer + size, nanos, digits);
    size += static_cast<size_t>(digits);
  }
  buffer[size++] = 'Z';
  return std::string(buffer, size);
}

std::optional<TimePoint> parseRFC3339(std::string_view s) {
  size_t pos = 0;
  auto y = readDigits(s, pos, 4);
  if (!y || !expect(s, pos, "-")) return std::nullopt;
  auto mo = readDigits(s, pos, 2);
  if (!mo || !expect(s, pos, "-")) return std::nullopt;
  auto d = readDigits(s, pos, 2);
  if (!d || !expect(s, pos, "T")) return std::nullopt;
  int h, mi, sec;
  if (!clockAt(s, pos, h, mi, sec)) return std::nullopt;
  int64_t nanos = 0;
  // A comma works as the decimal mark too. Past nine digits scale reaches zero, so extra digits
  // are read but add nothing.
  if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
    ++pos;
    size_t start = pos;
    int64_t scale = 100000000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      nanos += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }
  int64_t offset = 0;
  // Only an upper-case 'Z' is taken as UTC here.
  if (expect(s, pos, "Z")) {
    // UTC
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int sign = s[pos] == '-' ? -1 : 1;
    ++pos;
    auto oh = readDigits(s, pos, 2);
    if (!oh || !expect(s, pos, ":")) return std::nullopt;
    auto om = readDigits(s, pos, 2);
    if (!om || *oh > 23 || *om > 59) return std::nullopt;
    // "-05:30" gives -19800, and makeTime subtracts it, moving the time 5h30 later in UTC.
    offset = sign * (*oh * 3600 + *om * 60);
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  return makeTime(*y, *mo, *d, h, mi, sec, nanos, offset);
}

}  // namespace tidewire
