// File helpers: size-bounded whole-file reads and the one atomic writer every
// output goes through (an unnamed temporary file in the same directory where
// the file system allows one, else a named one; fsync, then rename into
// place). A killed writer leaves no temporary file behind that outlives the
// next write of the same path.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tidewire {

/// The variable that raises (or lowers) the input size bound.
inline constexpr const char* kMaxBodyBytesVariable = "TIDEWIRE_MAX_BODY_BYTES";
/// The bound when the variable is unset or not a positive whole number: 64 MiB.
inline constexpr size_t kDefaultMaxBodyBytes = size_t{64} << 20;

/// The most bytes one input may hold: a response body after decoding, a
/// feed, profile or list file, whatever kind of file it is.
size_t maxInputBytes();

/// The message for an input past the bound: "<what> exceeds N bytes (raise
/// TIDEWIRE_MAX_BODY_BYTES to allow more)".
std::string inputTooLargeMessage(std::string_view what, size_t limit);

/// Reads a whole file of at most maxBytes (devices and pipes included).
/// Errors read "open <path>: <reason>", "read <path>: <reason>".
Result<std::string> readFile(const std::string& path, size_t maxBytes);
/// readFile bounded by maxInputBytes().
inline Result<std::string> readFile(const std::string& path) {
  return readFile(path, maxInputBytes());
}

/// Writes data to path atomically with the given mode: a crash leaves either
/// the old file or the new one, never a truncated one. The parent directory
/// must exist. Errors name path, never a temporary file.
Status writeFileAtomic(const std::string& path, std::string_view data, unsigned mode = 0644);

/// Test seams: a hook run after the data is written and before it is put in
/// place (empty for none), and whether to skip unnamed temporary files.
void setBeforePublishHookForTesting(std::function<void()> hook);
void forceNamedTemporaryFilesForTesting(bool force);

/// Creates a directory and its parents with the given mode (existing ones are kept).
Status makeDirs(const std::string& path, unsigned mode = 0755);

/// The error text for the current errno: "<op> <path>: <strerror>".
Error errnoError(std::string_view op, const std::string& path);

}  // namespace tidewire
