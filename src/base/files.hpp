// File helpers: whole-file reads and the one atomic writer every output goes
// through (temporary file in the same directory, fsync, rename into place).
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tidewire {

/// Reads a whole file. Errors read "open <path>: <reason>".
Result<std::string> readFile(const std::string& path);

/// Writes data to path atomically with the given mode: a crash leaves either
/// the old file or the new one, never a truncated one. The parent directory
/// must exist.
Status writeFileAtomic(const std::string& path, std::string_view data, unsigned mode = 0644);

/// Creates a directory and its parents with the given mode (existing ones are kept).
Status makeDirs(const std::string& path, unsigned mode = 0755);

/// The error text for the current errno: "<op> <path>: <strerror>".
Error errnoError(std::string_view op, const std::string& path);

}  // namespace tidewire
