#include "base/util.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace tidewire {
namespace {

using Strings = std::vector<std::string>;

TEST(Text, SplitFieldsAndDedupe) {
  EXPECT_EQ(splitFields("a,,b\n c;d"), (Strings{"a", "b", "c;d"}));
  EXPECT_EQ(dedupeStrings({" Acme", "acme ", "ACME", "", "Beta"}), (Strings{"Acme", "Beta"}));
  EXPECT_EQ(trim("\xc2\xa0 x \xe3\x80\x80"), "x");
  EXPECT_EQ(toLower("ÉCOLE Straße"), "école straße");
  EXPECT_EQ(runeCount("héllo"), 5u);
  EXPECT_EQ(quoteGo("a\"b\\c\n\x01é"), "\"a\\\"b\\\\c\\n\\x01é\"");
}

TEST(Numbers, RoundHalfAwayFromZero) {
  EXPECT_EQ(roundN(0.125, 2), 0.13);
  EXPECT_EQ(roundN(-0.125, 2), -0.13);
  EXPECT_EQ(roundN(2.5, 0), 3);
  EXPECT_EQ(roundN(0.3334, 3), 0.333);
  EXPECT_EQ(roundN(55.55, 1), 55.6);
}

TEST(Numbers, FromEnvironment) {
  testing::ScopedSystem system;
  system.setEnv("N", "-12");
  system.setEnv("BAD", "12 ");
  system.setEnv("F", "0.5");
  EXPECT_EQ(envInt("N", 3), -12);
  EXPECT_EQ(envInt("BAD", 3), 3);
  EXPECT_EQ(envInt("UNSET", 3), 3);
  EXPECT_EQ(envFloat("F", 1), 0.5);
  EXPECT_EQ(envFloat("BAD", 1), 1);
  for (const char* notFinite : {"NaN", "nan", "inf", "-Infinity", "+Inf", "1e999"}) {
    system.setEnv("F", notFinite);
    EXPECT_EQ(envFloat("F", 1.5), 1.5) << notFinite;
  }
}

TEST(Dates, Ranges) {
  EXPECT_EQ(lookbackHours("2026-01-05", "2026-01-05"), 24);
  EXPECT_EQ(lookbackHours("2026-01-05", "2026-01-06"), 48);
  EXPECT_EQ(lookbackHours("2026-01-06", "2026-01-01"), 24);
  EXPECT_EQ(lookbackHours("yesterday!", "2026-01-01"), 168);
  EXPECT_EQ(tbsForRange("2026-01-05", "2026-01-06"), "qdr:d");
  EXPECT_EQ(tbsForRange("2026-01-05", "2026-01-07"), "qdr:w");
  EXPECT_EQ(tbsForRange("2026-01-05", "2026-01-12"), "qdr:w");
  EXPECT_EQ(tbsForRange("2026-01-05", "2026-01-13"), "qdr:m");
  EXPECT_EQ(tbsForRange("2026-02-30", "2026-01-13"), "qdr:w");
  EXPECT_EQ(dateToUnix("1970-01-02T00:00:00Z"), 86400);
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
      {"", ""},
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
  EXPECT_EQ(toUnixSeconds(fromUnix(-1, 500000000)), -1);
}

}  // namespace
}  // namespace tidewire
