// Feed walking throughput: parseFeed over a ~50 MB RSS document with no
// entry limit, next to a bare expat pass over the same bytes that only
// tokenizes (empty handlers, same slice feeding) as the floor; and one entry
// with a 32 MB attribute next to one with 32 MB of text (linear either way).
//
//   feed_bench [--feed-bytes=N] [--write-feed=PATH] [benchmark flags]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "expat_floor.hpp"
#include "feed_gen.hpp"
#include "sources/feeds.hpp"

namespace {

size_t gFeedBytes = 50u << 20;

const std::string& feedDocument() {
  static const std::string doc = tidewire::bench::FeedGenerator(20260501).rss(gFeedBytes);
  return doc;
}

void BM_ExpatTokenizeFloor(benchmark::State& state) {
  const std::string& doc = feedDocument();
  for (auto _ : state) {
    if (!tidewire::bench::expatFloor(doc)) state.SkipWithError("expat rejected the generated feed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

void BM_ParseFeedNoLimit(benchmark::State& state) {
  const std::string& doc = feedDocument();
  size_t items = 0;
  for (auto _ : state) {
    auto records = tidewire::parseFeed(doc, "https://wire.example/feed", 0);
    if (!records) {
      state.SkipWithError(records.error().message.c_str());
      break;
    }
    items = records->size();
    benchmark::DoNotOptimize(records->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
  state.counters["items"] = static_cast<double>(items);
}

void BM_ParseFeedLimit60(benchmark::State& state) {
  const std::string& doc = feedDocument();
  for (auto _ : state) {
    auto records = tidewire::parseFeed(doc, "https://wire.example/feed", 60);
    benchmark::DoNotOptimize(records);
  }
}

// One entry whose link carries a 32 MB attribute, and the same entry with
// 32 MB of ordinary text instead: parsing must cost about the same, since
// the document is handed to expat whole rather than in slices.
constexpr size_t kHugeRun = 32u << 20;

// An entry whose link holds kHugeRun bytes between `open` and `close`.
std::string hugeEntryFeed(std::string_view open, std::string_view close) {
  std::string doc;
  doc.reserve(kHugeRun + 128);
  doc.append("<rss><channel><item><title>t</title>").append(open);
  doc.append(kHugeRun, 'a');
  doc.append(close).append("</item></channel></rss>");
  return doc;
}

const std::string& hugeAttributeFeed() {
  static const std::string doc = hugeEntryFeed("<link href=\"", "\"/>");
  return doc;
}

const std::string& hugeTextFeed() {
  static const std::string doc = hugeEntryFeed("<link>", "</link>");
  return doc;
}

void parseWhole(benchmark::State& state, const std::string& doc) {
  for (auto _ : state) {
    auto records = tidewire::parseFeed(doc, "https://wire.example/feed", 0);
    if (!records || records->size() != 1) {
      state.SkipWithError("the one entry was not read");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

void BM_ParseFeedHugeAttribute(benchmark::State& state) {
  parseWhole(state, hugeAttributeFeed());
}

void BM_ParseFeedHugeText(benchmark::State& state) {
  parseWhole(state, hugeTextFeed());
}

void BM_CleanTextDescription(benchmark::State& state) {
  const std::string text =
      "<figure><img src=\"https://img.example/1.jpg\" alt=\"\"/></figure><p>Officials said the "
      "market &amp; policy review &#8212; the third this year &#8212; would finish by June.&nbsp;"
      "<a href=\"https://wire.example/t/1\">related coverage</a></p><script>track(1)</script>"
      "<p>The post appeared first on <a href=\"https://wire.example\">Bench Wire</a>.</p>";
  for (auto _ : state) benchmark::DoNotOptimize(tidewire::cleanText(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_ExpatTokenizeFloor)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ParseFeedNoLimit)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ParseFeedLimit60)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseFeedHugeAttribute)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseFeedHugeText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CleanTextDescription);

}  // namespace

int main(int argc, char** argv) {
  std::string writePath;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--feed-bytes=", 0) == 0) {
      gFeedBytes = std::stoull(arg.substr(13));
    } else if (arg.rfind("--write-feed=", 0) == 0) {
      writePath = arg.substr(13);
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  if (!writePath.empty()) {
    std::ofstream(writePath, std::ios::binary) << feedDocument();
    std::fprintf(stderr, "wrote %zu bytes to %s\n", feedDocument().size(), writePath.c_str());
    return 0;
  }
  std::fprintf(stderr, "feed document: %zu bytes\n", feedDocument().size());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
