/*
 * Reads integer and float tuning values from environment variables and falls back to the given
 * default whenever the text is empty or does not parse in full.
 */
#include "base/json/env_numbers.hpp"

#include <charconv>

#include "base/core/system.hpp"
#include "base/json/json.hpp"

namespace tidewire {

int64_t envInt(const std::string& name, int64_t def) {
  std::string text = getEnv(name);
  if (text.empty()) return def;
  const char* begin = text.c_str() + (text[0] == '+' ? 1 : 0);
  // from_chars rejects '+', so a leading one is skipped. "+" alone and "+-5" then give def.
  if (text[0] == '+' && (text.size() == 1 || text[1] == '-')) return def;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(begin, text.c_str() + text.size(), value);
  // Trailing text, spaces or int64 overflow give def: "12abc", " 5" and "9223372036854775808" all
  // do.
  if (ec != std::errc() || end != text.c_str() + text.size()) return def;
  return value;
}

double envFloat(const std::string& name, double def) {
  auto parsed = numberValue(Value(getEnv(name)));
  return parsed.ok ? parsed.value : def;
}

}  // namespace tidewire
