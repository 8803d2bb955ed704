// The agent's documents through the four pipeline steps and the report: a
// candidates document and the agent's decisions or findings, whatever their
// shape, give an output document that writes as JSON, or a clear error;
// never a crash, a leak or undefined behaviour. The first byte picks the
// step (and, in its high bits, the step's switches); the rest is the
// candidates document, then "%%", then the agent's document.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>

#include "base/json/json.hpp"
#include "fuzz_input.hpp"
#include "pipeline/cluster.hpp"
#include "pipeline/filter.hpp"
#include "pipeline/origin.hpp"
#include "pipeline/report.hpp"
#include "pipeline/report_render.hpp"
#include "pipeline/run_summary.hpp"

namespace {

using tidewire::Value;

void write(const tidewire::Result<Value>& document) {
  if (document) (void)tidewire::toJSON(*document);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto input = tidewire::fuzz::splitInput(data, size, 2);
  const std::string& home = tidewire::fuzz::isolatedHome();
  auto candidates = tidewire::parseJSON(input.parts[0]);
  if (!candidates) return 0;
  auto agent = tidewire::parseJSON(input.parts[1]);
  const bool flagA = input.selector & 0x10;
  const bool flagB = input.selector & 0x20;
  const tidewire::TimePoint now = tidewire::now();
  switch (input.selector % 5) {
    case 0:
      write(tidewire::clusterCandidates(std::move(*candidates), (input.selector >> 4) % 4, flagA,
                                        "moderate", flagB ? 0.5 : 0, 48));
      break;
    case 1:
      if (!agent) return 0;
      write(tidewire::applyDecisions(std::move(*candidates), std::move(*agent),
                                     {"keep", "monitor_only"}, flagA, flagB));
      break;
    case 2: {
      if (!agent) return 0;
      auto runTime = tidewire::originRunTime(*candidates, flagA ? std::string(input.parts[1]) : "");
      if (!runTime) return 0;
      write(tidewire::applyOriginFindings(std::move(*candidates), std::move(*agent), flagA, flagB,
                                          *runTime, 72));
      break;
    }
    case 3:
      write(tidewire::summarizeRunAt(*candidates, home + "/run/candidates.json",
                                     (input.selector >> 4) % 8, now));
      break;
    default: {
      tidewire::RunReport report = tidewire::buildRunReport(*candidates, home + "/candidates.json");
      std::ostringstream table;
      tidewire::writeReportTable(table, report, flagA ? 80 : 200);
      // The screen is for a person: no outside escape sequence reaches it.
      for (char c : table.str()) {
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7F) std::abort();
      }
      (void)tidewire::reportHTML(report);
      break;
    }
  }
  return 0;
}
