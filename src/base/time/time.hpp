// Dates and times in UTC: calendar arithmetic, the RFC 3339 forms the
// program writes and reads, day counts between dates, and the loose dates
// that sources hand over ("3 hours ago", RFC 1123 and the like).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/core/system.hpp"

namespace tidewire {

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
/// Whole days from the date start to the date end (both "YYYY-MM-DD...",
/// truncated toward zero); nullopt when either is no date.
std::optional<int64_t> wholeDaysBetween(std::string_view start, std::string_view end);
/// Hours covered by the dates start to end, both days included (at least
/// 24); 168 when either is no date.
int lookbackHours(std::string_view start, std::string_view end);
/// A date as sources give it, made RFC 3339 where it can be: relative
/// "N units ago" and the RFC 1123, RFC 850 and ANSI C forms are converted,
/// "YYYY-MM-DD..." and anything else come back trimmed.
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
