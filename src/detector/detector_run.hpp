// The detector run pipeline: plans sources and queries, collects evidence
// (live, or the fixtures of detector_mock in a mock run) batch by batch,
// filters, clusters, scores and selects signals, optionally saves the run,
// and writes the output document.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/core/result.hpp"
#include "base/core/system.hpp"
#include "base/json/json.hpp"
#include "detector/detector_models.hpp"
#include "detector/detector_options.hpp"
#include "detector/detector_plan.hpp"
#include "detector/detector_profile.hpp"
#include "sources/http.hpp"

namespace tidewire {

/// One request of a live run: the batch it belongs to (a query, or the feed
/// and X Trends batch labels) and the source it asks (a feed's URL for feeds,
/// "x_trends woeid <WOEID>" for each place of X Trends, or "x_trends" alone
/// when X Trends ends before any request).
struct CollectionRequest {
  std::string batch;
  std::string source;
};

/// Watches the collection of a live run. requestStarted and requestFinished
/// arrive on the worker threads, possibly at the same time; the other calls
/// on the thread that called detectorRun.
class RunWatcher {
 public:
  virtual ~RunWatcher() = default;
  /// Every request the run is about to make, in plan order.
  virtual void collectionPlanned(const std::vector<CollectionRequest>&) {}
  virtual void requestStarted(size_t /*request*/) {}
  /// items: raw items the source returned; error: "" on success.
  virtual void requestFinished(size_t /*request*/, size_t /*items*/, const std::string& /*error*/) {
  }
  virtual void collectionDone() {}
};

/// Runs the pipeline and writes the output document to out. On error nothing
/// is written to out. A live run makes its requests concurrently, at most
/// kMaxConcurrentCollections at a time, and the document is the same as if
/// they had been made one after another. A watcher, when given, sees the
/// live collection (mock runs collect nothing).
Status detectorRun(std::ostream& out, const detectorOptions& opts, RunWatcher* watcher = nullptr);

/// How many source collections (and so connections) a live run makes at once.
inline constexpr size_t kMaxConcurrentCollections = 16;
/// Overrides that number (1 collects one request at a time, the reference
/// for tests); nullopt restores kMaxConcurrentCollections.
void setCollectionWorkersForTesting(std::optional<size_t> workers);

/// Items collected under one label, with the errors of the sources (or feed
/// URLs) that failed while collecting them.
struct EvidenceBatch {
  std::vector<evidenceItem> items;
  Value errors = Value::emptyObject();
};

/// The raw item objects of one source for one query, and an error text
/// ("" on success). A failure escaping an adapter becomes "panic: <what>".
struct RawSourceItems {
  std::vector<Value> items;
  std::string error;
};
RawSourceItems collectSource(const std::string& source, const std::string& query,
                             const std::string& start, const std::string& end,
                             const RunConfig& config, const std::string& depth);

/// Replaces how a live run reads one feed (a test seam); an empty reader
/// restores collectFeed. Like a query source, a feed whose reading throws
/// (out of memory included) records "panic: <what>" as its error.
using FeedReader = std::function<SourceItems(const std::string& feed, int limit)>;
void setFeedReaderForTesting(FeedReader reader);

/// Results per query for news search and entries per feed at a depth.
int newsResultsForDepth(const std::string& depth);
int feedEntriesForDepth(const std::string& depth);

}  // namespace tidewire
