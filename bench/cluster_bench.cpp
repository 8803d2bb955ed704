// Clustering and scoring throughput: one batch of 1k, 3k and 10k synthetic
// evidence items clustered (clusterItems) and every cluster scored
// (scoreSignal), as one detector batch step does. Clustering alone is timed
// too, since it is the step whose cost could grow faster than its input.
//
//   cluster_bench [benchmark flags]
#include <benchmark/benchmark.h>

#include <map>
#include <vector>

#include "base/time/time.hpp"
#include "detector/detector_cluster.hpp"
#include "detector/detector_scoring.hpp"
#include "evidence_gen.hpp"

namespace {

using tidewire::evidenceItem;

const std::vector<evidenceItem>& batchOf(size_t count) {
  static std::map<size_t, std::vector<evidenceItem>> batches;
  auto it = batches.find(count);
  if (it == batches.end()) {
    it = batches.emplace(count, tidewire::bench::EvidenceGenerator(20260501).batch(count)).first;
  }
  return it->second;
}

void BM_ClusterItems(benchmark::State& state) {
  const auto& batch = batchOf(static_cast<size_t>(state.range(0)));
  size_t clusters = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<evidenceItem> items = batch;
    state.ResumeTiming();
    auto result = tidewire::clusterItems(std::move(items));
    clusters = result.size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["clusters"] = static_cast<double>(clusters);
  state.SetComplexityN(state.range(0));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_ClusterAndScore(benchmark::State& state) {
  const auto& batch = batchOf(static_cast<size_t>(state.range(0)));
  const tidewire::monitorProfile profile = tidewire::bench::EvidenceGenerator(1).profile();
  const tidewire::detectorOptions opts;
  const tidewire::TimePoint now = tidewire::fromUnix(1777636800);
  const tidewire::Value seen = tidewire::Value(tidewire::Object{});
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<evidenceItem> items = batch;
    state.ResumeTiming();
    auto clusters = tidewire::clusterItems(std::move(items));
    tidewire::Array signals;
    signals.reserve(clusters.size());
    for (const auto& cluster : clusters) {
      signals.push_back(tidewire::scoreSignal(cluster, seen, now, profile, opts));
    }
    benchmark::DoNotOptimize(signals);
  }
  state.SetComplexityN(state.range(0));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_ClusterItems)
    ->Arg(1000)
    ->Arg(3000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK(BM_ClusterAndScore)
    ->Arg(1000)
    ->Arg(3000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

}  // namespace

BENCHMARK_MAIN();
