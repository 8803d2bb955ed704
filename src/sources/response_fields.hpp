// Small readers shared by the source adapters for values taken from outside
// responses: whole numbers that never overflow, byte prefixes, objects that
// default to empty, and the base URLs of the public sites the adapters link to.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "base/core/system.hpp"
#include "base/json/json.hpp"

namespace tidewire {

/// The X web site (links in records) and its domain name (containers).
inline constexpr const char* kXWebBase = "https://x.com";
inline constexpr const char* kXWebDomain = "x.com";

/// {"error": text}: how an adapter's request helpers hand back a failure.
inline Value errorObject(std::string text) {
  Value out{Object{}};
  out["error"] = std::move(text);
  return out;
}

/// The whole-number part (toward zero) of a value read as a number; 0 when it
/// is not a number. Values beyond the int64 range saturate at its ends.
inline int64_t wholeNumber(const Value& v) {
  NumberResult n = numberValue(v);
  if (!n.ok || std::isnan(n.value)) return 0;
  constexpr double kLimit = 9223372036854775807.0;  // rounds to 2^63
  if (n.value >= kLimit) return std::numeric_limits<int64_t>::max();
  if (n.value <= -kLimit) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(n.value);
}

/// a + b, held at the int64 range's ends instead of overflowing.
inline int64_t saturatingAdd(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

/// The first n bytes of a text (a multi-byte character may be split).
inline std::string firstBytes(std::string_view text, size_t n) {
  return std::string(text.substr(0, n));
}

/// The value when it is an object, else an empty object.
inline Value objectOrEmpty(const Value& v) {
  return v.isObject() ? v : Value(Object{});
}

/// A base URL from an environment variable (default when unset or empty),
/// without trailing "/" characters.
inline std::string baseURLFromEnv(const std::string& variable, const char* fallback) {
  std::string base = getEnv(variable);
  if (base.empty()) base = fallback;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

}  // namespace tidewire
