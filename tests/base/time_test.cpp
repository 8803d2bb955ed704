#include "base/time/time.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace tidewire {
namespace {

TEST(Dates, Ranges) {
  EXPECT_EQ(lookbackHours("2026-01-05", "2026-01-05"), 24);
  EXPECT_EQ(lookbackHours("2026-01-05", "2026-01-06"), 48);
  EXPECT_EQ(lookbackHours("2026-01-06", "2026-01-01"), 24);
  EXPECT_EQ(lookbackHours("yesterday!", "2026-01-01"), 168);
  EXPECT_EQ(dateToUnix("1970-01-02T00:00:00Z"), 86400);
  EXPECT_EQ(wholeDaysBetween("2026-01-05", "2026-01-12T23:59:59Z"), 7);
  EXPECT_EQ(wholeDaysBetween("2026-01-12", "2026-01-05"), -7);
  EXPECT_EQ(wholeDaysBetween("2026-02-30", "2026-03-01"), std::nullopt);
}

TEST(Dates, NormalizeLooseDate) {
  testing::ScopedSystem system;
  system.setNow("2026-05-01T12:00:00.5Z");
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"  2026-04-30 ", "2026-04-30"},
      {"2026-04-30T01:02:03+02:00", "2026-04-30T01:02:03+02:00"},
      {"3 Hours ago", "2026-05-01T09:00:00.5Z"},
      {" 2 weeks AGO ", "2026-04-17T12:00:00.5Z"},
      {"1 month ago", "2026-04-01T12:00:00.5Z"},
      {"yesterday", "yesterday"},
      {"Sun, 06 Nov 1994 08:49:37 GMT", "1994-11-06T08:49:37Z"},
      {"Sunday, 06-Nov-94 08:49:37 GMT", "1994-11-06T08:49:37Z"},
      {"Sun Nov  6 08:49:37 1994", "1994-11-06T08:49:37Z"},
      // Day and month names in any case.
      {"TUE, 10 JUN 2025 04:00:00 GMT", "2025-06-10T04:00:00Z"},
      {"tue, 10 jun 2025 04:00:00 GMT", "2025-06-10T04:00:00Z"},
      {"TUESDAY, 10-Jun-25 04:00:00 GMT", "2025-06-10T04:00:00Z"},
      {"tue JUN 10 04:00:00 2025", "2025-06-10T04:00:00Z"},
      {"Tux, 10 Jun 2025 04:00:00 GMT", "Tux, 10 Jun 2025 04:00:00 GMT"},
      {"\xc2\xa0Sun, 06 Nov 1994 08:49:37 GMT\xe3\x80\x80", "1994-11-06T08:49:37Z"},
      {"Thu, 29 Feb 2024 23:59:59 GMT", "2024-02-29T23:59:59Z"},
      {"Wed, 29 Feb 2023 00:00:00 GMT", "Wed, 29 Feb 2023 00:00:00 GMT"},
      {"Sun, 06 Nov 1994 08:49:37 +0000", "Sun, 06 Nov 1994 08:49:37 +0000"},
      {"Wed Dec 31 23:59:59 1969", "1969-12-31T23:59:59Z"},
      {"12 Jan 2025", "12 Jan 2025"},
      {"3 hours agone", "3 hours agone"},
      {"", ""},
      {" \t", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalizeLooseDate(c.in), c.out) << c.in;
}

TEST(Dates, RelativeDatesSaturateAtTheEarliestInstant) {
  testing::ScopedSystem system;
  system.setNow("2026-05-01T12:00:00.5Z");
  // The earliest instant the program writes and reads back.
  const std::string earliest = "1677-09-21T00:12:45Z";
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"0 minutes ago", "2026-05-01T12:00:00.5Z"},
      {"153722867 minutes ago", "1734-01-20T12:13:00.5Z"},
      {"307445734 minutes ago", earliest.c_str()},
      {"106751991167 hours ago", earliest.c_str()},
      {"9223372036854775807 minutes ago", earliest.c_str()},
      {"9223372036854775808 days ago", earliest.c_str()},
      {"18446744073709551617 weeks ago", earliest.c_str()},
      {"99999999999999999999999999999 months ago", earliest.c_str()},
  };
  for (const auto& c : cases) {
    std::string got = normalizeLooseDate(c.in);
    EXPECT_EQ(got, c.out) << c.in;
    EXPECT_TRUE(parseRFC3339(got)) << c.in << " gave " << got;
  }
  // Exactly at the limit, and one second beyond it.
  int64_t nowSeconds = toUnixSeconds(now());
  int64_t back = nowSeconds - toUnixSeconds(*parseRFC3339(earliest));
  EXPECT_EQ(normalizeLooseDate(std::to_string(back / 60) + " minutes ago"),
            rfc3339Nano(fromUnix(nowSeconds - back / 60 * 60, 500000000)));
  EXPECT_EQ(normalizeLooseDate(std::to_string(back / 60 + 1) + " minutes ago"), earliest);
}

TEST(Dates, FormatAndParse) {
  auto t = parseRFC3339("2026-05-01T10:20:30.123400+02:00");
  ASSERT_TRUE(t);
  EXPECT_EQ(rfc3339Nano(*t), "2026-05-01T08:20:30.1234Z");
  EXPECT_EQ(isoZ(*t), "2026-05-01T08:20:30Z");
  EXPECT_EQ(formatDate(*t), "2026-05-01");
  EXPECT_FALSE(parseRFC3339("2026-02-30T00:00:00Z"));
  EXPECT_FALSE(parseRFC3339("2026-05-01 10:20:30Z"));
  // Outside the representable range of instants: rejected, never overflowed.
  EXPECT_FALSE(parseRFC3339("0001-01-01T00:00:00Z"));
  EXPECT_FALSE(parseRFC3339("9999-12-31T23:59:59Z"));
  EXPECT_FALSE(dateToUnix("0001-01-01"));
  EXPECT_EQ(formatDate(TimePoint::min()), "1677-09-21");
  struct Case {
    TimePoint in;
    const char* out;
  };
  const Case cases[] = {
      {fromUnix(0), "1970-01-01T00:00:00Z"},
      {fromUnix(0, 1), "1970-01-01T00:00:00.000000001Z"},
      {fromUnix(-1, 500000000), "1969-12-31T23:59:59.5Z"},
      {fromUnix(951782400, 120000000), "2000-02-29T00:00:00.12Z"},
      {fromUnix(1777593599, 999999999), "2026-04-30T23:59:59.999999999Z"},
      {TimePoint::min(), "1677-09-21T00:12:43.145224192Z"},
      {TimePoint::max(), "2262-04-11T23:47:16.854775807Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rfc3339Nano(c.in), c.out);
    EXPECT_EQ(isoZ(c.in), std::string(c.out, 19) + "Z");
    EXPECT_EQ(formatDate(c.in), std::string(c.out, 10));
  }
  EXPECT_EQ(toUnixSeconds(fromUnix(-1, 500000000)), -1);
}

}  // namespace
}  // namespace tidewire
