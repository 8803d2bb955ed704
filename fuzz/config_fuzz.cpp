// What a user or an agent writes by hand: monitor profiles and coverage
// tracker configurations, whatever their shape, read into a profile (with
// its queries and brief) or a validated tracker, or a clear error; never a
// crash, a leak or undefined behaviour. The first byte picks the reader.
#include <cstdint>
#include <string>

#include "base/json/json.hpp"
#include "coverage/coverage_tracker.hpp"
#include "detector/detector_plan.hpp"
#include "detector/detector_profile.hpp"
#include "fuzz_input.hpp"
#include "monitor/monitor_workspace.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto input = tidewire::fuzz::splitInput(data, size, 1);
  tidewire::fuzz::isolatedHome();
  switch (input.selector % 3) {
    case 0: {
      auto document = tidewire::parseJSON(input.parts[0]);
      if (!document) return 0;
      tidewire::monitorProfile profile = tidewire::profileFromMap(*document);
      (void)tidewire::buildQueries(tidewire::detectorOptions{}, profile);
      (void)tidewire::briefTemplate(profile);
      break;
    }
    case 1: {
      std::string path = tidewire::fuzz::writeHomeFile("profile.json", input.parts[0]);
      auto profile = tidewire::profileFromFile(path);
      if (profile) (void)tidewire::briefTemplate(*profile);
      break;
    }
    default: {
      auto config = tidewire::parseJSON(input.parts[0]);
      if (!config) return 0;
      if (tidewire::validateCoverageConfig(*config)) {
        for (const tidewire::Value& keyword : tidewire::coverageKeywords(*config)) {
          (void)tidewire::toJSONCompact(keyword);
        }
      }
      break;
    }
  }
  return 0;
}
