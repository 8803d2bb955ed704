// File helpers: size-bounded reads (whole, or piece by piece for readers that
// decode as data arrives) and the one atomic writer every output goes through
// (an unnamed temporary file in the same directory where the file system
// allows one, else a named one; fsync, then into place). With an unnamed
// file the data has no name until it is published: a new file is linked
// straight to its name, an existing one is replaced through a temporary name
// that lives only from the link to the rename. A killed writer leaves no
// temporary file behind that outlives the next write of the same path.
// Safe to use from several threads.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/core/result.hpp"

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

/// A file read piece by piece under a size bound, for readers that decode as
/// the data arrives instead of holding the whole file.
class InputFile {
 public:
  /// Opens path. Errors read "open <path>: <reason>", "read <path>: is a
  /// directory", or the size message when the file is known to be too large.
  static Result<InputFile> open(const std::string& path, size_t maxBytes);

  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&&) = delete;
  InputFile(const InputFile&) = delete;
  ~InputFile();

  /// Reads up to capacity bytes into buffer; 0 at the end of the file.
  /// Errors read "read <path>: <reason>", or the size message once more than
  /// maxBytes have arrived (devices and pipes report no size up front).
  Result<size_t> read(char* buffer, size_t capacity);
  /// The size the file reported when opened (0 for devices and pipes).
  size_t sizeHint() const { return sizeHint_; }

 private:
  InputFile(int fd, std::string path, size_t maxBytes, size_t sizeHint);
  Error tooLarge() const;

  int fd_;
  std::string path_;
  size_t maxBytes_;
  size_t sizeHint_;
  size_t consumed_ = 0;
};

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

/// Takes a file's data piece by piece; false once a piece could not be written.
using ChunkSink = std::function<bool(std::string_view)>;
/// writeFileAtomic with the data that produce hands to its sink piece by
/// piece, so large data need not be held whole. produce may run twice (when
/// the first way of writing is not available), so it must hand on the same
/// data each time.
Status writeFileAtomicStreamed(const std::string& path,
                               const std::function<void(const ChunkSink&)>& produce,
                               unsigned mode = 0644);

/// Whether a directory entry's name is one of the named temporary files
/// that writeFileAtomic uses for a file called fileName in that directory.
bool isTemporaryFileOf(std::string_view name, std::string_view fileName);

/// Removes the named temporary files of path whose writer has died (every
/// write of path does this first).
void removeAbandonedTemporaries(const std::string& path);

/// Test seams: a hook run after the data is written and before it is put in
/// place (empty for none), and whether to skip unnamed temporary files.
void setBeforePublishHookForTesting(std::function<void()> hook);
void forceNamedTemporaryFilesForTesting(bool force);

/// Creates a directory and its parents with the given mode (existing ones are kept).
Status makeDirs(const std::string& path, unsigned mode = 0755);

/// The error text for the current errno: "<op> <path>: <strerror>".
Error errnoError(std::string_view op, const std::string& path);

}  // namespace tidewire
