// CPU time of each stage of a detector run over the runner's generated
// inputs (local feeds listed in feeds.txt, news-search answers under news/,
// the clock in manifest.json), called through the detector library's own
// stage functions in the order a run calls them: parse, filter, cluster,
// seen lookup, score, write. Prints each stage's median over the repetitions
// and its share of the whole.
//
//   detector_stages --inputs DIR [--repeat N]
#include <time.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/auth/secrets.hpp"
#include "base/core/system.hpp"
#include "base/json/json.hpp"
#include "base/sys/files.hpp"
#include "base/text/strings.hpp"
#include "base/time/time.hpp"
#include "detector/detector_cluster.hpp"
#include "detector/detector_filters.hpp"
#include "detector/detector_options.hpp"
#include "detector/detector_profile.hpp"
#include "detector/detector_run.hpp"
#include "detector/detector_scoring.hpp"
#include "detector/detector_select.hpp"
#include "detector/sqlite_store.hpp"
#include "sources/feeds.hpp"
#include "sources/news_search.hpp"

namespace {

using namespace tidewire;

// Each enumerator indexes the per-stage arrays below, and kStages is their size, so it must stay
// last; kStageNames must list the names in the same order.
enum Stage { kParse, kFilter, kCluster, kSeen, kScore, kWrite, kStages };
constexpr std::array<const char*, kStages> kStageNames = {"parse",       "filter", "cluster",
                                                          "seen lookup", "score",  "write"};

// CPU time of the whole process, summed over all of its threads, so time spent waiting on files or
// the store is not counted.
double cpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

/// Adds the CPU time from construction to destruction to one stage.
class StageTimer {
 public:
  StageTimer(std::array<double, kStages>& totals, Stage stage)
      : totals_(totals), stage_(stage), start_(cpuSeconds()) {}
  ~StageTimer() { totals_[stage_] += cpuSeconds() - start_; }
  // Copying is deleted so that one timed span cannot be added to the total twice.
  StageTimer(const StageTimer&) = delete;
  StageTimer& operator=(const StageTimer&) = delete;

 private:
  // A reference: the totals array must outlive the timer.
  std::array<double, kStages>& totals_;
  Stage stage_;
  double start_;
};

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "detector_stages: %s\n", message.c_str());
  std::exit(1);
}

// Returns the file's trimmed, non-empty lines; a failed read ends the program.
std::vector<std::string> lines(const std::string& path) {
  auto data = readFile(path);
  if (!data) die(data.error().message);
  std::vector<std::string> out;
  for (const std::string& line : split(*data, "\n")) {
    if (!trim(line).empty()) out.push_back(trim(line));
  }
  return out;
}

/// The generated inputs of one run.
struct Inputs {
  // Taken from the manifest's "now" in Unix seconds, so every repetition filters and scores
  // against the same clock.
  TimePoint now;
  std::vector<std::string> feeds;
  std::vector<std::string> queries;
  std::string dir;
};

// Query q's answers are read later from news/query-q.json, so the line order of queries.txt must
// match that file numbering.
Inputs loadInputs(const std::string& dir) {
  auto manifest = readJSONMap(dir + "/manifest.json");
  if (!manifest) die(manifest.error().message);
  Inputs in;
  in.now = fromUnix(static_cast<int64_t>(numberValue(manifest->get("now")).value));
  in.feeds = lines(dir + "/feeds.txt");
  in.queries = lines(dir + "/queries.txt");
  in.dir = dir;
  return in;
}

// The label becomes the "query" field of every record scored from this batch.
struct Batch {
  std::string label;
  std::vector<evidenceItem> items;
};

/// Reads and parses every source the way a live run does, one batch per
/// query and one for the feeds.
std::vector<Batch> parseBatches(const Inputs& in, const detectorOptions& opts) {
  std::vector<Batch> batches;
  // One batch per query, built from the saved news-search answer rather than a live request.
  for (size_t q = 0; q < in.queries.size(); ++q) {
    auto response = readJSONAny(in.dir + "/news/query-" + std::to_string(q) + ".json");
    if (!response) die(response.error().message);
    Batch batch{in.queries[q], {}};
    for (const Value& raw : parseNewsResponse(*response)) {
      batch.items.push_back(evidenceFromMap(raw));
    }
    batches.push_back(std::move(batch));
  }
  // All feeds go into one batch, in feeds.txt order; any collection error ends the program.
  Batch feeds{"major_news_feed", {}};
  for (const std::string& feed : in.feeds) {
    SourceItems found = collectFeed(feed, feedEntriesForDepth(opts.Depth));
    if (!found.error.empty()) die(feed + ": " + found.error);
    for (const Value& raw : found.items) feeds.items.push_back(evidenceFromMap(raw));
  }
  batches.push_back(std::move(feeds));
  return batches;
}

/// One whole run over the inputs, each stage's CPU time added to totals.
void runOnce(const Inputs& in, const detectorOptions& opts, const monitorProfile& profile,
             std::array<double, kStages>& totals) {
  // The parse stage covers both reading the files and turning them into evidence items.
  std::vector<Batch> batches;
  {
    StageTimer t(totals, kParse);
    batches = parseBatches(in, opts);
  }
  Array scored;
  // Keeps each record's cluster and sightings so that only the records picked at the write stage
  // need completeRecord; the shared_ptr lets all clusters of a batch share one sightings value.
  struct Scoring {
    signalCluster cluster;
    std::shared_ptr<const Value> seen;
  };
  // scoredFrom[i] belongs to scored[i]; both get exactly one push per cluster.
  std::vector<Scoring> scoredFrom;  // by position in scored
  for (Batch& batch : batches) {
    std::vector<evidenceItem> kept;
    {
      StageTimer t(totals, kFilter);
      auto fresh = filterItemsByAge(batch.items, in.now, opts.MaxAgeHours);
      kept = filterItemsByHygiene(std::move(fresh), true).kept;
    }
    std::vector<signalCluster> clusters;
    {
      StageTimer t(totals, kCluster);
      clusters = clusterItems(std::move(kept));
    }
    // Starts as an empty object so the Result holds a value before seenStatus replaces it.
    Result<Value> seen = Value(Object{});
    {
      StageTimer t(totals, kSeen);
      // Every non-empty URL of the batch is looked up, duplicates included.
      std::vector<std::string> urls;
      for (const signalCluster& cluster : clusters) {
        for (const evidenceItem& item : cluster.Evidence) {
          if (!item.URL.empty()) urls.push_back(item.URL);
        }
      }
      seen = seenStatus(urls, opts.Store);
      if (!seen) die(seen.error().message);
    }
    // This timer is not in a block of its own, so it runs to the end of the loop body and also
    // covers moving the sightings and the pushes.
    StageTimer t(totals, kScore);
    const auto sightings = std::make_shared<const Value>(std::move(*seen));
    for (signalCluster& cluster : clusters) {
      Value record =
          scoreSignal(cluster, *sightings, in.now, profile, opts, RecordDetail::ForSelection);
      record["query"] = batch.label;
      scored.push_back(std::move(record));
      scoredFrom.push_back({std::move(cluster), sightings});
    }
  }
  // Lasts until runOnce returns, so the write stage covers selection, completion, building the
  // document and serializing it, although the text goes to a discarded stream.
  StageTimer t(totals, kWrite);
  // As a run that writes only the emitted records: those are completed.
  std::optional<Array> selected;
  // When no indexes are returned, "signals" is written as a null value.
  if (auto taken = selectSignalIndexes(scored, opts.Limit, std::nullopt, opts.MinQueuePriority,
                                       opts.MinMajorNews)) {
    selected.emplace();
    for (size_t i : *taken) {
      // Completes the record in place and then copies it into the output.
      completeRecord(scored[i], scoredFrom[i].cluster, *scoredFrom[i].seen, in.now, profile, opts);
      selected->push_back(scored[i]);
    }
  }
  Value document = Value::emptyObject();
  Value diagnostics = Value::emptyObject();
  // Counted over every scored record, not just the selected ones.
  diagnostics["signals_by_lane"] = countByLanes(scored);
  diagnostics["total_scored_signals"] = scored.size();
  document["diagnostics"] = std::move(diagnostics);
  document["signals"] = selected ? Value(std::move(*selected)) : Value();
  std::ostringstream out;
  writeJSON(out, maskSecretsIn(std::move(document)));
}

// The upper middle for an even count: for sorted {1, 2, 3, 4} it returns 3. repeat is at least 1,
// so values is never empty.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  int repeat = 5;
  // Flags are read in pairs, so a last flag without a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--inputs") {
      dir = argv[i + 1];
    } else if (flag == "--repeat") {
      // atoi gives 0 for a non-number, which is raised to 1.
      repeat = std::max(1, std::atoi(argv[i + 1]));
    } else {
      die("unknown flag " + flag);
    }
  }
  if (dir.empty()) die("usage: detector_stages --inputs DIR [--repeat N]");

  const Inputs in = loadInputs(dir);
  detectorOptions opts;
  opts.Depth = "deep";
  opts.Topics = in.queries;
  opts.Store = dir + "/stages-store.db";
  // Removed once, before the first repetition; later repetitions reuse the same store file.
  std::filesystem::remove(opts.Store);
  const monitorProfile profile = defaultProfile();

  std::array<std::vector<double>, kStages> samples;
  for (int r = 0; r < repeat; ++r) {
    // Zeroed for each repetition so that every sample covers exactly one run.
    std::array<double, kStages> totals{};
    runOnce(in, opts, profile, totals);
    for (size_t s = 0; s < kStages; ++s) samples[s].push_back(totals[s]);
  }
  std::array<double, kStages> medians{};
  double whole = 0;
  // whole is the sum of the medians, not the median of whole runs, so the shares add up to 100%:
  // medians of 2, 3 and 5 ms give 20%, 30% and 50%.
  for (size_t s = 0; s < kStages; ++s) whole += medians[s] = median(samples[s]);
  std::printf("%-12s %10s %7s\n", "stage", "CPU ms", "share");
  for (size_t s = 0; s < kStages; ++s) {
    std::printf("%-12s %10.1f %6.1f%%\n", kStageNames[s], medians[s] * 1e3,
                whole > 0 ? 100 * medians[s] / whole : 0.0);
  }
  std::printf("%-12s %10.1f %6.1f%%\n", "total", whole * 1e3, 100.0);
  return 0;
}
