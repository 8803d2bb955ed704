// The Hermes configuration edit: any configuration text either gets the
// "corvantis" entry added (and then holds it) or is refused; never a crash,
// a leak or undefined behaviour.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "install/mcp.hpp"
#include "install/runtimes.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const tidewire::commandInvocation invocation{"/usr/bin/tidewire", {}};
  if (tidewire::hermesHasCorvantis(std::string(text))) return 0;
  std::string edited = tidewire::hermesWithCorvantis(std::string(text), invocation);
  if (!tidewire::hermesHasCorvantis(edited)) std::abort();
  return 0;
}
