// The response mapping of every source: a decoded response body, whatever
// its shape, gives records and items that write as JSON and read back as
// evidence items; never a crash, a leak or undefined behaviour. The first
// byte picks the source; the rest is the body, then "%%", then the query.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/json.hpp"
#include "detector/detector_models.hpp"
#include "fuzz_input.hpp"
#include "sources/community.hpp"
#include "sources/news_search.hpp"
#include "sources/x_news_trends.hpp"
#include "sources/x_posts.hpp"

namespace {

using tidewire::Value;

void consume(const std::vector<Value>& records, Value (*map)(const Value&)) {
  for (const Value& record : records) {
    Value item = map ? map(record) : record;
    (void)tidewire::toJSONCompact(item);
    (void)tidewire::evidenceFromMap(item);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto input = tidewire::fuzz::splitInput(data, size, 2);
  auto body = tidewire::parseJSON(input.parts[0]);
  if (!body) return 0;
  const std::string query(input.parts[1]);
  switch (input.selector % 7) {
    case 0:
      consume(tidewire::parseNewsResponse(*body), nullptr);
      break;
    case 1: {
      std::optional<Value> summary;
      if (body->find("meta") != nullptr) summary = tidewire::summarizeCounts(*body);
      for (const Value& record : tidewire::parseXResponse(*body, query, summary)) {
        if (tidewire::keepXItem(record)) consume({record}, tidewire::mapX);
      }
      break;
    }
    case 2: {
      Value summary = tidewire::summarizeCounts(*body);
      consume({tidewire::trendItem(query, summary)}, tidewire::mapX);
      break;
    }
    case 3:
      for (const Value& story : tidewire::parseXNewsResponse(*body, query)) {
        (void)tidewire::storyPostIDs(story);
        consume({story}, tidewire::mapXNews);
      }
      break;
    case 4: {
      std::string woeid = tidewire::woeidString(*body);
      (void)tidewire::parseCountText(query);
      consume(tidewire::parseTrendsResponse(*body, "location", woeid, query), tidewire::mapXTrend);
      break;
    }
    case 5:
      consume(tidewire::parseRedditListing(*body, "https://reddit.test", "2026-01-01", "2026-12-31"),
              tidewire::mapReddit);
      break;
    default:
      consume(tidewire::parseHackerNewsResponse(*body, query), tidewire::mapHackerNews);
      (void)tidewire::flattenQueryForAlgolia(query);
      break;
  }
  return 0;
}
