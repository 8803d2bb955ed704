// The feed parser: any document either gives item objects that write as
// JSON, or a clear error; never a crash, a leak or undefined behaviour.
#include <cstdint>
#include <string_view>

#include "base/json/json.hpp"
#include "sources/feeds.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view document(reinterpret_cast<const char*>(data), size);
  auto items = tidewire::parseFeed(document, "fuzz.xml", 0);
  if (items) {
    for (const tidewire::Value& item : *items) (void)tidewire::toJSONCompact(item);
  }
  (void)tidewire::cleanText(document);
  return 0;
}
