/*
 * Decides what one detector run works with before collection: which sources are requested and
 * usable, which queries and feed URLs to search, the date window and the store path. Credentials
 * come from configFromEnv into a RunConfig map, which isAvailable, xBearerToken, sourceStatus and
 * detectorDiagnose then read. The kSources table ties each source name to the credential it needs
 * and to whether --sources may name it. After collection, sourceStatus turns per-source counts and
 * errors into one status record per source.
 */
#include "detector/detector_plan.hpp"

#include <algorithm>
#include <chrono>
#include <string_view>
#include <utility>

#include "base/auth/credentials.hpp"
#include "base/core/system.hpp"
#include "base/sys/files.hpp"
#include "base/sys/paths.hpp"
#include "base/term/ui.hpp"
#include "base/text/strings.hpp"
#include "base/time/time.hpp"
#include "detector/store.hpp"

namespace tidewire {
namespace {

constexpr std::string_view kAPIKeyName = "CORVANTIS_API_KEY";
constexpr std::string_view kPlainConfigNames[] = {"CORVANTIS_API_BASE", "CORVANTIS_NEWS_PATH"};

// What a source needs before a run can collect from it.
enum class Needs { Nothing, NewsKey, XToken };

struct SourceRule {
  std::string_view name;
  Needs needs;
  bool requestable;  // may appear in a --sources list
};

// Unlisted names are rejected by parseSources and count as unavailable in isAvailable; major_feed
// is not requestable and enters status records only when feeds ran.
constexpr SourceRule kSources[] = {
    {"news_search", Needs::NewsKey, true},
    {"x_news", Needs::XToken, true},
    {"x", Needs::XToken, true},
    {"x_trends", Needs::XToken, true},
    {"reddit", Needs::Nothing, true},
    {"hackernews", Needs::Nothing, true},
    {"major_feed", Needs::Nothing, false},
};

struct Alias {
  std::string_view alias;
  std::string_view name;
};

constexpr Alias kAliases[] = {
    {"hn", "hackernews"}, {"news", "news_search"}, {"twitter", "x"}, {"x_posts", "x"}};

// The order in which source status records are considered.
constexpr std::string_view kStatusOrder[] = {"news_search", "x_news", "x",         "x_trends",
                                             "major_feed",  "reddit", "hackernews"};

// X Trends modes that leave trends out of a run.
constexpr std::string_view kTrendsOffModes[] = {"", "none", "off", "false"};

const SourceRule* findSource(std::string_view name) {
  for (const SourceRule& rule : kSources) {
    if (rule.name == name) return &rule;
  }
  return nullptr;
}

// Aliases map to canonical names, e.g. "twitter" and "x_posts" both become "x"; anything else,
// including unknown names, passes through for findSource to judge.
std::string canonicalSourceName(const std::string& piece) {
  for (const Alias& alias : kAliases) {
    if (alias.alias == piece) return std::string(alias.name);
  }
  return piece;
}

std::string configValue(const RunConfig& config, std::string_view key) {
  auto it = config.find(std::string(key));
  return it == config.end() ? std::string() : it->second;
}

bool isAvailable(const RunConfig& config, std::string_view name) {
  const SourceRule* rule = findSource(name);
  if (rule == nullptr) return false;
  switch (rule->needs) {
    case Needs::NewsKey:
      return !configValue(config, kAPIKeyName).empty();
    case Needs::XToken:
      return !xBearerToken(config).empty();
    case Needs::Nothing:
      return true;
  }
  // Reached only if needs holds a value outside the enum.
  return false;
}

bool containsName(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

void appendUnique(std::vector<std::string>& names, std::string_view name) {
  if (!containsName(names, name)) names.emplace_back(name);
}

void removeName(std::vector<std::string>& names, std::string_view name) {
  names.erase(std::remove(names.begin(), names.end(), name), names.end());
}

bool trendsModeOn(const monitorProfile& profile) {
  std::string mode = toLower(stringValue(profile.XTrends.get("mode")));
  // The mode is lowercased first, so "OFF" and "None" also disable trends; any other text, even an
  // unrecognised one, turns them on.
  return std::find(std::begin(kTrendsOffModes), std::end(kTrendsOffModes), mode) ==
         std::end(kTrendsOffModes);
}

// True when the run's source errors name the source: as a top-level label or
// as a key inside any batch's error object.
bool hasSourceError(const Value& sourceErrors, std::string_view name) {
  if (!sourceErrors.isObject()) return false;
  for (const auto& [label, group] : sourceErrors.object()) {
    if (label == name) return true;
    if (group.isObject() && group.object().contains(name)) return true;
  }
  return false;
}

std::string sourceStatusText(bool requested, bool errored, int64_t count, bool available) {
  if (!requested) return "not_requested";
  // An error outranks counts: requested, errored and 3 items gives "partial_error", and with 0
  // items "error"; without errors, zero items is "no_results" only when the source is available.
  if (errored) return count == 0 ? "error" : "partial_error";
  if (count > 0) return "used";
  return available ? "no_results" : "unavailable";
}

// Calendar arithmetic in whole days keeps large lookbacks from overflowing
// the nanosecond clock; the start never goes before the year 1.
std::string daysBefore(TimePoint t, int64_t days) {
  using namespace std::chrono;
  const sys_days today = floor<std::chrono::days>(t);
  const sys_days earliest = sys_days(year{1} / January / 1);
  const int64_t maxBack = (today - earliest).count();
  // Negative lookbacks clamp to zero, and a lookback reaching past year 1 stops there.
  const sys_days start =
      today - std::chrono::days{std::clamp<int64_t>(days, 0, std::max<int64_t>(maxBack, 0))};
  const year_month_day ymd(start);
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
}

}  // namespace

RunConfig configFromEnv() {
  std::map<std::string, std::string> fileValues = envFileValues();
  // An environment variable that is set and non-empty beats the same key from the env files; a key
  // found in neither maps to an empty value.
  auto fromEnvOrFiles = [&fileValues](std::string_view key) {
    std::string value = getEnv(std::string(key));
    if (!value.empty()) return value;
    auto it = fileValues.find(std::string(key));
    return it == fileValues.end() ? std::string() : it->second;
  };
  RunConfig config;
  // The key from loadAPIKey takes precedence; the environment and env files are consulted only
  // when it is empty.
  std::string apiKey = loadAPIKey().value;
  config[std::string(kAPIKeyName)] = apiKey.empty() ? fromEnvOrFiles(kAPIKeyName) : apiKey;
  for (std::string_view key : kPlainConfigNames) config[std::string(key)] = fromEnvOrFiles(key);
  // Every bearer-token name gets an entry, so xBearerToken can try them in xBearerTokenNames order
  // and take the first non-empty one.
  for (const std::string& key : xBearerTokenNames()) config[key] = fromEnvOrFiles(key);
  return config;
}

std::string xBearerToken(const RunConfig& config) {
  for (const std::string& key : xBearerTokenNames()) {
    std::string value = configValue(config, key);
    if (!value.empty()) return value;
  }
  return "";
}

std::vector<std::string> defaultSources() {
  return {"news_search", "x_news", "x"};
}

Result<std::vector<std::string>> parseSources(const std::string& text) {
  // Only a blank --sources gives the defaults; a list of only commas, such as ",", gives an empty
  // list.
  if (trim(text).empty()) return defaultSources();
  std::vector<std::string> names;
  for (const std::string& piece : split(text, ",")) {
    std::string lowered = toLower(trim(piece));
    if (lowered.empty()) continue;
    std::string name = canonicalSourceName(lowered);
    const SourceRule* rule = findSource(name);
    // The error quotes the piece as typed, before trimming and lowercasing; major_feed is refused
    // here because it is not requestable.
    if (rule == nullptr || !rule->requestable) return fail("unsupported source for v0: {}", piece);
    // Duplicates collapse after alias mapping: "x,twitter" gives just ["x"].
    appendUnique(names, name);
  }
  return names;
}

std::vector<std::string> availableSources(const RunConfig& config,
                                          const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const std::string& name : names) {
    if (isAvailable(config, name)) out.push_back(name);
  }
  return out;
}

Result<std::vector<std::string>> requestedSourcesFor(const detectorOptions& opts,
                                                     const monitorProfile& profile) {
  auto parsed = parseSources(opts.Sources);
  if (!parsed) return parsed;
  std::vector<std::string> names = std::move(*parsed);
  // x_news is added unless the profile's x_news enabled flag is false (truthy is given true as its
  // default for a missing flag) or --no-x-news is set.
  if (truthy(profile.XNews.get("enabled"), true) && !opts.NoXNews) appendUnique(names, "x_news");
  if (trendsModeOn(profile) && !opts.NoXTrends) appendUnique(names, "x_trends");
  // The removals also drop x_news or x_trends when they are named explicitly in --sources, so the
  // --no flags win over the list.
  if (opts.NoXNews) removeName(names, "x_news");
  if (opts.NoXTrends) removeName(names, "x_trends");
  return names;
}

std::vector<std::string> buildQueries(const detectorOptions& opts, const monitorProfile& profile) {
  std::vector<std::string> queries = opts.Topics;
  // All positional words form one single query, placed after the --topic entries and before the
  // profile's query terms.
  if (!opts.Query.empty()) queries.push_back(trim(join(opts.Query, " ")));
  for (std::string& term : profile.queryTerms()) queries.push_back(std::move(term));
  return dedupeStrings(queries);
}

const std::vector<std::string>& curatedMajorFeeds() {
  static const std::vector<std::string> feeds{"https://www.techmeme.com/feed.xml"};
  return feeds;
}

std::vector<std::string> envMajorFeeds() {
  std::string value = getEnv("TIDEWIRE_MAJOR_FEEDS");
  if (trim(value).empty()) return {};
  return splitFields(value);
}

Result<std::vector<std::string>> buildFeedURLs(const detectorOptions& opts,
                                               const monitorProfile& profile) {
  std::vector<std::string> feeds;
  if (!opts.NoProfileFeeds) feeds = profile.FeedURLs;
  if (opts.MajorFeeds) {
    std::vector<std::string> major = envMajorFeeds();
    // The built-in list is used only when neither the major-feeds environment variable nor the
    // profile supplies feeds; the profile check holds even when --no-profile-feeds has dropped
    // those feeds.
    if (major.empty() && profile.FeedURLs.empty()) major = curatedMajorFeeds();
    feeds.insert(feeds.end(), major.begin(), major.end());
  }
  feeds.insert(feeds.end(), opts.FeedURLs.begin(), opts.FeedURLs.end());
  for (const std::string& file : opts.FeedFiles) {
    auto listed = readFeedURLs(file);
    // The first unreadable feed file fails the whole build, discarding the URLs gathered so far.
    if (!listed) return fail(listed.error());
    feeds.insert(feeds.end(), listed->begin(), listed->end());
  }
  return dedupeStrings(feeds);
}

Result<std::vector<std::string>> readFeedURLs(const std::string& path) {
  auto data = readFile(expandPath(path));
  if (!data) return fail(data.error());
  std::vector<std::string> urls;
  for (const std::string& line : split(*data, "\n")) {
    std::string url = trim(line);
    // Lines are trimmed first, so an indented "#" line is also a comment and is skipped.
    if (!url.empty() && url.front() != '#') urls.push_back(std::move(url));
  }
  return urls;
}

DateRange dateRange(int64_t lookbackDays) {
  TimePoint today = now();
  DateRange range;
  range.end = formatDate(today);
  // Both ends are inclusive calendar days: a lookback of 1 or less gives today alone, and a
  // lookback of 3 starts two days before today, covering three days.
  range.start = lookbackDays < 2 ? range.end : daysBefore(today, lookbackDays - 1);
  return range;
}

std::string dbPathFromEnv(const std::string& storeOption) {
  // An explicit --store path wins over the store environment variable, which wins over the default
  // under the home directory.
  if (!storeOption.empty()) return expandPath(storeOption);
  std::string fromEnv = getEnv("TIDEWIRE_STORE");
  if (!fromEnv.empty()) return expandPath(fromEnv);
  return joinPath(joinPath(joinPath(joinPath(homeDir(), ".local"), "share"), "tidewire"),
                  "monitor.db");
}

Value sourceStatus(const std::vector<std::string>& requested,
                   const std::vector<std::string>& attempted, bool trendsRan, bool feedsRan,
                   const Value& evidenceCounts, const Value& sourceErrors, const RunConfig& config,
                   bool mock) {
  std::vector<std::string> requestedSet = requested;
  std::vector<std::string> attemptedSet = attempted;
  // Feeds and trends that ran count as both requested and attempted, even when the caller's lists
  // omit them.
  for (auto* set : {&requestedSet, &attemptedSet}) {
    if (trendsRan) appendUnique(*set, "x_trends");
    if (feedsRan) appendUnique(*set, "major_feed");
  }
  Value out = Value(Object{});
  for (std::string_view name : kStatusOrder) {
    bool isRequested = containsName(requestedSet, name);
    auto count = static_cast<int64_t>(numberValue(evidenceCounts.get(name)).value);
    // A source gets a record when it was requested or produced evidence; an unrequested source
    // with evidence is reported as "not_requested".
    if (!isRequested && count <= 0) continue;
    // Mock runs report every source as available, and major_feed is available without a config
    // check.
    bool available = mock || name == "major_feed" || isAvailable(config, name);
    Value record = Value(Object{});
    record["requested"] = isRequested;
    record["available"] = available;
    record["attempted"] = containsName(attemptedSet, name);
    record["evidence_count"] = count;
    record["status"] =
        sourceStatusText(isRequested, hasSourceError(sourceErrors, name), count, available);
    out[name] = std::move(record);
  }
  return out;
}

int detectorDiagnose(const std::string& sources, const std::string& storePath, std::ostream& out,
                     std::ostream& err) {
  RunConfig config = configFromEnv();
  auto requested = parseSources(sources);
  // An invalid --sources list ends the command with the failf result before any JSON is written.
  if (!requested) return failf(err, "{}", requested.error().message);
  bool xConfigured = !xBearerToken(config).empty();
  Value doc = Value(Object{});
  doc["sources_requested"] = Value(*requested);
  doc["sources_available"] = Value(availableSources(config, *requested));
  doc["news_search_configured"] = !configValue(config, kAPIKeyName).empty();
  doc["x_news_available"] = isAvailable(config, "x_news");
  doc["x_trends_available"] = isAvailable(config, "x_trends");
  doc["x_api_configured"] = xConfigured;
  doc["store_path"] = storeDisplayName(storePath);
  writeJSON(out, doc);
  return 0;
}

}  // namespace tidewire
