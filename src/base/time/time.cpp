/*
 * Converts between instants, counted in 64-bit nanoseconds since 1970 UTC, and civil dates, with
 * era-based day arithmetic both ways. Readers share a position cursor that readDigits, expect and
 * the name readers advance only on a match; parseRFC1123, parseRFC850, parseANSIC and parseRFC3339
 * accept only when the whole text is read and build the instant through makeTime, which checks
 * field ranges and the instant limit. normalizeLooseDate passes ISO-shaped text through, resolves
 * "N units ago" against now and rewrites the older HTTP formats as RFC 3339.
 */
#include "base/time/time.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

#include "base/core/ascii.hpp"
#include "base/text/strings.hpp"

namespace tidewire {

namespace {

/// Instants are nanoseconds in 64 bits: the seconds either side of 1970 that
/// they hold (about the years 1678 to 2262) and that are written and read back.
constexpr int64_t kInstantLimitSeconds = std::numeric_limits<int64_t>::max() / 1000000000 - 1;

// One instant split into UTC calendar fields; month and day start at 1, nanos is 0..999999999.
struct Civil {
  int64_t year;
  unsigned month, day, hour, minute, second;
  int64_t nanos;
};

/// Division rounding toward negative infinity (never negates, so INT64_MIN is safe).
int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  // For -1 ns by 1e9: the quotient 0 has remainder -1 and the signs differ, so the result is -1,
  // the second before 1970.
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

Civil civilFromTime(TimePoint t) {
  int64_t ns = t.time_since_epoch().count();
  int64_t secs = floorDiv(ns, 1000000000);
  // The remainder takes the dividend's sign, so it is moved into 0..999999999: -1 ns is second -1
  // plus 999999999 ns.
  int64_t nanos = ns % 1000000000;
  if (nanos < 0) nanos += 1000000000;
  int64_t days = floorDiv(secs, 86400);
  int64_t rem = secs - days * 86400;
  // Counts days from 0000-03-01 (719468 days before 1970-01-01), so every 400-year era of 146097
  // days starts in March and each leap day ends its year.
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(days - era * 146097);
  // Year of era 0..399, correcting the day of era for the leap days of every 4, 100 and 400 years.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Month from March: 0 is March and 11 February; five months span 153 days, which reproduces the
  // 31/30 pattern.
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the next civil year. For t = 0: doe 135080, yoe 369, doy 306,
  // mp 10, giving 1970-01-01.
  int64_t y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
  return Civil{y,
               m,
               d,
               static_cast<unsigned>(rem / 3600),
               static_cast<unsigned>(rem % 3600 / 60),
               static_cast<unsigned>(rem % 60),
               nanos};
}

// Advances pos only on an exact match, so a failed test leaves the cursor in place.
bool expect(std::string_view s, size_t& pos, std::string_view text) {
  if (s.substr(pos, text.size()) != text) return false;
  pos += text.size();
  return true;
}

std::optional<TimePoint> makeTime(int64_t y, int mo, int d, int h, int mi, int sec, int64_t nanos,
                                  int64_t offsetSeconds) {
  // Day checks use the month's real length, so 29 February passes only in a leap year; the readers
  // never produce negative fields.
  if (mo < 1 || mo > 12 || d < 1 || d > static_cast<int>(daysInMonth(y, mo)) || h > 23 || mi > 59 ||
      sec > 59) {
    return std::nullopt;
  }
  // Subtracting the offset turns local time into UTC: 10:00 at +02:00 is 08:00Z; out-of-range text
  // then fails instead of being saturated by fromUnix.
  int64_t secs = daysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + sec - offsetSeconds;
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
  if (!equalFoldASCII(s.substr(pos, name.size()), name)) return false;
  pos += name.size();
  return true;
}

std::optional<int> monthAt(std::string_view s, size_t& pos) {
  for (size_t i = 0; i < kMonths.size(); ++i) {
    // Three-letter names only, so in "June" the "e" is left unread and the caller's next expect
    // fails.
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
  // Checks only the two-digit shape; ranges are left to makeTime.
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
  // The zone must be three or more capital letters ending the text; its value is not used.
  if (pos - zone < 3 || pos != s.size()) return std::nullopt;
  // Years 69..99 become 1969..1999 and 00..68 become 2000..2068, so "06" is 2006.
  int year = *yy >= 69 ? 1900 + *yy : 2000 + *yy;
  return makeTime(year, *mo, *d, h, mi, sec, 0, 0);
}

/// "Mon Jan _2 15:04:05 2006"
std::optional<TimePoint> parseANSIC(std::string_view s) {
  size_t pos = 0;
  int h, mi, sec;
  if (!shortDayAt(s, pos) || !expect(s, pos, " ")) return std::nullopt;
  auto mo = monthAt(s, pos);
  if (!mo || !expect(s, pos, " ")) return std::nullopt;
  // A one-digit day is padded with a space, so one extra space is skipped before reading one or
  // two digits.
  if (pos < s.size() && s[pos] == ' ') ++pos;
  size_t start = pos;
  while (pos < s.size() && pos - start < 2 && s[pos] >= '0' && s[pos] <= '9') ++pos;
  if (pos == start) return std::nullopt;
  int day = std::stoi(std::string(s.substr(start, pos - start)));
  if (!expect(s, pos, " ") || !clockAt(s, pos, h, mi, sec) || !expect(s, pos, " ")) {
    return std::nullopt;
  }
  auto y = readDigits(s, pos, 4);
  if (!y || pos != s.size()) return std::nullopt;
  return makeTime(*y, *mo, day, h, mi, sec, 0, 0);
}

// Built on first use and shared afterwards; case-insensitive, it admits only the listed units,
// singular or plural, after a decimal count.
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
// A month counts as 30 days; matching by prefix lets "day" and "days" share an entry.
constexpr AgoUnit kAgoUnits[] = {
    {"minute", 60}, {"hour", 3600}, {"day", 86400}, {"week", 7 * 86400}, {"month", 30 * 86400},
};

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
  const TimePoint earliest = fromUnix(-kInstantLimitSeconds);
  TimePoint current = now();
  int64_t nowSeconds = toUnixSeconds(current);
  int64_t nanos = current.time_since_epoch().count() % 1000000000;
  if (nanos < 0) nanos += 1000000000;
  int64_t reach = nowSeconds + kInstantLimitSeconds;  // seconds back to the earliest instant
  uint64_t units = 0;
  auto [end, ec] = std::from_chars(count.data(), count.data() + count.size(), units);
  if (ec != std::errc() || end != count.data() + count.size() || reach < 0 ||
      units > static_cast<uint64_t>(reach / unitSeconds)) {
    return earliest;
  }
  // For "3 days ago" at second 1700000000: 3 * 86400 = 259200, so the result is second 1699740800
  // with now's fraction of a second.
  return fromUnix(nowSeconds - static_cast<int64_t>(units) * unitSeconds, nanos);
}

/// Writes value as exactly n decimal digits (zero-padded) at out.
void writeDigits(char* out, int64_t value, int n) {
  for (int i = n - 1; i >= 0; --i, value /= 10) out[i] = static_cast<char>('0' + value % 10);
}

/// The length of "2006-01-02" and of "2006-01-02T15:04:05".
constexpr size_t kDateEnd = 10;
constexpr size_t kClockEnd = 19;

/// Writes "2006-01-02", with "T15:04:05" when withClock, at out and returns
/// its length. Instants only hold the years 1677 to 2262: four digits.
size_t writeCivil(char* out, const Civil& c, bool withClock) {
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

std::optional<int> readDigits(std::string_view s, size_t& pos, size_t n) {
  // Exactly n digits, no sign; pos moves only on success. Callers read at most four digits, so the
  // int cannot overflow.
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

int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // The inverse of civilFromTime's day arithmetic; needs m in 1..12. Moving January and February
  // back a year puts the leap day at the end; 1970-01-01 gives 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // For m > 2 the -3 wraps as unsigned to m - 3; March gives 0 and January 10.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool isLeap(int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

unsigned daysInMonth(int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be 1..12; 1900 has 28 February days and 2000 has 29.
  return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

TimePoint fromUnix(int64_t seconds, int64_t nanos) {
  // Times beyond the range of instants saturate.
  if (seconds > kInstantLimitSeconds) return TimePoint::max();
  if (seconds < -kInstantLimitSeconds) return TimePoint::min();
  // Within the limit, seconds * 1e9 plus a sub-second nanos fits in 64 bits.
  return TimePoint(std::chrono::nanoseconds(seconds * 1000000000 + nanos));
}

int64_t toUnixSeconds(TimePoint t) {
  return floorDiv(t.time_since_epoch().count(), 1000000000);
}

std::optional<int64_t> dateToUnix(std::string_view date) {
  // Only the leading YYYY-MM-DD is read; anything after it, such as a clock, is ignored.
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

std::optional<int64_t> wholeDaysBetween(std::string_view start, std::string_view end) {
  auto a = dateToUnix(start);
  auto b = dateToUnix(end);
  if (!a || !b) return std::nullopt;
  return (*b - *a) / 86400;  // truncates toward zero
}

int lookbackHours(std::string_view start, std::string_view end) {
  auto days = wholeDaysBetween(start, end);
  if (!days) return 168;
  // The end day counts too: equal dates give 24 hours, two days apart 72; a reversed range is
  // raised to 24, and unparsable dates give a week.
  int64_t hours = (*days + 1) * 24;
  return hours < 24 ? 24 : static_cast<int>(hours);
}

std::string normalizeLooseDate(std::string_view text) {
  std::string trimmed = trim(text);
  if (trimmed.empty()) return "";
  // Text shaped like YYYY-MM-DD at the start is returned trimmed, without further checks.
  if (trimmed.size() >= 10 && trimmed[4] == '-' && trimmed[7] == '-') return trimmed;
  std::string count;
  std::string unit;
  // Only a text that starts with a digit can be a relative date.
  bool mayBeRelative = trimmed[0] >= '0' && trimmed[0] <= '9';
  if (mayBeRelative && RE2::FullMatch(trimmed, relativeAgoPattern(), &count, &unit)) {
    // The pattern ignores case, so the unit is lowered before its prefix lookup: "3 Days ago" uses
    // the day entry.
    return rfc3339Nano(unitsAgo(count, agoUnitSeconds(asciiLower(unit))));
  }
  // The first parser that accepts wins; text none accepts comes back trimmed.
  for (auto parse : {parseRFC1123, parseRFC850, parseANSIC}) {
    if (auto t = parse(trimmed)) return rfc3339Nano(*t);
  }
  return trimmed;
}

std::string formatDate(TimePoint t) {
  Civil c = civilFromTime(t);
  char buffer[kClockEnd];
  return std::string(buffer, writeCivil(buffer, c, false));
}

std::string isoZ(TimePoint t) {
  Civil c = civilFromTime(t);
  char buffer[kClockEnd + 1];
  size_t size = writeCivil(buffer, c, true);
  buffer[size++] = 'Z';
  return std::string(buffer, size);
}

std::string rfc3339Nano(TimePoint t) {
  Civil c = civilFromTime(t);
  // 19 bytes of date and clock, up to 10 of dot and fraction and 1 for Z.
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
  if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
    ++pos;
    size_t start = pos;
    // The first fraction digit is worth 10^8 ns; from the tenth digit on the scale is 0, so extra
    // digits are read but add nothing.
    int64_t scale = 100000000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      nanos += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }
  int64_t offset = 0;
  if (expect(s, pos, "Z")) {
    // UTC
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int sign = s[pos] == '-' ? -1 : 1;
    ++pos;
    auto oh = readDigits(s, pos, 2);
    if (!oh || !expect(s, pos, ":")) return std::nullopt;
    auto om = readDigits(s, pos, 2);
    // "+05:30" gives 19800 seconds, which makeTime subtracts.
    if (!om || *oh > 23 || *om > 59) return std::nullopt;
    offset = sign * (*oh * 3600 + *om * 60);
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  return makeTime(*y, *mo, *d, h, mi, sec, nanos, offset);
}


}  // namespace tidewire
