// The JSON reader and both writers. Beside crashes and sanitizer reports it
// checks the round trip: whatever the reader accepts is written, read back
// and written again, and the texts must agree (second and third exactly;
// the first too, since a read value holds only doubles and repaired texts).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json/json.hpp"

namespace {

using tidewire::Value;

[[noreturn]] void fail(const char* what, const std::string& a, const std::string& b) {
  std::fprintf(stderr, "%s\n--- first:\n%s\n--- second:\n%s\n", what, a.c_str(), b.c_str());
  std::abort();
}

Value reread(const std::string& text) {
  auto value = tidewire::parseJSON(text);
  if (!value) fail("written JSON does not read back", text, value.error().message);
  return std::move(*value);
}

void checkRoundTrip(const Value& value, std::string (*write)(const Value&)) {
  std::string first = write(value);
  std::string second = write(reread(first));
  std::string third = write(reread(second));
  if (second != third) fail("write, read, write is not stable", second, third);
  if (first != second) fail("a read value writes differently after a round trip", first, second);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = tidewire::parseJSON(text);
  if (!parsed) return 0;
  checkRoundTrip(*parsed, tidewire::toJSON);
  checkRoundTrip(*parsed, tidewire::toJSONCompact);
  // The coercions never fail on whatever was read.
  (void)tidewire::stringValue(*parsed);
  (void)tidewire::stringListValue(*parsed);
  (void)tidewire::toStringSlice(*parsed);
  (void)tidewire::numberValue(*parsed);
  return 0;
}
