// The environment-file reader: any text gives key/value pairs, each with a
// non-empty key; never a crash.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/auth/credentials.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto& [key, value] : tidewire::parseDotenv(text)) {
    if (key.empty()) std::abort();
    (void)value;
  }
  return 0;
}
