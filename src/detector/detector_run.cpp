#include "detector/detector_run.hpp"

#include <exception>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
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
#include "detector/detector_matching.hpp"
#include "detector/detector_mock.hpp"
#include "detector/detector_scoring.hpp"
#include "detector/detector_select.hpp"
#include "detector/store.hpp"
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

/// One feed's evidence items and error text ("" on success).
struct FeedItems {
  std::vector<evidenceItem> items;
  std::string error;
};

/// Trims a text in place, copying only when an end is white space.
void trimInPlace(std::string& text) {
  std::string scratch;
  const std::string_view trimmed = trimmedView(text, scratch);
  if (trimmed.size() != text.size()) text = std::string(trimmed);
}

/// The metadata object of a feed entry's item, made in one step: its keys
/// are fixed and already in order.
Value feedMetadata(const FeedEntry& entry) {
  static const Key kPosition("feed_position");
  static const Key kTitle("feed_title");
  static const Key kURL("feed_url");
  Object::Member members[] = {{kPosition, Value(entry.position)},
                              {kTitle, Value(entry.feedTitle)},
                              {kURL, Value(entry.feedURL)}};
  return Value(Object::fromUnsorted(std::begin(members), std::end(members)));
}

/// The item evidenceFromMap makes of the entry's item object, built without
/// the object: the entry's texts are moved, not copied.
evidenceItem evidenceFromFeedEntry(FeedEntry&& entry) {
  evidenceItem item;
  item.Source = "major_feed";
  trimInPlace(entry.title);
  trimInPlace(entry.excerpt);
  if (entry.title.empty()) entry.title = entry.excerpt;
  item.Title = std::move(entry.title);
  item.Excerpt = std::move(entry.excerpt);
  item.URL = std::move(entry.url);
  trimInPlace(item.URL);
  item.Container = std::move(entry.container);
  trimInPlace(item.Container);
  item.PublishedAt = std::move(entry.publishedAt);
  trimInPlace(item.PublishedAt);
  item.Metadata = feedMetadata(entry);
  return item;
}

/// One feed's items, through the test seam when set; never throws.
FeedItems readFeed(const std::string& feed, int limit) {
  return guardSource<FeedItems>([&] {
    FeedItems found;
    if (feedReader()) {
      SourceItems raw = feedReader()(feed, limit);
      for (const Value& item : raw.items) found.items.push_back(evidenceFromMap(item));
      found.error = std::move(raw.error);
      return found;
    }
    FeedEntries entries = collectFeedEntries(feed, limit);
    found.items.reserve(entries.entries.size());
    for (FeedEntry& entry : entries.entries) {
      found.items.push_back(evidenceFromFeedEntry(std::move(entry)));
    }
    found.error = std::move(entries.error);
    return found;
  });
}

bool hasTitleOrExcerpt(const evidenceItem& item) {
  return !item.Title.empty() || !item.Excerpt.empty();
}

bool listHas(const std::vector<std::string>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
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
  // When records are scored for selection only: what each scored record
  // was scored from, by position, to complete the records that are emitted.
  struct Scoring {
    signalCluster cluster;
    std::shared_ptr<const Value> seen;  // the sightings of its batch
  };
  std::vector<Scoring> scoredFrom;
  // The store, opened at the first lookup and kept for the run's save: a
  // server store is one connection per run.
  std::unique_ptr<Store> store;
};

/// The run's store, opened on first use.
Result<Store*> runStore(RunState& state, const detectorOptions& opts) {
  if (!state.store) {
    auto opened = Store::open(opts.Store);
    if (!opened) return fail(opened.error());
    state.store = std::move(*opened);
  }
  return state.store.get();
}

/// The stored sightings of a batch's URLs; none without opening the store.
Result<Value> batchSightings(RunState& state, const std::vector<std::string>& urls,
                             const detectorOptions& opts) {
  if (urls.empty()) return Value(Object{});
  auto store = runStore(state, opts);
  if (!store) return fail(store.error());
  return (*store)->seenStatus(urls);
}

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
  auto seen = batchSightings(state, batchURLs, opts);
  if (!seen) return fail(seen.error());
  state.allURLs.insert(state.allURLs.end(), std::make_move_iterator(batchURLs.begin()),
                       std::make_move_iterator(batchURLs.end()));

  const bool full = writesEveryScoredRecord(opts);
  const auto sightings = std::make_shared<const Value>(std::move(*seen));
  for (signalCluster& cluster : clusters) {
    Value record = scoreSignal(cluster, *sightings, state.now, profile, opts,
                               full ? RecordDetail::Full : RecordDetail::ForSelection);
    record["query"] = label;
    const Value& seenBefore = record.get("features").get("seen_before");
    if (opts.NewOnly && seenBefore.isBool() && seenBefore.boolean()) continue;
    state.scored.push_back(std::move(record));
    if (!full) state.scoredFrom.push_back({std::move(cluster), sightings});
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
    if (complete) {
      const RunState::Scoring& from = state.scoredFrom[i];
      completeRecord(state.scored[i], from.cluster, *from.seen, state.now, profile, opts);
    }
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

EvidenceBatch feedBatch(const std::vector<std::string>& feedURLs, std::vector<FeedItems> found) {
  EvidenceBatch batch;
  size_t total = 0;
  for (const FeedItems& feed : found) total += feed.items.size();
  batch.items.reserve(total);
  for (size_t i = 0; i < feedURLs.size() && i < found.size(); ++i) {
    if (!found[i].error.empty()) batch.errors[feedURLs[i]] = found[i].error;
    for (evidenceItem& item : found[i].items) {
      if (hasTitleOrExcerpt(item)) batch.items.push_back(std::move(item));
    }
    std::vector<evidenceItem>().swap(found[i].items);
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
  const XTrendsPlan* trends;  // null when X Trends does not run
  const RunConfig& config;
  const detectorOptions& opts;
};

/// The raw results of a live run, by position in the plan.
struct LiveCollection {
  std::vector<std::vector<RawSourceItems>> queries;  // [query][query source]
  std::vector<FeedItems> feeds;                      // by feed URL
  std::vector<XTrendsRaw> trends;                    // by place
};

/// The X Trends requests: one per place, or one that only reports the error
/// that ends the source before any request.
size_t trendsJobs(const LivePlan& plan) {
  if (!plan.trends) return 0;
  return plan.trends->error.empty() ? plan.trends->places.size() : 1;
}

/// How a person sees one place's request: the source and its WOEID.
std::string trendsRequestName(const TrendsPlace& place) {
  return "x_trends woeid " + place.woeid;
}

/// Every request of the plan in job order: queries by source, feeds, X Trends
/// places.
std::vector<CollectionRequest> planRequests(const LivePlan& plan) {
  std::vector<CollectionRequest> requests;
  for (const std::string& query : plan.queries) {
    for (const std::string& source : plan.sources) requests.push_back({query, source});
  }
  for (const std::string& feed : plan.feedURLs) requests.push_back({kFeedBatchLabel, feed});
  if (plan.trends && !plan.trends->error.empty()) {
    requests.push_back({kTrendsBatchLabel, "x_trends"});
  } else if (plan.trends) {
    for (const TrendsPlace& place : plan.trends->places) {
      requests.push_back({kTrendsBatchLabel, trendsRequestName(place)});
    }
  }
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
  if (plan.trends) out.trends.resize(plan.trends->places.size());
  size_t queryJobs = plan.queries.size() * perQuery;
  size_t feedJobs = plan.feedURLs.size();
  size_t jobs = queryJobs + feedJobs + trendsJobs(plan);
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
    } else if (job < queryJobs + feedJobs) {
      size_t f = job - queryJobs;
      out.feeds[f] = readFeed(plan.feedURLs[f], feedEntriesForDepth(depth));
      watcher.requestFinished(job, out.feeds[f].items.size(), out.feeds[f].error);
    } else if (!plan.trends->error.empty()) {
      watcher.requestFinished(job, 0, plan.trends->error);
    } else {
      size_t p = job - queryJobs - feedJobs;
      out.trends[p] = guardSource<XTrendsRaw>([&] {
        return requestXTrends(plan.trends->places[p], plan.trends->mode, depth,
                              xBearerToken(plan.config));
      });
      watcher.requestFinished(job, out.trends[p].records.size(), out.trends[p].error);
    }
  });
  watcher.collectionDone();
  return out;
}

/// What a run asks for, settled before anything is collected.
struct RunPlan {
  monitorProfile profile;
  std::vector<std::string> queries;
  std::vector<std::string> feedURLs;
  std::vector<std::string> requested;     // as named by the options or the profile
  std::vector<std::string> querySources;  // the requested sources asked once per query
  bool trends = false;                    // "x_trends" is requested
  std::string trendsMode;                 // "" when X Trends does not run
  RunConfig config;
};

/// The profile named by the options, else the default one.
Result<monitorProfile> loadRunProfile(const detectorOptions& opts) {
  if (opts.ProfilePath.empty()) return defaultProfile();
  return profileFromFile(opts.ProfilePath);
}

/// The requested sources that are asked per query (all but X Trends); a
/// live run keeps the available ones and fails when none is.
Result<std::vector<std::string>> querySourcesFor(const RunPlan& plan, const detectorOptions& opts) {
  std::vector<std::string> sources;
  if (plan.queries.empty()) return sources;
  for (const std::string& source : plan.requested) {
    if (source != "x_trends") sources.push_back(source);
  }
  if (sources.empty() || opts.Mock) return sources;
  sources = availableSources(plan.config, sources);
  if (sources.empty()) return fail(Error{kNoAvailableSource});
  return sources;
}

/// Loads the profile, builds the queries and feed URLs, reads the
/// credentials and settles which sources run; fails when there is nothing
/// to collect.
Result<RunPlan> planRun(const detectorOptions& opts) {
  RunPlan plan;
  auto profile = loadRunProfile(opts);
  if (!profile) return fail(profile.error());
  plan.profile = std::move(*profile);
  if (!opts.FeedOnly) plan.queries = buildQueries(opts, plan.profile);
  auto feedURLs = buildFeedURLs(opts, plan.profile);
  if (!feedURLs) return fail(feedURLs.error());
  plan.feedURLs = std::move(*feedURLs);
  plan.config = configFromEnv();
  registerRunSecrets(plan.config, plan.feedURLs);
  if (!opts.FeedOnly) {
    auto sources = requestedSourcesFor(opts, plan.profile);
    if (!sources) return fail(sources.error());
    plan.requested = std::move(*sources);
  }
  plan.trends = listHas(plan.requested, "x_trends");
  if (plan.queries.empty() && plan.feedURLs.empty() && !plan.trends) {
    return fail(Error{kNothingToCollect});
  }
  auto querySources = querySourcesFor(plan, opts);
  if (!querySources) return fail(querySources.error());
  plan.querySources = std::move(*querySources);
  if (plan.trends) plan.trendsMode = activeTrendsMode(plan.profile);
  return plan;
}

/// The three kinds of batch, in the order a run processes them.
enum class BatchKind { Query, Feeds, Trends };

/// Processes the batches in the documented order: each query's, then the
/// feeds' (when the run reads feeds), then X Trends' (when it runs).
/// makeBatch(kind, query) makes each batch when its turn comes.
template <typename MakeBatch>
Status processBatchesInOrder(RunState& state, const RunPlan& plan, const detectorOptions& opts,
                             MakeBatch&& makeBatch) {
  for (size_t q = 0; q < plan.queries.size(); ++q) {
    EvidenceBatch batch = makeBatch(BatchKind::Query, q);
    if (auto done = processBatch(state, std::move(batch), plan.queries[q], plan.profile, opts);
        !done) {
      return done;
    }
  }
  if (!plan.feedURLs.empty()) {
    EvidenceBatch batch = makeBatch(BatchKind::Feeds, 0);
    if (auto done = processBatch(state, std::move(batch), kFeedBatchLabel, plan.profile, opts);
        !done) {
      return done;
    }
  }
  if (!plan.trendsMode.empty()) {
    EvidenceBatch batch = makeBatch(BatchKind::Trends, 0);
    return processBatch(state, std::move(batch), kTrendsBatchLabel, plan.profile, opts);
  }
  return {};
}

EvidenceBatch itemsOnly(std::vector<evidenceItem> items) {
  EvidenceBatch batch;
  batch.items = std::move(items);
  return batch;
}

/// A mock run: the batches are the fixtures of detector_mock.
Status processMockRun(RunState& state, const RunPlan& plan, const detectorOptions& opts) {
  return processBatchesInOrder(state, plan, opts, [&](BatchKind kind, size_t q) {
    switch (kind) {
      case BatchKind::Query:
        return itemsOnly(mockItems(plan.queries[q], state.now, plan.querySources));
      case BatchKind::Feeds:
        return itemsOnly(mockFeedItems(state.now));
      case BatchKind::Trends:
        break;
    }
    return itemsOnly({mockTrendItem(state.now, plan.trendsMode)});
  });
}

/// A live run: every request is made first, concurrently; then each batch
/// is built from its raw results as its turn comes, so only one batch of
/// converted items is held at a time.
Status processLiveRun(RunState& state, const RunPlan& plan, const detectorOptions& opts,
                      RunWatcher* watcher) {
  RunWatcher unwatched;
  std::optional<XTrendsPlan> trends;
  if (!plan.trendsMode.empty()) {
    trends = planXTrends(plan.profile.XTrends, xBearerToken(plan.config));
  }
  LiveCollection live = collectLive(LivePlan{plan.queries, plan.querySources, plan.feedURLs,
                                             trends ? &*trends : nullptr, plan.config, opts},
                                    watcher ? *watcher : unwatched);
  return processBatchesInOrder(state, plan, opts, [&](BatchKind kind, size_t q) {
    switch (kind) {
      case BatchKind::Query:
        return queryBatch(plan.queries[q], plan.querySources, std::move(live.queries[q]));
      case BatchKind::Feeds:
        return feedBatch(plan.feedURLs, std::move(live.feeds));
      case BatchKind::Trends:
        break;
    }
    return trendsBatch(joinXTrends(*trends, std::move(live.trends)));
  });
}

Value runDiagnostics(const RunState& state, const RunPlan& plan,
                     const std::optional<LaneCaps>& caps, const Array& emitted,
                     const detectorOptions& opts) {
  Value diagnostics = Value::emptyObject();
  diagnostics["evidence_by_source"] = state.evidenceCounts;
  diagnostics["hygiene_rejections"] = state.hygieneRejections;
  diagnostics["signals_by_lane"] = countByLanes(state.scored);
  diagnostics["emitted_by_lane"] = countByLanes(emitted);
  diagnostics["lane_caps"] = caps ? laneCapsValue(*caps) : Value();
  diagnostics["selection"] = selectionBlock(opts, caps.has_value());
  diagnostics["total_scored_signals"] = state.scored.size();
  diagnostics["total_emitted_signals"] = emitted.size();
  diagnostics["source_status"] =
      sourceStatus(plan.requested, plan.querySources, plan.trends, !plan.feedURLs.empty(),
                   state.evidenceCounts, state.sourceErrors, plan.config, opts.Mock);
  return diagnostics;
}

/// The "store" block; with --save the run is recorded first.
Result<Value> storeRunIfAsked(RunState& state, const RunPlan& plan, const Array& emitted,
                              const detectorOptions& opts) {
  Value store = Value::emptyObject();
  store["saved"] = opts.Save;
  store["run_id"] = Value();
  store["path"] = Value();
  if (!opts.Save) return store;
  auto saving = runStore(state, opts);
  if (!saving) return fail(saving.error());
  auto runID = (*saving)->recordRun(
      RunRecord{opts.MonitorName, plan.profile.publicDict(), plan.queries, emitted, state.allURLs});
  if (!runID) return fail(runID.error());
  store["run_id"] = *runID;
  store["path"] = storeDisplayName(opts.Store);
  return store;
}

Value runMonitor(const RunState& state, const RunPlan& plan, const detectorOptions& opts) {
  std::vector<std::string> sourcesUsed = plan.querySources;
  if (plan.trends) sourcesUsed.push_back("x_trends");
  if (!plan.feedURLs.empty()) sourcesUsed.push_back("major_feed");
  Value monitor = Value::emptyObject();
  monitor["name"] = opts.MonitorName.empty() ? Value() : Value(opts.MonitorName);
  monitor["generated_at"] = rfc3339Nano(state.now);
  monitor["profile"] = plan.profile.publicDict();
  monitor["queries"] = strings(plan.queries);
  monitor["feed_urls"] = strings(plan.feedURLs);
  monitor["sources_requested"] = strings(plan.requested);
  monitor["sources_used"] = strings(sourcesUsed);
  monitor["lookback_days"] = opts.LookbackDays;
  monitor["max_age_hours"] = opts.MaxAgeHours;
  monitor["new_only"] = opts.NewOnly;
  monitor["depth"] = opts.Depth;
  monitor["mock"] = opts.Mock;
  return monitor;
}

/// The "debug" block of --include-all-scored.
Value runDebug(const RunState& state, const Value& emitted) {
  Value debug = Value::emptyObject();
  debug["all_scored_signals"] = state.scored.empty() ? Value() : Value(state.scored);
  debug["dropped_signal_ids"] = droppedSignalIDs(state.scored, emitted);
  debug["include_all_scored"] = true;
  return debug;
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

Status detectorRun(std::ostream& out, const detectorOptions& opts, RunWatcher* watcher) {
  auto plan = planRun(opts);
  if (!plan) return fail(plan.error());
  RunState state;
  state.now = now();
  if (auto done = opts.Mock ? processMockRun(state, *plan, opts)
                            : processLiveRun(state, *plan, opts, watcher);
      !done) {
    return done;
  }

  std::optional<LaneCaps> caps = parseLaneCaps(opts.LaneCaps);
  std::optional<Array> selected = emitSignals(state, caps, plan->profile, opts);
  Value emitted = selected ? Value(std::move(*selected)) : Value();
  const Array noSignals;
  const Array& emittedList = emitted.isArray() ? emitted.array() : noSignals;
  Value diagnostics = runDiagnostics(state, *plan, caps, emittedList, opts);
  auto store = storeRunIfAsked(state, *plan, emittedList, opts);
  if (!store) return fail(store.error());
  Value monitor = runMonitor(state, *plan, opts);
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
  document["store"] = std::move(*store);
  if (opts.IncludeAllScored) document["debug"] = runDebug(state, emitted);
  document["signals"] = std::move(emitted);
  writeJSON(out, maskSecretsIn(std::move(document)));
  return {};
}

}  // namespace tidewire
