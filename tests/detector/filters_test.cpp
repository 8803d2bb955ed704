/*
 * Checks the detector's evidence filters through tables of cases. The areas covered are timestamp
 * parsing with its fallbacks, the age cut-off against a fixed now, the hygiene rules that name why
 * an item is rejected, the filter that counts those reasons, the sorted ages of dated items, and
 * the freshness score built from the youngest age. The helpers at, dated and titles build a fixed
 * instant and minimal items, then turn results back into title lists. Each expectation is
 * therefore a plain comparison of strings that also checks the filters keep input order.
 */
#include "detector/detector_filters.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/core/system.hpp"
#include "base/time/time.hpp"

namespace tidewire {
namespace {

using std::chrono::hours;
using std::chrono::minutes;

// Parses an instant the test relies on. A bad literal is reported as a test failure and yields a
// default TimePoint, so the test keeps running instead of reading an empty optional.
TimePoint at(const std::string& rfc3339) {
  auto t = parseRFC3339(rfc3339);
  EXPECT_TRUE(t.has_value()) << rfc3339;
  return t.value_or(TimePoint{});
}

// Sets only source, title and publication text, so the age tests turn on PublishedAt alone; the
// title is the label that appears in the expected lists.
evidenceItem dated(const std::string& publishedAt, const std::string& title = "item") {
  evidenceItem item;
  item.Source = "news_search";
  item.Title = title;
  item.PublishedAt = publishedAt;
  return item;
}

// Keeps input order, so comparing these lists also checks that a filter never reorders what it
// keeps.
std::vector<std::string> titles(const std::vector<evidenceItem>& items) {
  std::vector<std::string> out;
  for (const evidenceItem& item : items) out.push_back(item.Title);
  return out;
}

// Each case gives the input text and either the expected UTC rendering or nullopt where parseTime
// must reject the text.
TEST(ParseTime, FormsAndFallbacks) {
  struct Case {
    std::string text;
    std::optional<std::string> utc;  // rfc3339Nano of the result
  };
  // Offsets are subtracted to reach UTC: 12:30+02:00 becomes 10:30Z, 01:30+02:00 rolls back into
  // the previous day, and 12:30-05:30 becomes 18:00Z with or without the colon. Fractions past
  // nine digits are cut, not rounded. Near-misses fall back to midnight of a valid leading date. A
  // date that does not exist, such as February 29 in a non-leap year or month 13, gives nullopt.
  const std::vector<Case> cases = {
      {"2024-05-01T12:30:00Z", "2024-05-01T12:30:00Z"},
      {"  2024-05-01T12:30:00Z\n", "2024-05-01T12:30:00Z"},
      {"2024-05-01T12:30:00.123456789Z", "2024-05-01T12:30:00.123456789Z"},
      {"2024-05-01T12:30:00.5Z", "2024-05-01T12:30:00.5Z"},
      {"2024-05-01T12:30:00.1234567891Z", "2024-05-01T12:30:00.123456789Z"},
      {"2024-05-01T12:30:00+02:00", "2024-05-01T10:30:00Z"},
      {"2024-05-01T01:30:00+02:00", "2024-04-30T23:30:00Z"},
      {"2024-05-01T12:30:00-05:30", "2024-05-01T18:00:00Z"},
      {"2024-05-01T12:30:00-0530", "2024-05-01T18:00:00Z"},
      {"2024-05-01T12:30:00.25+0100", "2024-05-01T11:30:00.25Z"},
      {"2024-05-01", "2024-05-01T00:00:00Z"},
      {"2024-02-29T08:00:00Z", "2024-02-29T08:00:00Z"},
      // No zone, a space for the "T", an out-of-range clock or a lower-case
      // "z": midnight UTC of the date in the first ten characters.
      {"2024-05-01T12:30:00", "2024-05-01T00:00:00Z"},
      {"2024-05-01 12:30:00+00:00", "2024-05-01T00:00:00Z"},
      {"2024-05-01T25:00:00Z", "2024-05-01T00:00:00Z"},
      {"2024-05-01T12:30:00z", "2024-05-01T00:00:00Z"},
      {"2024-05-01T12:30:00+2:00", "2024-05-01T00:00:00Z"},
      // Unicode white space around the time is trimmed like ASCII.
      {"\u00a02024-05-01T12:30:00Z\u3000", "2024-05-01T12:30:00Z"},
      {"\t2024-05-01T12:30:00+02:00", "2024-05-01T10:30:00Z"},
      // A "Z" time longer than any stack buffer: a fraction of 60 digits.
      {"2024-05-01T12:30:00.123456789" + std::string(51, '0') + "Z",
       "2024-05-01T12:30:00.123456789Z"},
      {"2024-05-01Z", "2024-05-01T00:00:00Z"},
      {"Z", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"yesterday", std::nullopt},
      {"2024-05", std::nullopt},
      {"2023-02-29", std::nullopt},
      {"2024-13-01T00:00:00Z", std::nullopt},
      {"2024-02-30 garbage", std::nullopt},
      {"Wed, 01 May 2024 12:30:00 GMT", std::nullopt},
  };
  for (const Case& c : cases) {
    auto parsed = parseTime(c.text);
    // ASSERT stops at the first case whose presence differs, so the dereference below only runs
    // when both sides hold a value.
    ASSERT_EQ(parsed.has_value(), c.utc.has_value()) << "text: '" << c.text << "'";
    if (parsed) {
      // Rendering through rfc3339Nano checks the nanoseconds too. The cases show it drops trailing
      // zeros, so .5 and .25 stay as written.
      EXPECT_EQ(rfc3339Nano(*parsed), *c.utc) << "text: '" << c.text << "'";
    }
  }
}

// Year 1 and year 9999 lie far from now, so the age computation must neither overflow nor wrap in
// either direction.
TEST(ParseTime, DistantYearsOrderWithoutOverflow) {
  const TimePoint now = at("2026-05-01T12:00:00Z");
  auto ancient = parseTime("0001-01-01T00:00:00Z");
  auto far = parseTime("9999-12-31");
  ASSERT_TRUE(ancient && far);
  // 24 * 365 * 300 is 2,628,000 hours, a floor of about three centuries that the year-1 age must
  // clear.
  EXPECT_GT(ageHours(*ancient, now), 24 * 365 * 300.0);
  // A time after now counts as age 0, never as a negative age.
  EXPECT_EQ(ageHours(*far, now), 0);
}

// Now is noon, so the zone-less 10:00 item parses to midnight of its own date and is 36 hours old.
// That age lands between the 24 and 36.5 hour cut-offs. The -00:00 offset parses as UTC.
TEST(FilterItemsByAge, LimitsAndUndatedItems) {
  const TimePoint now = at("2026-05-01T12:00:00Z");
  const std::vector<evidenceItem> items = {
      dated("2025-05-01T12:00:00Z", "year old"),
      dated("2026-04-30T11:00:00Z", "25 hours"),
      dated("2026-04-30T12:00:00Z", "exactly 24 hours"),
      dated("2026-04-30T12:00:00.000000001-00:00", "24 hours less a nanosecond"),
      dated("2026-04-30T11:59:59.999999999Z", "24 hours and a nanosecond"),
      dated("", "undated"),
      dated("soon", "unparsable"),
      dated("2026-05-02T00:00:00Z", "future"),
      dated("2026-04-30T10:00:00", "zoneless, midnight of its date"),
  };
  // A cut-off of zero or below disables the filter and returns every item unchanged.
  EXPECT_EQ(titles(filterItemsByAge(items, now, 0)), titles(items));
  EXPECT_EQ(titles(filterItemsByAge(items, now, -1)), titles(items));
  // The 24-hour limit is inclusive: exactly 24 hours is kept and one nanosecond more is dropped.
  // Items without a parsable time, and items dated after now, are kept rather than judged.
  EXPECT_EQ(titles(filterItemsByAge(items, now, 24)),
            (std::vector<std::string>{"exactly 24 hours", "24 hours less a nanosecond", "undated",
                                      "unparsable", "future"}));
  // At 36.5 hours only the year-old item falls out; the zone-less item at 36 hours now fits.
  EXPECT_EQ(titles(filterItemsByAge(items, now, 36.5)),
            (std::vector<std::string>{"25 hours", "exactly 24 hours", "24 hours less a nanosecond",
                                      "24 hours and a nanosecond", "undated", "unparsable",
                                      "future", "zoneless, midnight of its date"}));
}

// A non-empty reason means rejection; the empty string means the item passed every rule.
TEST(HygieneRejectionReason, RuleTable) {
  struct Case {
    std::string source, url, title, container, excerpt, reason;
  };
  // The cases show the order and reach of the rules. Docs and help checks apply to news_search,
  // major_feed and unknown sources but not to reddit, x or hackernews. Hosts match
  // case-insensitively with ports ignored. Path segments are percent-decoded and trimmed of
  // spaces, including a no-break space, before matching whole, so apis, bestcrm and x%20pricing
  // miss. Docs wins over pricing on /docs/pricing. Phrases need word boundaries, so Somehow,
  // helpcenter and documentation_v2 miss, while a non-ASCII letter such as é still separates
  // words.
  const std::vector<Case> cases = {
      {"news_search", "https://docs.example.com/launch", "Launch", "", "", "owned_docs_or_help"},
      {"reddit", "https://docs.example.com/launch", "Launch", "", "", ""},
      {"x", "https://example.com/pricing", "Buy now", "", "", ""},
      {"hackernews", "https://example.com/docs", "Docs", "", "", ""},
      {"news_search", "https://Docs.Example.com:8443/a", "A", "", "", "owned_docs_or_help"},
      {"news_search", "https://developers.example.com/", "A", "", "", "owned_docs_or_help"},
      {"news_search", "https://acme.readthedocs.io/en/latest", "A", "", "", "owned_docs_or_help"},
      {"news_search", "https://documentation.example.com/", "A", "", "", ""},
      {"news_search", "https://example.com/blog/api/launch", "A", "", "", "owned_docs_or_help"},
      {"news_search", "https://example.com/blog/apis/launch", "A", "", "", ""},
      {"news_search", "https://example.com/Knowledge-Base/x", "A", "", "", "owned_docs_or_help"},
      {"news_search", "https://example.com/a", "See the Help Center", "", "", "owned_docs_or_help"},
      {"news_search", "https://example.com/a", "A", "Developer Docs", "", "owned_docs_or_help"},
      {"news_search", "https://example.com/a", "A", "", "read the support article",
       "owned_docs_or_help"},
      {"major_feed", "https://example.com/Pricing/Plans", "A", "", "", "product_or_ecommerce_page"},
      {"major_feed", "https://example.com/%50ricing", "A", "", "", "product_or_ecommerce_page"},
      {"news_search", "https://example.com/app-store/x", "A", "", "", "product_or_ecommerce_page"},
      {"news_search", "https://example.com/a", "A", "", "Add to cart today",
       "product_or_ecommerce_page"},
      {"news_search", "https://example.com/docs/pricing", "A", "", "", "owned_docs_or_help"},
      {"news_search", "https://example.com/sell-my-house-fast-today", "A", "", "",
       "seo_landing_page"},
      {"news_search", "https://example.com/we_buy_houses", "A", "", "", "seo_landing_page"},
      {"news_search", "https://example.com/best-crm", "A", "", "", "seo_landing_page"},
      {"news_search", "https://example.com/bestcrm", "A", "", "", ""},
      {"news_search", "https://example.com/a", "Best 10 CRM tools for 2025", "", "",
       "seo_landing_page"},
      {"news_search", "https://example.com/a", "The best project management platforms", "", "",
       "seo_landing_page"},
      {"news_search", "https://example.com/a", "How to sell your house fast", "", "",
       "seo_landing_page"},
      {"news_search", "https://example.com/a", "Bestseller 10 list grows", "", "", ""},
      {"news_search", "https://example.com/a", "Acme raises $10M", "", "", ""},
      // Text rules see the lower-case text: upper case, and characters whose
      // lower case is ASCII ("İ" is "i"), match; a word that runs on does not.
      {"news_search", "https://example.com/a", "SHOP NOW", "", "", "product_or_ecommerce_page"},
      {"news_search", "https://example.com/a", "A", "", "See our Pr\u0130cing Plans",
       "product_or_ecommerce_page"},
      // The joined text runs on from container to excerpt.
      {"news_search", "https://example.com/a", "A", "Pr\u0130cing", "plans",
       "product_or_ecommerce_page"},
      {"news_search", "https://example.com/a", "A", "", "the documentation_v2 page", ""},
      {"news_search", "https://example.com/a", "A", "", "no helpcenter, no help-center", ""},
      {"news_search", "https://example.com/a", "A", "", "caf\u00e9 API Reference",
       "owned_docs_or_help"},
      {"news_search", "https://example.com/a", "A", "", "\u00e9documentation",
       "owned_docs_or_help"},
      {"news_search", "https://example.com/a", "A", "", "Visit the Help Center\xff",
       "owned_docs_or_help"},
      {"news_search", "https://example.com/a", "HOW TO SELL YOUR HOUSE FAST", "", "",
       "seo_landing_page"},
      {"news_search", "https://example.com/a", "Somehow to sell your house fast", "", "", ""},
      {"news_search", "https://example.com/a", "A", "", "Cash house buyers", ""},
      {"news_search", "https://example.com/a", "Cash House Buyers near you", "", "",
       "seo_landing_page"},
      {"news_search", "https://example.com/Quick_House_Sale", "A", "", "", "seo_landing_page"},
      {"news_search", "https://example.com/web/we-buy-house", "A", "", "", "seo_landing_page"},
      {"news_search", "https://example.com/2024/resell-house-fast", "A", "", "", ""},
      {"news_search", "https://example.com/a/%20pricing%20", "A", "", "",
       "product_or_ecommerce_page"},
      {"news_search", "https://example.com/a/x%20pricing", "A", "", "", ""},
      {"news_search", "https://example.com/a/%C2%A0pricing", "A", "", "",
       "product_or_ecommerce_page"},
      {"unknown", "https://support.example.com/", "A", "", "", "owned_docs_or_help"},
      // A URL that does not parse leaves only the text rules.
      {"news_search", "http://[::1", "Shop now for deals", "", "", "product_or_ecommerce_page"},
      {"news_search", "http://[::1", "Acme raises $10M", "", "", ""},
  };
  // Some phrases count in one field only: Cash house buyers rejects in the title but not in the
  // excerpt.
  for (const Case& c : cases) {
    evidenceItem item;
    item.Source = c.source;
    item.URL = c.url;
    item.Title = c.title;
    item.Container = c.container;
    item.Excerpt = c.excerpt;
    // Only the five fields in the table are set and every other item field keeps its default; the
    // message names the case on failure.
    EXPECT_EQ(hygieneRejectionReason(item), c.reason) << c.source << " " << c.url << " " << c.title;
  }
}

// With hygiene on, rejected items are dropped and counted per reason while survivors keep their
// order. With hygiene off, nothing is checked or counted.
TEST(FilterItemsByHygiene, CountsReasonsAndKeepsOrder) {
  auto item = [](std::string source, std::string url, std::string title) {
    evidenceItem i;
    i.Source = std::move(source);
    i.URL = std::move(url);
    i.Title = std::move(title);
    return i;
  };
  const std::vector<evidenceItem> items = {
      item("news_search", "https://example.com/story", "first"),
      item("news_search", "https://docs.example.com/x", "docs"),
      item("major_feed", "https://example.com/shop/x", "shop"),
      item("x", "https://docs.example.com/x", "social"),
      item("news_search", "https://help.example.com/x", "help"),
      item("news_search", "https://example.com/other", "last"),
  };
  HygieneResult on = filterItemsByHygiene(items, true);
  // The x item from a docs host survives because the docs rule does not apply to that source.
  EXPECT_EQ(titles(on.kept), (std::vector<std::string>{"first", "social", "last"}));
  // The two docs-or-help rejections come from the docs and help hosts; the one product rejection
  // comes from the /shop/ path segment.
  EXPECT_EQ(on.rejections, (std::map<std::string, int64_t>{{"owned_docs_or_help", 2},
                                                           {"product_or_ecommerce_page", 1}}));

  HygieneResult off = filterItemsByHygiene(items, false);
  EXPECT_EQ(titles(off.kept), titles(items));
  // Off means an empty map, not a map filled with zero counts.
  EXPECT_TRUE(off.rejections.empty());
}

// minAgeHours returns the age of every item with a parsable time, sorted ascending, and skips the
// rest. With now at noon, 02:00 is 10 hours old and 11:30 is 0.5 hours old. The next-day item is
// in the future and counts as 0, giving {0, 0.5, 10}.
TEST(MinAgeHours, SortedAgesOfParsableTimes) {
  const TimePoint now = at("2026-05-01T12:00:00Z");
  const std::vector<evidenceItem> items = {dated("2026-05-01T02:00:00Z"), dated(""),
                                           dated("2026-05-01T11:30:00Z"), dated("later"),
                                           dated("2026-05-02T00:00:00Z")};
  EXPECT_EQ(minAgeHours(items, now), (std::vector<double>{0, 0.5, 10}));
  // Nothing parsable yields an empty list rather than a placeholder age.
  EXPECT_TRUE(minAgeHours({dated(""), dated("nope")}, now).empty());
}

// Only the first age counts, as the {4, 100} case shows. minAgeHours returns its list sorted, so
// that first age is the youngest.
TEST(FreshnessScore, ByYoungestAgeAndLookback) {
  struct Case {
    std::vector<double> ages;
    double lookbackDays;
    double want;
  };
  // Traced from the table: no ages scores 0.35, and up to 4 hours scores 1.0. Both 4.01 hours with
  // a one-day lookback and 24 hours with a week's lookback score 0.86. 30 hours over 7 days scores
  // 1 - 30/168, about 0.82, and 100 hours over 30 days scores 1 - 100/720. Ages past the lookback
  // window, or any age with a zero lookback, bottom out at 0.05.
  const std::vector<Case> cases = {
      {{}, 1, 0.35},
      {{0}, 1, 1.0},
      {{4, 100}, 1, 1.0},
      {{4.01}, 1, 0.86},
      {{24}, 7, 0.86},
      {{30}, 1, 0.05},
      {{30}, 7, 1 - 30.0 / 168},
      {{30}, 0, 0.05},
      {{100}, 30, 1 - 100.0 / 720},
      {{1000}, 7, 0.05},
  };
  for (const Case& c : cases) {
    // EXPECT_DOUBLE_EQ allows only a few ulps, so the formula cases are written as the same
    // arithmetic. A -1 in the message marks the empty list.
    EXPECT_DOUBLE_EQ(freshnessScore(c.ages, c.lookbackDays), c.want)
        << "youngest " << (c.ages.empty() ? -1 : c.ages[0]) << " lookback " << c.lookbackDays;
  }
}

}  // namespace
}  // namespace tidewire
