#include "detector/detector_run.hpp"

#include <exception>
#include <functional>
#include <iterator>
#include <map>
#include <new>

#include "base/auth/secrets.hpp"
#include "base/core/system.hpp"
#include "base/sys/files.hpp"
#include "base/sys/paths.hpp"
#include "base/sys/worker_pool.hpp"
#include "base/text/hashing.hpp"
#include "base/text/strings.hpp"
#include "base/time/time.hpp"
#include "detector/detector_cluster.hpp"
#include "detector/detector_filters.hpp"
#include "detector/detector_scoring.hpp"
#include "detector/detector_select.hpp"
#include "detector/detector_store.hpp"
#include "sources/community.hpp"
#include "sources/feeds.hpp"
#include "sources/news_search.hpp"
#include "sources/x_news_trends.hpp"
#include "sources/x_posts.hpp"

namespace tidewire {
namespace {

constexpr const char* kNothingToCollect =
    "Provide a query, --topic, --major-feeds, --feed-url, or --profile with topics/competitors.";
constexpr const char* kNoAvailableSource =
    "No requested sources are available. Configure CORVANTIS_API_KEY or X_BEARER_TOKEN, choose "
    "RSS/public sources, or rerun with --mock.";
constexpr const char* kFeedBatchLabel = "major_news_feed";
constexpr const char* kTrendsBatchLabel = "x_trends";
constexpr double kRelevanceGate = 0.08;

constexpr const char* kMockNewsHost = "https://news.example.com";
constexpr const char* kXWebHost = "x.com";

/// One live source adapter: raw item objects for a query, or an error text.
using SourceAdapter = std::function<RawSourceItems(
    const std::string& query, const std::string& start, const std::string& end,
    const RunConfig& config, const std::string& depth)>;

RawSourceItems raw(SourceItems found) {
  return RawSourceItems{std::move(found.items), std::move(found.error)};
}

/// The live adapters by source name. Sources without an adapter here are
/// reported as unsupported by collectSource.
const std::map<std::string, SourceAdapter>& sourceAdapters() {
  static const std::map<std::string, SourceAdapter> adapters = {
      {"news_search",
       [](const std::string& query, const std::string& start, const std::string& end,
          const RunConfig& config, const std::string& depth) {
         return raw(searchNews(query, start, end, newsResultsForDepth(depth), config));
       }},
      {"x",
       [](const std::string& query, const std::string&, const std::string&, const RunConfig& config,
          const std::string& depth) {
         return raw(collectXPosts(query, depth, xBearerToken(config)));
       }},
      {"x_news",
       [](const std::string& query, const std::string& start, const std::string& end,
          const RunConfig& config, const std::string& depth) {
         return raw(collectXNews(query, depth, lookbackHours(start, end), xBearerToken(config)));
       }},
      {"reddit",
       [](const std::string& query, const std::string& start, const std::string& end,
          const RunConfig&,
          const std::string& depth) { return raw(collectReddit(query, start, end, depth)); }},
      {"hackernews",
       [](const std::string& query, const std::string& start, const std::string& end,
          const RunConfig&,
          const std::string& depth) { return raw(collectHackerNews(query, start, end, depth)); }},
  };
  return adapters;
}

/// Runs one source's collection; anything it throws (running out of memory
/// included) becomes that source's error, so the run goes on without it.
/// `Found` is any result with an `error` text.
template <typename Found, typename Collect>
Found guardSource(const Collect& collect) {
  auto failed = [](std::string error) {
    Found found{};
    found.error = std::move(error);
    return found;
  };
  try {
    return collect();
  } catch (const std::bad_alloc&) {
    return failed("panic: out of memory");
  } catch (const std::exception& failure) {
    return failed(std::string("panic: ") + failure.what());
  } catch (...) {
    return failed("panic: unknown failure");
  }
}

FeedReader& feedReader() {
  static FeedReader reader;
  return reader;
}

/// One feed's items, through the test seam when set; never throws.
SourceItems readFeed(const std::string& feed, int limit) {
  return guardSource<SourceItems>(
      [&] { return feedReader() ? feedReader()(feed, limit) : collectFeed(feed, limit); });
}

bool hasTitleOrExcerpt(const evidenceItem& item) {
  return !item.Title.empty() || !item.Excerpt.empty();
}

bool listHas(const std::vector<std::string>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

evidenceItem makeItem(std::string source, std::string title, std::string url, std::string excerpt,
                      std::string author, std::string container, std::string publishedAt) {
  evidenceItem item;
  item.Source = std::move(source);
  item.Title = std::move(title);
  item.URL = std::move(url);
  item.Excerpt = std::move(excerpt);
  item.Author = std::move(author);
  item.Container = std::move(container);
  item.PublishedAt = std::move(publishedAt);
  return item;
}

evidenceItem mockFeedItem(TimePoint now, std::string title, std::string path, std::string excerpt,
                          int position) {
  evidenceItem item = makeItem("major_feed", std::move(title), std::string(kMockNewsHost) + path,
                               std::move(excerpt), "", "Example Major Feed", rfc3339Nano(now));
  item.Metadata["feed_title"] = "Example Major Feed";
  item.Metadata["feed_url"] = "mock://major-feed";
  item.Metadata["feed_position"] = position;
  return item;
}

evidenceItem mockTrendItem(TimePoint now, const std::string& mode) {
  evidenceItem item =
      makeItem("x_trends", "Meta Cuts 8,000 Jobs to Focus on AI Future",
               std::string("https://") + kXWebHost + "/search?q=Meta%20Cuts%208000%20Jobs&f=live",
               "Personalized X trend, 8.7K posts, trending for 5 hours.", "x-trends",
               std::string(kXWebHost) + "/trends", rfc3339Nano(now));
  item.Engagement["score"] = 500;
  item.Metadata["x_signal_type"] = "trend";
  item.Metadata["x_trend_mode"] = mode;
  item.Metadata["x_trend_post_count"] = "8.7K posts";
  return item;
}

/// The profile's X Trends mode in lower case; "" when trends are off.
std::string activeTrendsMode(const monitorProfile& profile) {
  std::string mode = toLower(stringValue(profile.XTrends.get("mode")));
  if (mode == "none" || mode == "off" || mode == "false") return "";
  return mode;
}

Value strings(const std::vector<std::string>& list) {
  return Value(list);
}

/// Mutable state of one run, from the first collection to the document.
struct RunState {
  TimePoint now;
  Value sourceErrors = Value::emptyObject();
  Value evidenceCounts = Value::emptyObject();
  Value hygieneRejections = Value::emptyObject();
  std::vector<std::string> allURLs;
  Array scored;
  // When records are scored for selection only: the cluster of each scored
  // record, by position, to complete the records that are emitted.
  std::vector<signalCluster> scoredClusters;
};

/// Whether the run writes every scored record (then each is built in full
/// as it is scored) or only the emitted ones (then those are completed after
/// selection, and the others never are).
bool writesEveryScoredRecord(const detectorOptions& opts) {
  return !opts.ScoredOutput.empty() || opts.IncludeAllScored;
}

void addCount(Value& counts, const std::string& key, int64_t n) {
  Value& slot = counts[key];
  slot = Value((slot.isInt() ? slot.integer() : 0) + n);
}

/// Filters, clusters, looks up and scores one batch into the run state.
Status processBatch(RunState& state, EvidenceBatch batch, const std::string& label,
                    const monitorProfile& profile, const detectorOptions& opts) {
  auto fresh = filterItemsByAge(std::move(batch.items), state.now, opts.MaxAgeHours);
  HygieneResult hygiene = filterItemsByHygiene(std::move(fresh), !opts.NoHygieneFilter);
  for (const auto& [reason, count] : hygiene.rejections) {
    addCount(state.hygieneRejections, reason, count);
  }
  for (const evidenceItem& item : hygiene.kept) addCount(state.evidenceCounts, item.Source, 1);
  if (!batch.errors.object().empty()) state.sourceErrors[label] = std::move(batch.errors);

  std::vector<signalCluster> clusters = clusterItems(std::move(hygiene.kept));
  std::vector<std::string> batchURLs;
  for (const signalCluster& cluster : clusters) {
    for (const evidenceItem& item : cluster.Evidence) {
      if (!item.URL.empty()) batchURLs.push_back(item.URL);
    }
  }
  auto seen = seenStatus(batchURLs, opts.Store);
  if (!seen) return fail(seen.error());
  state.allURLs.insert(state.allURLs.end(), std::make_move_iterator(batchURLs.begin()),
                       std::make_move_iterator(batchURLs.end()));

  const bool full = writesEveryScoredRecord(opts);
  for (signalCluster& cluster : clusters) {
    Value record = scoreSignal(cluster, *seen, state.now, profile, opts,
                               full ? RecordDetail::Full : RecordDetail::ForSelection);
    record["query"] = label;
    const Value& seenBefore = record.get("features").get("seen_before");
    if (opts.NewOnly && seenBefore.isBool() && seenBefore.boolean()) continue;
    state.scored.push_back(std::move(record));
    if (!full) state.scoredClusters.push_back(std::move(cluster));
  }
  return {};
}

/// The emitted records, completed first when they were scored for selection.
std::optional<Array> emitSignals(RunState& state, const std::optional<LaneCaps>& caps,
                                 const monitorProfile& profile, const detectorOptions& opts) {
  auto taken = selectSignalIndexes(state.scored, opts.Limit, caps, opts.MinQueuePriority,
                                   opts.MinMajorNews);
  if (!taken) return std::nullopt;
  const bool complete = !writesEveryScoredRecord(opts);
  Array emitted;
  emitted.reserve(taken->size());
  for (size_t i : *taken) {
    if (complete) completeRecord(state.scored[i], state.scoredClusters[i], profile);
    emitted.push_back(state.scored[i]);
  }
  return emitted;
}

Value selectionBlock(const detectorOptions& opts, bool capped) {
  Value selection = Value::emptyObject();
  selection["mode"] = capped ? "lane_caps" : "mechanical_floor";
  selection["limit"] = opts.Limit;
  selection["min_queue_priority"] = opts.MinQueuePriority;
  selection["min_major_news"] = opts.MinMajorNews;
  return selection;
}

/// The ids of scored signals that were not emitted, in scoring order.
Value droppedSignalIDs(const Array& scored, const Value& emitted) {
  std::vector<std::string> emittedIDs;
  if (emitted.isArray()) {
    for (const Value& signal : emitted.array()) emittedIDs.push_back(stringValue(signal.get("id")));
  }
  Value dropped = Value::emptyArray();
  for (const Value& signal : scored) {
    std::string id = stringValue(signal.get("id"));
    if (!id.empty() && !listHas(emittedIDs, id)) dropped.push_back(id);
  }
  return dropped;
}

Status writeScoredOutput(const std::string& target, const Value& monitor, const Array& scored,
                         const Value& diagnostics, const Value& sourceErrors) {
  std::string path = expandPath(target);
  if (auto made = makeDirs(dirName(path), 0755); !made) return made;
  Value document = Value::emptyObject();
  document["version"] = 1;
  document["generated_at"] = monitor.get("generated_at");
  document["monitor"] = monitor;
  document["signals"] = scored.empty() ? Value() : Value(scored);
  document["diagnostics"] = diagnostics;
  document["source_errors"] = sourceErrors;
  return writeFileAtomic(path, toJSON(maskSecretsIn(std::move(document))), 0644);
}

/// Registers the run's credentials, so no output of the run shows them
/// (an error page may echo them, a feed URL may carry a password).
void registerRunSecrets(const RunConfig& config, const std::vector<std::string>& feedURLs) {
  for (const auto& [name, value] : config) {
    if (endsWith(name, "_KEY") || endsWith(name, "_TOKEN")) registerSecret(value);
  }
  for (const std::string& feed : feedURLs) registerURLPassword(feed);
}

/// Frees a source's raw items once they are converted, so that the memory
/// the next source's items take is reused rather than touched fresh.
void releaseRawItems(std::vector<Value>& items) {
  std::vector<Value>().swap(items);
}

/// Keeps the items that pass the relevance gate and have some text.
EvidenceBatch queryBatch(const std::string& query, const std::vector<std::string>& sources,
                         std::vector<RawSourceItems> found) {
  EvidenceBatch batch;
  for (size_t i = 0; i < sources.size() && i < found.size(); ++i) {
    if (!found[i].error.empty()) batch.errors[sources[i]] = found[i].error;
    for (const Value& raw : found[i].items) {
      evidenceItem item = evidenceFromMap(raw);
      bool gated = item.Source != "news_search" && item.Source != "x_news";
      if (gated && jaccard(query, item.text()) < kRelevanceGate) continue;
      if (!hasTitleOrExcerpt(item)) continue;
      batch.items.push_back(std::move(item));
    }
    releaseRawItems(found[i].items);
  }
  return batch;
}

EvidenceBatch feedBatch(const std::vector<std::string>& feedURLs, std::vector<SourceItems> found) {
  EvidenceBatch batch;
  for (size_t i = 0; i < feedURLs.size() && i < found.size(); ++i) {
    if (!found[i].error.empty()) batch.errors[feedURLs[i]] = found[i].error;
    for (const Value& raw : found[i].items) {
      evidenceItem item = evidenceFromMap(raw);
      if (hasTitleOrExcerpt(item)) batch.items.push_back(std::move(item));
    }
    releaseRawItems(found[i].items);
  }
  return batch;
}

EvidenceBatch trendsBatch(XTrendsRaw found) {
  EvidenceBatch batch;
  if (!found.error.empty()) batch.errors["x_trends"] = found.error;
  for (const Value& record : found.records) {
    evidenceItem item = evidenceFromMap(mapXTrend(record));
    if (hasTitleOrExcerpt(item)) batch.items.push_back(std::move(item));
  }
  return batch;
}

std::optional<size_t>& workerOverride() {
  static std::optional<size_t> workers;
  return workers;
}

/// What a live run collects, gathered before any batch is processed.
struct LivePlan {
  const std::vector<std::string>& queries;
  const std::vector<std::string>& sources;
  const std::vector<std::string>& feedURLs;
  const Value* trendsSettings;  // null when X Trends does not run
  const RunConfig& config;
  const detectorOptions& opts;
};

/// The raw results of a live run, by position in the plan.
struct LiveCollection {
  std::vector<std::vector<RawSourceItems>> queries;  // [query][query source]
  std::vector<SourceItems> feeds;                    // by feed URL
  XTrendsRaw trends;
};

/// Every request of the plan in job order: queries by source, feeds, X Trends.
std::vector<CollectionRequest> planRequests(const LivePlan& plan) {
  std::vector<CollectionRequest> requests;
  for (const std::string& query : plan.queries) {
    for (const std::string& source : plan.sources) requests.push_back({query, source});
  }
  for (const std::string& feed : plan.feedURLs) requests.push_back({kFeedBatchLabel, feed});
  if (plan.trendsSettings) requests.push_back({kTrendsBatchLabel, "x_trends"});
  return requests;
}

/// Runs every request of the plan on the bounded pool. Each job writes only
/// its own slot, so the batches are later built in the documented order and
/// the document matches a one-at-a-time run.
///
/// What the jobs share is read-only while they run: the plan, the system
/// seams (environment and clock hooks are only read), and statics that are
/// built once under the language's initialisation guard or a lock (libcurl
/// is loaded and globally initialised under the http unit's lock by the
/// first request, before any handle is made). The one shared state they
/// change is the budget of response bodies in flight, behind its own lock:
/// it bounds the memory of the whole collection, not just of one response.
/// Jobs write to no stream; scoring and the store stay on this thread (SHA-1
/// contexts and temporary-file names are per thread anyway). The watcher is
/// told of each request from the job that makes it, and must be thread-safe.
LiveCollection collectLive(const LivePlan& plan, RunWatcher& watcher) {
  LiveCollection out;
  size_t perQuery = plan.sources.size();
  out.queries.assign(plan.queries.size(), std::vector<RawSourceItems>(perQuery));
  out.feeds.resize(plan.feedURLs.size());
  size_t queryJobs = plan.queries.size() * perQuery;
  size_t jobs = queryJobs + plan.feedURLs.size() + (plan.trendsSettings ? 1 : 0);
  DateRange range = dateRange(plan.opts.LookbackDays);
  const std::string& depth = plan.opts.Depth;

  watcher.collectionPlanned(planRequests(plan));
  runJobs(jobs, workerOverride().value_or(kMaxConcurrentCollections), [&](size_t job) {
    watcher.requestStarted(job);
    if (job < queryJobs) {
      size_t q = job / perQuery, s = job % perQuery;
      RawSourceItems& slot = out.queries[q][s];
      slot = collectSource(plan.sources[s], plan.queries[q], range.start, range.end, plan.config,
                           depth);
      watcher.requestFinished(job, slot.items.size(), slot.error);
    } else if (job < queryJobs + plan.feedURLs.size()) {
      size_t f = job - queryJobs;
      out.feeds[f] = readFeed(plan.feedURLs[f], feedEntriesForDepth(depth));
      watcher.requestFinished(job, out.feeds[f].items.size(), out.feeds[f].error);
    } else {
      out.trends = guardSource<XTrendsRaw>([&] {
        return collectXTrendsRaw(*plan.trendsSettings, depth, xBearerToken(plan.config));
      });
      watcher.requestFinished(job, out.trends.records.size(), out.trends.error);
    }
  });
  watcher.collectionDone();
  return out;
}

}  // namespace

void setCollectionWorkersForTesting(std::optional<size_t> workers) {
  workerOverride() = workers;
}

int newsResultsForDepth(const std::string& depth) {
  return depth == "deep" ? 50 : depth == "default" ? 25 : 10;
}

int feedEntriesForDepth(const std::string& depth) {
  return depth == "deep" ? 60 : depth == "default" ? 30 : 15;
}

RawSourceItems collectSource(const std::string& source, const std::string& query,
                             const std::string& start, const std::string& end,
                             const RunConfig& config, const std::string& depth) {
  const auto& adapters = sourceAdapters();
  auto adapter = adapters.find(source);
  if (adapter == adapters.end()) return {{}, "Unsupported source: " + source};
  return guardSource<RawSourceItems>(
      [&] { return adapter->second(query, start, end, config, depth); });
}

void setFeedReaderForTesting(FeedReader reader) {
  feedReader() = std::move(reader);
}

std::vector<evidenceItem> mockItems(const std::string& query, TimePoint now,
                                    const std::vector<std::string>& sources) {
  std::vector<evidenceItem> items;
  std::string today = formatDate(now);
  if (listHas(sources, "news_search")) {
    evidenceItem news =
        makeItem("news_search", "Regulators open inquiry tied to " + query,
                 std::string(kMockNewsHost) + "/news/" + sha1Hex(query).substr(0, 8),
                 "Officials are examining claims and compliance practices around " + query + ".",
                 "", "Example News", today);
    items.push_back(std::move(news));
  }
  if (listHas(sources, "x")) {
    evidenceItem post =
        makeItem("x", "Experts are reacting to " + query,
                 std::string("https://") + kXWebHost + "/example/status/" +
                     sha1Hex(query + "x").substr(0, 8),
                 "Thread: the " + query + " inquiry is moving faster than vendors expected.",
                 "example", kXWebHost, today);
    post.Engagement["likes"] = 120;
    post.Engagement["reposts"] = 22;
    post.Engagement["replies"] = 9;
    items.push_back(std::move(post));
  }
  return items;
}

std::vector<evidenceItem> mockFeedItems(TimePoint now) {
  return {
      mockFeedItem(now, "Salesforce launches free AI customer service agents for startups",
                   "/major/salesforce-ai-agents",
                   "A major CRM vendor is targeting startup and SMB customer-support workflows "
                   "with free AI agents.",
                   1),
      mockFeedItem(now, "Pentagon launches task force for safe deployment of AI tools",
                   "/major/pentagon-ai-task-force",
                   "The Pentagon is studying how to deploy leading AI tools across sensitive "
                   "government workflows.",
                   2),
  };
}

EvidenceBatch collectQuery(const std::string& query, const std::vector<std::string>& sources,
                           const RunConfig& config, TimePoint now, const detectorOptions& opts) {
  if (opts.Mock) {
    EvidenceBatch batch;
    batch.items = mockItems(query, now, sources);
    return batch;
  }
  DateRange range = dateRange(opts.LookbackDays);
  std::vector<RawSourceItems> found;
  for (const std::string& source : sources) {
    found.push_back(collectSource(source, query, range.start, range.end, config, opts.Depth));
  }
  return queryBatch(query, sources, std::move(found));
}

EvidenceBatch collectFeeds(const std::vector<std::string>& feedURLs, const std::string& depth,
                           bool mock, TimePoint now) {
  if (mock) {
    EvidenceBatch batch;
    batch.items = mockFeedItems(now);
    return batch;
  }
  std::vector<SourceItems> found;
  for (const std::string& feed : feedURLs) {
    found.push_back(readFeed(feed, feedEntriesForDepth(depth)));
  }
  return feedBatch(feedURLs, std::move(found));
}

std::optional<EvidenceBatch> collectXTrends(const RunConfig& config, TimePoint now,
                                            const monitorProfile& profile,
                                            const detectorOptions& opts) {
  std::string mode = activeTrendsMode(profile);
  if (mode.empty()) return std::nullopt;
  if (opts.Mock) {
    EvidenceBatch batch;
    batch.items.push_back(mockTrendItem(now, mode));
    return batch;
  }
  return trendsBatch(collectXTrendsRaw(profile.XTrends, opts.Depth, xBearerToken(config)));
}

Status detectorRun(std::ostream& out, const detectorOptions& opts, RunWatcher* watcher) {
  monitorProfile profile = defaultProfile();
  if (!opts.ProfilePath.empty()) {
    auto loaded = profileFromFile(opts.ProfilePath);
    if (!loaded) return fail(loaded.error());
    profile = std::move(*loaded);
  }
  std::vector<std::string> queries;
  if (!opts.FeedOnly) queries = buildQueries(opts, profile);
  auto feedURLs = buildFeedURLs(opts, profile);
  if (!feedURLs) return fail(feedURLs.error());
  RunConfig config = configFromEnv();
  registerRunSecrets(config, *feedURLs);
  std::vector<std::string> requested;
  if (!opts.FeedOnly) {
    auto sources = requestedSourcesFor(opts, profile);
    if (!sources) return fail(sources.error());
    requested = std::move(*sources);
  }
  bool trends = listHas(requested, "x_trends");
  if (queries.empty() && feedURLs->empty() && !trends) return fail(Error{kNothingToCollect});

  std::vector<std::string> querySources;
  if (!queries.empty()) {
    for (const std::string& source : requested) {
      if (source != "x_trends") querySources.push_back(source);
    }
    if (!querySources.empty() && !opts.Mock) {
      querySources = availableSources(config, querySources);
      if (querySources.empty()) return fail(Error{kNoAvailableSource});
    }
  }

  RunState state;
  state.now = now();
  // Live runs gather every request first, concurrently; mock runs read
  // fixtures. Either way the batches are processed in the documented order.
  std::string trendsMode = trends ? activeTrendsMode(profile) : "";
  LiveCollection live;
  if (!opts.Mock) {
    RunWatcher unwatched;
    live = collectLive(LivePlan{queries, querySources, *feedURLs,
                                trendsMode.empty() ? nullptr : &profile.XTrends, config, opts},
                       watcher ? *watcher : unwatched);
  }
  for (size_t q = 0; q < queries.size(); ++q) {
    EvidenceBatch batch = opts.Mock
                              ? collectQuery(queries[q], querySources, config, state.now, opts)
                              : queryBatch(queries[q], querySources, std::move(live.queries[q]));
    if (auto done = processBatch(state, std::move(batch), queries[q], profile, opts); !done) {
      return done;
    }
  }
  if (!feedURLs->empty()) {
    EvidenceBatch batch = opts.Mock ? collectFeeds(*feedURLs, opts.Depth, true, state.now)
                                    : feedBatch(*feedURLs, std::move(live.feeds));
    if (auto done = processBatch(state, std::move(batch), kFeedBatchLabel, profile, opts); !done) {
      return done;
    }
  }
  if (!trendsMode.empty()) {
    EvidenceBatch batch = opts.Mock ? *collectXTrends(config, state.now, profile, opts)
                                    : trendsBatch(std::move(live.trends));
    if (auto done = processBatch(state, std::move(batch), kTrendsBatchLabel, profile, opts);
        !done) {
      return done;
    }
  }

  std::optional<LaneCaps> caps = parseLaneCaps(opts.LaneCaps);
  std::optional<Array> selected = emitSignals(state, caps, profile, opts);
  Value emitted = selected ? Value(std::move(*selected)) : Value();
  const Array noSignals;
  const Array& emittedList = emitted.isArray() ? emitted.array() : noSignals;

  Value diagnostics = Value::emptyObject();
  diagnostics["evidence_by_source"] = state.evidenceCounts;
  diagnostics["hygiene_rejections"] = state.hygieneRejections;
  diagnostics["signals_by_lane"] = countByLanes(state.scored);
  diagnostics["emitted_by_lane"] = countByLanes(emittedList);
  diagnostics["lane_caps"] = caps ? laneCapsValue(*caps) : Value();
  diagnostics["selection"] = selectionBlock(opts, caps.has_value());
  diagnostics["total_scored_signals"] = state.scored.size();
  diagnostics["total_emitted_signals"] = emittedList.size();
  diagnostics["source_status"] =
      sourceStatus(requested, querySources, trends, !feedURLs->empty(), state.evidenceCounts,
                   state.sourceErrors, config, opts.Mock);

  Value store = Value::emptyObject();
  store["saved"] = opts.Save;
  store["run_id"] = Value();
  store["path"] = Value();
  if (opts.Save) {
    auto runID = recordRun(opts.MonitorName, profile.publicDict(), queries, emittedList,
                           state.allURLs, opts.Store);
    if (!runID) return fail(runID.error());
    store["run_id"] = *runID;
    store["path"] = dbPathFromEnv(opts.Store);
  }

  std::vector<std::string> sourcesUsed = querySources;
  if (trends) sourcesUsed.push_back("x_trends");
  if (!feedURLs->empty()) sourcesUsed.push_back("major_feed");
  Value monitor = Value::emptyObject();
  monitor["name"] = opts.MonitorName.empty() ? Value() : Value(opts.MonitorName);
  monitor["generated_at"] = rfc3339Nano(state.now);
  monitor["profile"] = profile.publicDict();
  monitor["queries"] = strings(queries);
  monitor["feed_urls"] = strings(*feedURLs);
  monitor["sources_requested"] = strings(requested);
  monitor["sources_used"] = strings(sourcesUsed);
  monitor["lookback_days"] = opts.LookbackDays;
  monitor["max_age_hours"] = opts.MaxAgeHours;
  monitor["new_only"] = opts.NewOnly;
  monitor["depth"] = opts.Depth;
  monitor["mock"] = opts.Mock;

  if (!opts.ScoredOutput.empty()) {
    if (auto written = writeScoredOutput(opts.ScoredOutput, monitor, state.scored, diagnostics,
                                         state.sourceErrors);
        !written) {
      return written;
    }
  }

  Value document = Value::emptyObject();
  document["monitor"] = std::move(monitor);
  document["diagnostics"] = std::move(diagnostics);
  document["source_errors"] = state.sourceErrors;
  document["store"] = std::move(store);
  if (opts.IncludeAllScored) {
    Value debug = Value::emptyObject();
    debug["all_scored_signals"] = state.scored.empty() ? Value() : Value(state.scored);
    debug["dropped_signal_ids"] = droppedSignalIDs(state.scored, emitted);
    debug["include_all_scored"] = true;
    document["debug"] = std::move(debug);
  }
  document["signals"] = std::move(emitted);
  writeJSON(out, maskSecretsIn(std::move(document)));
  return {};
}

}  // namespace tidewire
