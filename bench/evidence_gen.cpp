/*
 * Builds deterministic synthetic evidence from a 64-bit generator whose state advances on every
 * draw. next() feeds below() and unit(), and batch() draws in a fixed order: the filler vocabulary
 * first, then the stories, then the items. The same seed and call sequence therefore give the same
 * items, while a second batch() on one generator continues the stream and returns different items.
 * Each item picks a story skewed toward the early ones, picks a source by cumulative share and one
 * of three retelling styles, then gets a source-shaped URL, engagement and metadata. profile()
 * reads no generator state.
 */
#include "evidence_gen.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace tidewire::bench {

namespace {

// Every headline starts with one of these; the profile's competitors Initech and Hooli are among
// them.
constexpr std::array<std::string_view, 24> kEntities = {
    "Acme",     "Initech", "Globex", "Umbrella", "Hooli",     "Stark",      "Wayne",  "Tyrell",
    "OpenAI",   "Google",  "Meta",   "Nvidia",   "Microsoft", "Apple",      "Amazon", "Tesla",
    "Pentagon", "SEC",     "FTC",    "DOJ",      "Anthropic", "Salesforce", "SpaceX", "xAI"};

// The second headline word, which is also part of the story slug.
constexpr std::array<std::string_view, 40> kNewsWords = {
    "launch",  "deal",     "billion",  "lawsuit",   "probe",     "merger",     "funding",
    "outage",  "breach",   "ruling",   "layoffs",   "valuation", "regulators", "investors",
    "startup", "platform", "security", "customers", "quarter",   "earnings",   "shares",
    "chips",   "model",    "agents",   "cloud",     "privacy",   "data",       "market",
    "growth",  "contract", "report",   "analysts",  "plan",      "deadline",   "vote",
    "court",   "workers",  "update",   "release",   "partners"};

constexpr std::array<std::string_view, 12> kSyllables = {"ka",  "lo",  "mer", "vin", "tas", "ro",
                                                         "shi", "pen", "dul", "cor", "ne",  "bri"};

// kOutlets[0] is also the domain of the URLs that syndicated pickups share.
constexpr std::array<std::string_view, 9> kOutlets = {
    "news.example.com", "daily.example.org",   "wire.example.net",
    "tech.example.com", "biz.example.co.uk",   "times.example.com",
    "post.example.com", "journal.example.org", "herald.example.net"};

struct SourceShare {
  std::string_view source;
  double upTo;  // cumulative share
};
// Shares are differences of consecutive upTo values: 45% news_search, 20% x, 10% major_feed, 7%
// x_news, 10% reddit and 8% hackernews.
constexpr std::array<SourceShare, 6> kSources = {{{"news_search", 0.45},
                                                  {"x", 0.65},
                                                  {"major_feed", 0.75},
                                                  {"x_news", 0.82},
                                                  {"reddit", 0.92},
                                                  {"hackernews", 1.0}}};

constexpr int64_t kNowUnix = 1777636800;  // 2026-05-01T12:00:00Z

// The words a story's items are retold from; slug is the path part of its URLs.
struct Story {
  std::vector<std::string> headline;
  std::vector<std::string> lead;
  std::string slug;
};

constexpr size_t kVocabularySize = 30000;
constexpr size_t kZipfOffset = 30;

/// The batch's search query: most items of a query batch mention it.
constexpr std::array<std::string_view, 2> kQueryWords = {"agentic", "automation"};

// One filler word in four is drawn from here.
constexpr std::array<std::string_view, 12> kStopWords = {
    "the", "and", "of", "to", "in", "for", "with", "that", "this", "will", "from", "said"};

// Callers pass times just before kNowUnix, so days and secs are never negative.
std::string isoTime(int64_t unix) {
  const int64_t days = unix / 86400;
  const int64_t secs = unix % 86400;
  // Civil date from days since the epoch.
  const int64_t z = days + 719468;
  // 146097 is the number of days in a 400-year Gregorian cycle.
  const int64_t era = z / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", y, m, d, secs / 3600, secs / 60 % 60,
                     secs % 60);
}

}  // namespace

// Multiplying by an odd constant is one-to-one modulo 2^64, so distinct seeds give distinct
// starting states.
EvidenceGenerator::EvidenceGenerator(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ULL + 1) {}

uint64_t EvidenceGenerator::next() {
  // splitmix64: fast, deterministic and well spread.
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// Returns a value in [0, n); n must be positive.
size_t EvidenceGenerator::below(size_t n) {
  return static_cast<size_t>(next() % n);
}

// The top 53 bits divided by 2^53 give a double in [0, 1).
double EvidenceGenerator::unit() {
  return static_cast<double>(next() >> 11) / 9007199254740992.0;
}

std::vector<evidenceItem> EvidenceGenerator::batch(size_t count) {
  // Filler vocabulary: made-up words drawn with Zipf's law (frequency of rank
  // r proportional to 1/(r + 30)): the head of plain Zipf is the function
  // words, which the stop-word list already removes.
  std::vector<std::string> vocabulary;
  // Running sums of the rank weights, non-decreasing, so lower_bound can search them.
  std::vector<double> cumulative;
  double total = 0;
  for (size_t i = 0; i < kVocabularySize; ++i) {
    std::string word;
    for (size_t s = 0, n = 2 + below(2); s < n; ++s) word += kSyllables[below(kSyllables.size())];
    // Two or three syllables plus i % 97, so two ranks can produce the same word.
    vocabulary.push_back(word + std::to_string(i % 97));
    total += 1.0 / static_cast<double>(i + 1 + kZipfOffset);
    cumulative.push_back(total);
  }
  // Picks the first rank whose running sum reaches the target: rank 0 has weight 1/31 and rank 1
  // has weight 1/32, so low ranks come up most often.
  auto filler = [&]() -> const std::string& {
    const double target = unit() * total;
    const size_t rank = static_cast<size_t>(
        std::lower_bound(cumulative.begin(), cumulative.end(), target) - cumulative.begin());
    // The min guards against lower_bound returning the end.
    return vocabulary[std::min(rank, vocabulary.size() - 1)];
  };
  auto fillerWords = [&](size_t n) {
    std::vector<std::string> words;
    for (size_t w = 0; w < n; ++w) {
      // Stop words are part of real text; the tokenizer drops them.
      words.push_back(below(4) == 0 ? std::string(kStopWords[below(kStopWords.size())]) : filler());
    }
    return words;
  };

  // Each story has a headline and a lead; every source retells them with
  // most of the headline words and some of the lead, plus words of its own.
  const size_t storyCount = std::max<size_t>(1, count / 4);
  std::vector<Story> stories;
  // With count 1000 there are 250 stories.
  for (size_t s = 0; s < storyCount; ++s) {
    Story story;
    story.headline.emplace_back(kEntities[below(kEntities.size())]);
    story.headline.emplace_back(kNewsWords[below(kNewsWords.size())]);
    if (below(2) == 0) story.headline.emplace_back(kEntities[below(kEntities.size())]);
    for (std::string& w : fillerWords(5 + below(5))) story.headline.push_back(std::move(w));
    story.lead = fillerWords(20 + below(15));
    // The story index s keeps each slug unique, even when the entity and word repeat.
    story.slug = fmt::format("{}-{}-{}", story.headline[0], story.headline[1], s);
    stories.push_back(std::move(story));
  }
  // Keeps each base word with probability keep, in order, then appends extra filler words.
  auto retell = [&](const std::vector<std::string>& base, double keep, size_t extra) {
    std::string text;
    auto add = [&](const std::string& w) {
      if (!text.empty()) text += ' ';
      text += w;
    };
    for (const std::string& w : base) {
      if (unit() < keep) add(w);
    }
    for (const std::string& w : fillerWords(extra)) add(w);
    return text;
  };

  std::vector<evidenceItem> items;
  items.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    // A few big stories and a long tail of small ones.
    const double u = unit();
    // u * u skews the choice toward early stories: u below 0.5 lands in the first quarter, so with
    // 250 stories half of all items use stories 0 to 62. u < 1 keeps the index below storyCount.
    const Story& story = stories[static_cast<size_t>(u * u * static_cast<double>(storyCount))];
    const double pick = unit();
    const bool mentionsQuery = unit() < 0.85;
    // Falls back to the last source if pick exceeds every upTo.
    std::string_view source = kSources.back().source;
    for (const SourceShare& s : kSources) {
      if (pick <= s.upTo) {
        source = s.source;
        break;
      }
    }

    evidenceItem item;
    item.Source = std::string(source);
    // 15% of items are one-offs, 50% close retellings and 35% independent takes.
    const double kind = unit();
    if (kind < 0.15) {  // a one-off item about nothing else in the batch
      item.Title = retell(fillerWords(8), 1, 2);
      item.Excerpt = retell(fillerWords(25), 1, 0);
    } else if (kind < 0.65) {  // a close retelling: pickups, reposts, rewrites
      item.Title = retell(story.headline, 0.9, below(3));
      item.Excerpt = retell(story.lead, 0.75, 4 + below(8)) + ".";
    } else {  // an independent take on the same story
      item.Title = retell(story.headline, 0.7, below(4));
      item.Excerpt = retell(story.lead, 0.4, 8 + below(16)) + ".";
    }
    if (mentionsQuery) item.Title += fmt::format(" {} {}", kQueryWords[0], kQueryWords[1]);
    // At most 48 hours before kNowUnix.
    item.PublishedAt = isoTime(kNowUnix - static_cast<int64_t>(below(48 * 3600)));
    const std::string_view outlet = kOutlets[below(kOutlets.size())];
    if (source == "x" || source == "x_news") {
      item.URL =
          fmt::format("https://x.example.com/u{}/status/{}", below(500), next() % 1000000007);
      item.Author = fmt::format("user{}", below(2000));
      item.Engagement["likes"] = static_cast<int64_t>(below(5000));
      item.Engagement["reposts"] = static_cast<int64_t>(below(800));
      item.Engagement["replies"] = static_cast<int64_t>(below(300));
      if (source == "x_news") {
        item.Metadata["x_news_category"] = "Technology";
        item.Metadata["x_news_keywords"] =
            Value(std::vector<std::string>{story.headline[0], story.headline[1]});
      }
    } else if (source == "reddit" || source == "hackernews") {
      // Each forum item gets its own random thread URL, not the story slug.
      item.URL = fmt::format("https://forum.example.com/t/{}", next() % 1000000007);
      item.Container = source == "reddit" ? "r/technology" : "Hacker News";
      item.Engagement["score"] = static_cast<int64_t>(below(3000));
      item.Engagement["num_comments"] = static_cast<int64_t>(below(900));
    } else {
      // Syndicated pickups reuse the story's canonical URL now and then.
      item.URL = below(8) == 0 ? fmt::format("https://{}/{}", kOutlets[0], story.slug)
                               : fmt::format("https://{}/{}/{}", outlet, story.slug, i);
      item.Container = std::string(outlet);
      item.Metadata["estimated_monthly_organic_traffic"] =
          static_cast<int64_t>(1000 + below(200000000));
      item.Metadata["domain_authority"] = static_cast<int64_t>(below(100));
      // Positions run from 1 to 40.
      if (source == "major_feed")
        item.Metadata["feed_position"] = static_cast<int64_t>(1 + below(40));
    }
    items.push_back(std::move(item));
  }
  return items;
}

// agents, privacy, data and lawsuit occur as headline news words, and Initech and Hooli as
// entities, so scoring meets topics, competitors and exclusions.
monitorProfile EvidenceGenerator::profile() const {
  monitorProfile p;
  p.Company = "Acme";
  p.Description = "Acme builds agents and cloud security for startups";
  p.Topics = {"agents", "cloud security", "privacy", "data"};
  p.Competitors = {"Initech", "Globex Corp", "Hooli"};
  p.Standing = {"startup funding", "security"};
  p.Exclusions = {"lawsuit"};
  return p;
}

}  // namespace tidewire::bench
