// Small shared helpers: text trimming and case, list helpers, rounding,
// numbers from the environment, calendar dates and RFC 3339 times.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/system.hpp"

namespace re2 {
class RE2;
}

namespace tidewire {

/// Trims ASCII and Unicode white space from both ends.
std::string trim(std::string_view s);
/// Unicode-aware lower casing (utf8proc); invalid UTF-8 bytes become U+FFFD.
std::string toLower(std::string_view s);
/// ASCII-only lower casing.
std::string asciiLower(std::string_view s);
std::string toUpper(std::string_view s);
bool equalFoldASCII(std::string_view a, std::string_view b);
bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);
bool contains(std::string_view s, std::string_view part);
std::string join(const std::vector<std::string>& parts, std::string_view sep);
/// Splits at every occurrence of sep (empty pieces kept).
std::vector<std::string> split(std::string_view s, std::string_view sep);
/// Number of Unicode characters (code points) in a UTF-8 text.
size_t runeCount(std::string_view s);
/// Replaces invalid UTF-8 sequences with U+FFFD.
std::string repairUTF8(std::string_view s);
/// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is
/// invalid (cut short, overlong, a surrogate or past U+10FFFF).
size_t utf8SequenceLength(std::string_view s, size_t i);
/// Appends the UTF-8 form of a code point.
void appendRune(std::string& out, char32_t cp);

/// Splits at newlines and commas, trims, drops empty pieces.
std::vector<std::string> splitFields(std::string_view s);
/// Drops blank and case-insensitive duplicate entries (first wins, trimmed).
std::vector<std::string> dedupeStrings(const std::vector<std::string>& items);
/// Compiles fixed patterns of the program; a bad pattern aborts.
std::vector<std::unique_ptr<re2::RE2>> mustRegexes(const std::vector<std::string>& patterns);

/// Rounds half away from zero to n decimal places.
double roundN(double value, int places);
/// Environment number with a default for unset, empty or unparsable values.
int64_t envInt(const std::string& name, int64_t def);
double envFloat(const std::string& name, double def);

/// Quotes a text the way Go's %q does (used in flag listings and messages).
std::string quoteGo(std::string_view s);

// ---- Dates and times (UTC) ----------------------------------------------

/// Reads exactly n ASCII digits at s[pos], advancing pos past them; nullopt
/// (pos unchanged) when fewer are there.
std::optional<int> readDigits(std::string_view s, size_t& pos, size_t n);
/// Days since 1970-01-01 of a proleptic Gregorian date. REQUIRES: month 1-12.
int64_t daysFromCivil(int64_t year, unsigned month, unsigned day);
bool isLeap(int64_t year);
/// Days in a month (1-12) of a year.
unsigned daysInMonth(int64_t year, unsigned month);

/// Unix seconds of midnight UTC of a "YYYY-MM-DD..." text; nullopt if invalid.
std::optional<int64_t> dateToUnix(std::string_view date);
int lookbackHours(std::string_view start, std::string_view end);
std::string tbsForRange(std::string_view start, std::string_view end);
std::string normalizeLooseDate(std::string_view text);

/// "YYYY-MM-DDTHH:MM:SSZ" (whole seconds).
std::string isoZ(TimePoint t);
/// RFC 3339 with up to nine fraction digits, trailing zeros dropped, "Z".
std::string rfc3339Nano(TimePoint t);
/// "YYYY-MM-DD".
std::string formatDate(TimePoint t);
/// Parses RFC 3339 ("2006-01-02T15:04:05Z07:00" with optional fraction).
std::optional<TimePoint> parseRFC3339(std::string_view text);
/// Builds an instant from Unix seconds and nanoseconds (saturating outside 1678-2262).
TimePoint fromUnix(int64_t seconds, int64_t nanos = 0);
int64_t toUnixSeconds(TimePoint t);

}  // namespace tidewire
