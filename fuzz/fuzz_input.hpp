// Shared helpers of the fuzz targets: a reader over the fuzzer's bytes that
// hands out a selector byte and the rest split into parts, and a private
// temporary HOME for targets whose code reads or writes files.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace tidewire::fuzz {

/// The fuzzer's input: the first byte picks what to exercise; the rest is
/// split at a line holding only "%%" into at most maxParts parts (the last
/// part keeps any further separators).
struct FuzzInput {
  uint8_t selector = 0;
  std::vector<std::string_view> parts;
};

inline FuzzInput splitInput(const uint8_t* data, size_t size, size_t maxParts) {
  FuzzInput input;
  if (size == 0) {
    input.parts.resize(maxParts);
    return input;
  }
  input.selector = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  constexpr std::string_view kSeparator = "\n%%\n";
  while (input.parts.size() + 1 < maxParts) {
    size_t at = rest.find(kSeparator);
    if (at == std::string_view::npos) break;
    input.parts.push_back(rest.substr(0, at));
    rest.remove_prefix(at + kSeparator.size());
  }
  input.parts.push_back(rest);
  input.parts.resize(maxParts);
  return input;
}

/// A private HOME (and working directory) for the whole fuzzing process,
/// with a fixed clock, no colour, no terminal and no self-update. The
/// directory and what the targets leave in it go at exit.
const std::string& isolatedHome();

/// Writes text to name inside the isolated HOME and returns its path.
std::string writeHomeFile(const std::string& name, std::string_view text);

}  // namespace tidewire::fuzz
