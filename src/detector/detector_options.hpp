// The parsed options of one detector run. `detector run` fills them from its
// command line; monitor runs fill them from the monitor's settings. Member
// defaults equal the defaults of the `detector run` flags.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tidewire {

struct detectorOptions {
  std::string Command = "run";          // the sub-command
  std::vector<std::string> Query;       // positional arguments: explicit search queries
  std::vector<std::string> Topics;      // --topic (repeatable): explicit one-off topics
  std::string ProfilePath;              // --profile: monitor profile JSON
  std::string Sources;                  // --sources: comma-separated source names
  bool MajorFeeds = false;              // --major-feeds: curated major-news feeds
  std::vector<std::string> FeedURLs;    // --feed-url (repeatable): feed URLs or local files
  std::vector<std::string> FeedFiles;   // --feed-file (repeatable): files listing feed URLs
  bool FeedOnly = false;                // --feed-only: skip query and profile searches
  bool NoProfileFeeds = false;          // --no-profile-feeds: ignore the profile's feed_urls
  bool NoXNews = false;                 // --no-x-news: do not add x_news automatically
  bool NoXTrends = false;               // --no-x-trends: do not add x_trends
  bool DemoteUnmatchedX = false;        // --demote-unmatched-x: recurring-precision mode
  bool NoHygieneFilter = false;         // --no-hygiene-filter: skip the hygiene filter
  std::string Depth = "quick";          // --depth: "quick", "default" or "deep"
  int64_t LookbackDays = 1;             // --lookback-days: lookback window in days
  double MaxAgeHours = 24;              // --max-age-hours: age cut-off; 0 disables
  double XNewsMinProfileMatch = 0.05;   // --x-news-min-profile-match
  double XPostsMinProfileMatch = 0.08;  // --x-posts-min-profile-match
  double ProfileRelevanceMinProfileMatch = 0.05;  // --profile-relevance-min-profile-match
  double MajorNewsMinProfileMatch = 0.05;         // --major-news-min-profile-match
  double XTrendsMinProfileMatch = 0.05;           // --x-trends-min-profile-match
  double MinQueuePriority = 40;                   // --min-queue-priority: queue priority floor
  double MinMajorNews = 0.55;                     // --min-major-news: major-news fallback floor
  std::string LaneCaps;                           // --lane-caps: comma-separated per-lane caps
  bool NewOnly = false;           // --new-only: drop signals already seen in the store
  int64_t Limit = 20;             // --limit: maximum emitted signals (0 or less: none)
  bool Mock = false;              // --mock: deterministic mock fixtures
  bool Save = false;              // --save: record the run and its URLs in the store
  std::string Store;              // --store: store path override
  std::string MonitorName;        // --monitor-name: monitor name recorded with the run
  bool IncludeAllScored = false;  // --include-all-scored: all scored signals under debug
  std::string ScoredOutput;       // --scored-output: separate all-scored-signals file
};

}  // namespace tidewire
