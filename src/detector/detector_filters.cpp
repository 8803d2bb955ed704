#include "detector/detector_filters.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <memory>

#include <re2/re2.h>

#include "base/core/system.hpp"
#include "base/net/url.hpp"
#include "base/text/patterns.hpp"
#include "base/text/strings.hpp"
#include "base/time/time.hpp"
#include "detector/detector_lead_words.hpp"
#include "detector/detector_matching.hpp"

namespace tidewire {

namespace {

// ---- Publication times ----------------------------------------------------

/// A cursor over a time text; every reader consumes exactly what it accepts.
struct TimeCursor {
  std::string_view s;
  size_t pos = 0;

  bool atEnd() const { return pos == s.size(); }
  bool literal(char c) {
    if (pos >= s.size() || s[pos] != c) return false;
    ++pos;
    return true;
  }
  /// Exactly n ASCII digits.
  std::optional<int> digits(size_t n) { return readDigits(s, pos, n); }
};

/// "YYYY-MM-DD" with a valid month and day; Unix seconds of its midnight.
std::optional<int64_t> readDate(TimeCursor& c) {
  auto year = c.digits(4);
  if (!year || !c.literal('-')) return std::nullopt;
  auto month = c.digits(2);
  if (!month || *month < 1 || *month > 12 || !c.literal('-')) return std::nullopt;
  auto day = c.digits(2);
  if (!day || *day < 1 || *day > static_cast<int>(daysInMonth(*year, *month))) return std::nullopt;
  return daysFromCivil(*year, *month, *day) * 86400;
}

/// "hh:mm:ss" with an optional fraction; seconds and nanoseconds of the day.
std::optional<std::pair<int64_t, int64_t>> readClock(TimeCursor& c) {
  auto hour = c.digits(2);
  if (!hour || *hour > 23 || !c.literal(':')) return std::nullopt;
  auto minute = c.digits(2);
  if (!minute || *minute > 59 || !c.literal(':')) return std::nullopt;
  auto second = c.digits(2);
  if (!second || *second > 59) return std::nullopt;
  int64_t nanos = 0;
  if (c.pos + 1 < c.s.size() && c.s[c.pos] == '.' && c.s[c.pos + 1] >= '0' &&
      c.s[c.pos + 1] <= '9') {
    ++c.pos;
    int kept = 0;
    while (c.pos < c.s.size() && c.s[c.pos] >= '0' && c.s[c.pos] <= '9') {
      if (kept < 9) {  // finer digits than nanoseconds are read and dropped
        nanos = nanos * 10 + (c.s[c.pos] - '0');
        ++kept;
      }
      ++c.pos;
    }
    for (; kept < 9; ++kept) nanos *= 10;
  }
  return std::make_pair(int64_t{*hour} * 3600 + *minute * 60 + *second, nanos);
}

/// A zone offset "+hh:mm" (withColon) or "+hhmm"; seconds east of UTC.
std::optional<int64_t> readOffset(TimeCursor& c, bool withColon) {
  int sign = 0;
  if (c.literal('+')) {
    sign = 1;
  } else if (c.literal('-')) {
    sign = -1;
  } else {
    return std::nullopt;
  }
  auto hours = c.digits(2);
  if (!hours || *hours > 23) return std::nullopt;
  if (withColon && !c.literal(':')) return std::nullopt;
  auto minutes = c.digits(2);
  if (!minutes || *minutes > 59) return std::nullopt;
  return sign * (int64_t{*hours} * 3600 + *minutes * 60);
}

/// An instant from Unix seconds, saturated to the representable range: dates
/// centuries away still order correctly without overflowing nanoseconds.
TimePoint saturatingInstant(int64_t seconds, int64_t nanos) {
  constexpr int64_t kMaxSeconds = std::numeric_limits<int64_t>::max() / 1000000000 - 1;
  if (seconds > kMaxSeconds) return TimePoint::max();
  if (seconds < -kMaxSeconds) return TimePoint::min();
  return fromUnix(seconds, nanos);
}

/// A full date-time with an offset, consuming the whole text.
std::optional<TimePoint> parseDateTime(std::string_view text, bool colonOffset) {
  TimeCursor c{text};
  auto date = readDate(c);
  if (!date || !c.literal('T')) return std::nullopt;
  auto clock = readClock(c);
  if (!clock) return std::nullopt;
  auto offset = readOffset(c, colonOffset);
  if (!offset || !c.atEnd()) return std::nullopt;
  return saturatingInstant(*date + clock->first - *offset, clock->second);
}

/// A bare calendar date, consuming the whole text.
std::optional<TimePoint> parseBareDate(std::string_view text) {
  TimeCursor c{text};
  auto date = readDate(c);
  if (!date || !c.atEnd()) return std::nullopt;
  return saturatingInstant(*date, 0);
}

// ---- Hygiene tables -----------------------------------------------------------

constexpr std::array<std::string_view, 5> kHygieneExemptSources = {"x", "x_news", "x_trends",
                                                                   "reddit", "hackernews"};

constexpr std::array<std::string_view, 6> kDocsHostPrefixes = {
    "docs.", "doc.", "help.", "support.", "developer.", "developers."};

constexpr std::array<std::string_view, 18> kDocsPathSegments = {
    "docs",     "documentation", "help",      "support",    "kb",          "knowledge-base",
    "api",      "api-reference", "reference", "manual",     "guide",       "guides",
    "tutorial", "tutorials",     "connector", "connectors", "integration", "integrations"};

constexpr std::array<std::string_view, 11> kProductPathSegments = {
    "product", "products", "shop",        "store",     "cart", "checkout",
    "pricing", "plans",    "marketplace", "app-store", "apps"};

// Every alternative of the text, path and title patterns below begins, after
// "\b", with a word of hygieneLeadWords(): a pattern added or changed here
// needs its lead word there, or texts it would match are never scanned.
constexpr std::string_view kDocsText =
    R"(\b(documentation|api reference|developer docs|help center|support article)\b)";
constexpr std::string_view kShopText =
    R"(\b(add to cart|buy now|pricing plans|product page|shop now)\b)";

constexpr std::array<std::string_view, 6> kLandingPaths = {
    R"(\bsell[-_]house[-_]fast\b)",    R"(\bsell[-_]my[-_]house[-_]fast\b)",
    R"(\bcash[-_]house[-_]buyers?\b)", R"(\bwe[-_]buy[-_]houses?\b)",
    R"(\bquick[-_]house[-_]sale\b)",   R"(\bbest[-_][a-z0-9-]+)",
};

constexpr std::array<std::string_view, 4> kLandingTitles = {
    R"(\bbest\s+\d+\b)",
    R"(\bbest\s+[a-z0-9\s-]+\s+(tools|services|companies|platforms)\b)",
    R"(\bhow to sell (your )?house fast\b)",
    R"(\bcash house buyers?\b)",
};

/// One pattern that matches wherever any of `patterns` does: a single scan
/// of the subject instead of one per pattern.
template <size_t N>
std::unique_ptr<RE2> anyOf(const std::array<std::string_view, N>& patterns) {
  std::string joined;
  for (std::string_view pattern : patterns) {
    if (!joined.empty()) joined += '|';
    joined.append("(?:").append(pattern).append(")");
  }
  return std::move(mustRegexes({joined}).front());
}

struct HygienePatterns {
  std::unique_ptr<RE2> docsText = anyOf(std::array{kDocsText});
  std::unique_ptr<RE2> shopText = anyOf(std::array{kShopText});
  // Most texts match neither: one scan with both rules them out.
  std::unique_ptr<RE2> docsOrShopText = anyOf(std::array{kDocsText, kShopText});
  std::unique_ptr<RE2> landingPath = anyOf(kLandingPaths);
  std::unique_ptr<RE2> landingTitle = anyOf(kLandingTitles);
};

const HygienePatterns& hygienePatterns() {
  static const HygienePatterns patterns;
  return patterns;
}

template <size_t N>
bool inTable(const std::array<std::string_view, N>& table, std::string_view value) {
  return std::find(table.begin(), table.end(), value) != table.end();
}

/// Host (lower case, no port) and decoded lower-case path of a URL; both
/// empty when the URL does not parse.
std::pair<std::string, std::string> hostAndPath(const std::string& raw) {
  if (auto plain = plainURL(raw)) return {asciiLower(plain->host), asciiLower(plain->path)};
  auto url = parseURL(raw);
  if (!url) return {};
  return {toLower(url->hostname()), toLower(url->path)};
}

/// Whether some "/"-separated segment of the path, trimmed, is in the table.
template <size_t N>
bool anySegmentIn(std::string_view path, const std::array<std::string_view, N>& table) {
  std::string scratch;
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = trimmedView(path.substr(start, end - start), scratch);
    start = end + 1;
    if (!segment.empty() && inTable(table, segment)) return true;
  }
  return false;
}

bool isDocsHost(const std::string& host) {
  if (contains(host, "readthedocs.io")) return true;
  return std::any_of(kDocsHostPrefixes.begin(), kDocsHostPrefixes.end(),
                     [&](std::string_view prefix) { return startsWith(host, prefix); });
}

// Every match of kDocsText and kShopText begins a word with one of the text
// leads; of kLandingTitles, with a title lead; of kLandingPaths, with a path
// lead. (Each alternative starts with "\b" and that word.)
enum HygieneLead : uint32_t { kTextLead = 1, kTitleLead = 2, kPathLead = 4 };

const LeadWords& hygieneLeadWords() {
  static const LeadWords words({
      {"documentation", kTextLead},
      {"api", kTextLead},
      {"developer", kTextLead},
      {"help", kTextLead},
      {"support", kTextLead},
      {"add", kTextLead},
      {"buy", kTextLead},
      {"pricing", kTextLead},
      {"product", kTextLead},
      {"shop", kTextLead},
      {"best", kTitleLead},
      {"how", kTitleLead},
      {"cash", kTitleLead},
      {"sell", kPathLead},
      {"cash", kPathLead},
      {"we", kPathLead},
      {"quick", kPathLead},
      {"best", kPathLead},
  });
  return words;
}

/// Which of an item's hygiene patterns may match at all.
struct HygieneLeads {
  bool text = false;   // docs and shop texts, over title, container and excerpt
  bool title = false;  // landing titles
  bool path = false;   // landing paths
};

HygieneLeads hygieneLeads(const evidenceItem& item, std::string_view lowerPath) {
  const LeadWords& words = hygieneLeadWords();
  const uint32_t inTitle = words.scanLowered(item.Title);
  HygieneLeads leads;
  leads.title = (inTitle & kTitleLead) != 0;
  leads.text = (inTitle & kTextLead) != 0 || (words.scanLowered(item.Container) & kTextLead) != 0 ||
               (words.scanLowered(item.Excerpt) & kTextLead) != 0;
  leads.path = (words.scanExact(lowerPath) & kPathLead) != 0;
  return leads;
}

}  // namespace

std::optional<TimePoint> parseTime(std::string_view raw) {
  // A time is short and rarely padded: trimmed and given its explicit zone
  // in a buffer on the stack, with no allocation.
  std::string trimmed;
  std::string_view text = trimmedView(raw, trimmed);
  if (text.empty()) return std::nullopt;
  constexpr std::string_view kUTC = "+00:00";
  std::array<char, 64> buffer;
  std::string spelled;
  if (text.back() == 'Z') {
    text.remove_suffix(1);
    if (text.size() + kUTC.size() <= buffer.size()) {
      std::copy(text.begin(), text.end(), buffer.begin());
      std::copy(kUTC.begin(), kUTC.end(), buffer.begin() + text.size());
      text = std::string_view(buffer.data(), text.size() + kUTC.size());
    } else {
      spelled = std::string(text) + std::string(kUTC);
      text = spelled;
    }
  }
  if (auto t = parseDateTime(text, /*colonOffset=*/true)) return t;
  if (auto t = parseDateTime(text, /*colonOffset=*/false)) return t;
  if (auto t = parseBareDate(text)) return t;
  if (text.size() >= 10) return parseBareDate(text.substr(0, 10));
  return std::nullopt;
}

double ageHours(TimePoint published, TimePoint now) {
  if (published >= now) return 0;
  constexpr double kNanosPerHour = 3600e9;
  int64_t nanos = 0;
  if (__builtin_sub_overflow(now.time_since_epoch().count(), published.time_since_epoch().count(),
                             &nanos)) {
    // Only for instants centuries apart, where the last nanoseconds do not matter.
    return (static_cast<double>(now.time_since_epoch().count()) -
            static_cast<double>(published.time_since_epoch().count())) /
           kNanosPerHour;
  }
  // Whole hours plus the remainder, so whole-hour ages come out exact.
  constexpr int64_t kHour = 3600LL * 1000000000LL;
  return static_cast<double>(nanos / kHour) + static_cast<double>(nanos % kHour) / kNanosPerHour;
}

std::vector<evidenceItem> filterItemsByAge(const std::vector<evidenceItem>& items, TimePoint now,
                                           double maxAgeHours) {
  return filterItemsByAge(std::vector<evidenceItem>(items), now, maxAgeHours);
}

std::vector<evidenceItem> filterItemsByAge(std::vector<evidenceItem>&& items, TimePoint now,
                                           double maxAgeHours) {
  if (maxAgeHours <= 0) return std::move(items);
  auto tooOld = [&](const evidenceItem& item) {
    auto published = parseTime(item.PublishedAt);
    return published && ageHours(*published, now) > maxAgeHours;
  };
  items.erase(std::remove_if(items.begin(), items.end(), tooOld), items.end());
  return std::move(items);
}

std::string hygieneRejectionReason(const evidenceItem& item) {
  if (inTable(kHygieneExemptSources, item.Source)) return "";
  const HygienePatterns& patterns = hygienePatterns();
  const auto [host, path] = hostAndPath(item.URL);
  const HygieneLeads leads = hygieneLeads(item, path);

  // Most texts hold no lead word: then no text pattern can match, and
  // neither the lower-case text nor a pattern scan is needed.
  std::string text;
  bool textMayMatch = false;
  if (leads.text) {
    text = toLower(item.Title + " " + item.Container + " " + item.Excerpt);
    textMayMatch = RE2::PartialMatch(text, *patterns.docsOrShopText);
  }

  if (isDocsHost(host) || anySegmentIn(path, kDocsPathSegments) ||
      (textMayMatch && RE2::PartialMatch(text, *patterns.docsText))) {
    return "owned_docs_or_help";
  }
  if (anySegmentIn(path, kProductPathSegments) ||
      (textMayMatch && RE2::PartialMatch(text, *patterns.shopText))) {
    return "product_or_ecommerce_page";
  }
  if ((leads.path && RE2::PartialMatch(path, *patterns.landingPath)) ||
      (leads.title && RE2::PartialMatch(toLower(item.Title), *patterns.landingTitle))) {
    return "seo_landing_page";
  }
  return "";
}

HygieneResult filterItemsByHygiene(std::vector<evidenceItem> items, bool enabled) {
  HygieneResult result;
  if (!enabled) {
    result.kept = std::move(items);
    return result;
  }
  result.kept.reserve(items.size());
  for (evidenceItem& item : items) {
    std::string reason = hygieneRejectionReason(item);
    if (reason.empty()) {
      result.kept.push_back(std::move(item));
    } else {
      ++result.rejections[reason];
    }
  }
  return result;
}

std::vector<double> minAgeHours(const std::vector<evidenceItem>& items, TimePoint now) {
  std::vector<double> ages;
  for (const evidenceItem& item : items) {
    if (auto published = parseTime(item.PublishedAt)) ages.push_back(ageHours(*published, now));
  }
  std::sort(ages.begin(), ages.end());
  return ages;
}

double freshnessScore(const std::vector<double>& ages, double lookbackDays) {
  if (ages.empty()) return 0.35;
  const double youngest = ages.front();
  if (youngest <= 4) return 1.0;
  if (youngest <= 24) return 0.86;
  return std::max(0.05, 1 - youngest / std::max(24.0, 24 * lookbackDays));
}

}  // namespace tidewire
