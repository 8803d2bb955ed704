// Run planning: which sources a run requests and which of them the
// configured credentials allow, the run configuration read from the
// environment, the queries, feeds and date range of a run, the store path,
// the per-source status report attached to every run, and the
// `detector diagnose` command that shows these decisions without running.
#pragma once

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "base/core/result.hpp"
#include "base/json/json.hpp"
#include "detector/detector_options.hpp"
#include "detector/detector_profile.hpp"

namespace tidewire {

/// The run configuration: exactly the keys "CORVANTIS_API_KEY",
/// "CORVANTIS_API_BASE", "CORVANTIS_NEWS_PATH", "TWITTER_BEARER_TOKEN",
/// "X_BEARER_TOKEN", "X_API_BEARER_TOKEN", "TWITTER_API_BEARER_TOKEN", each
/// possibly empty.
using RunConfig = std::map<std::string, std::string>;

/// Reads the run configuration from the credential lookup, the environment
/// and the environment files.
RunConfig configFromEnv();

/// The X bearer token of a run: the first non-empty of the four X keys.
std::string xBearerToken(const RunConfig& config);

/// The sources used when no list is given: news_search, x_news, x.
std::vector<std::string> defaultSources();

/// Parses a comma-separated source list (aliases mapped, duplicates dropped,
/// order of first appearance). Blank gives defaultSources(); an unknown name
/// fails with "unsupported source for v0: <piece>".
Result<std::vector<std::string>> parseSources(const std::string& text);

/// The names whose credentials are configured, in order; unknown names are
/// dropped.
std::vector<std::string> availableSources(const RunConfig& config,
                                          const std::vector<std::string>& names);

/// The parsed Sources option plus x_news / x_trends added from the profile,
/// with the NoXNews / NoXTrends flags removing them again.
Result<std::vector<std::string>> requestedSourcesFor(const detectorOptions& opts,
                                                     const monitorProfile& profile);

/// Topics, the positional words as one query, then the profile's query
/// terms, deduplicated case-insensitively.
std::vector<std::string> buildQueries(const detectorOptions& opts, const monitorProfile& profile);

/// The built-in major-news feed list.
const std::vector<std::string>& curatedMajorFeeds();

/// The feed URLs of TIDEWIRE_MAJOR_FEEDS (comma or newline separated), or
/// an empty list when it is blank.
std::vector<std::string> envMajorFeeds();

/// Profile feeds, major feeds, --feed-url values and the URLs of each
/// --feed-file, deduplicated. Fails with the first unreadable feed file's
/// error.
Result<std::vector<std::string>> buildFeedURLs(const detectorOptions& opts,
                                               const monitorProfile& profile);

/// The non-blank lines of a feed list file that do not start with "#".
Result<std::vector<std::string>> readFeedURLs(const std::string& path);

struct DateRange {
  std::string start;  // "YYYY-MM-DD"
  std::string end;    // "YYYY-MM-DD", today (UTC)
};

/// Today minus (lookbackDays - 1) days up to today; lookbacks below 2 give
/// today only.
DateRange dateRange(int64_t lookbackDays);

/// The store path: the option when given, else TIDEWIRE_STORE, else
/// ~/.local/share/tidewire/monitor.db (user paths expanded).
std::string dbPathFromEnv(const std::string& storeOption);

/// The "source_status" object of a run: one record per source that was
/// requested or produced evidence. evidenceCounts maps source name to item
/// count; sourceErrors maps batch label to an object of errors keyed by
/// source name (or feed URL).
Value sourceStatus(const std::vector<std::string>& requested,
                   const std::vector<std::string>& attempted, bool trendsRan, bool feedsRan,
                   const Value& evidenceCounts, const Value& sourceErrors, const RunConfig& config,
                   bool mock);

/// `detector diagnose`: writes the diagnose document to out (status 0), or
/// one "[error]" line to err for a bad source list (status 1).
int detectorDiagnose(const std::string& sources, const std::string& storePath, std::ostream& out,
                     std::ostream& err);

}  // namespace tidewire
