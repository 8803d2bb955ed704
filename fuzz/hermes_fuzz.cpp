// The Hermes configuration edit: any configuration text the YAML reader
// accepts either gets the "corvantis" entry added (and then reads as holding
// it) or is refused with an error; never a crash, a leak or undefined
// behaviour.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "install/hermes_config.hpp"
#include "install/runtimes.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const tidewire::commandInvocation invocation{"/usr/bin/tidewire", {}};
  auto present = tidewire::hermesHasCorvantis(text);
  if (!present || *present) return 0;
  auto edited = tidewire::hermesWithCorvantis(text, invocation);
  if (!edited) return 0;
  auto after = tidewire::hermesHasCorvantis(*edited);
  if (!after || !*after) std::abort();
  return 0;
}
