/*
 * Reads files under a byte limit and writes files atomically. InputFile rejects a directory, or a
 * file already larger than the limit, at open, then counts bytes as read returns them; readFile
 * drives it. writeFileAtomicStreamed deletes temporaries of dead writers, then tries an unnamed
 * O_TMPFILE file linked into place through /proc/self/fd, falling back to a named temporary
 * renamed over the target; both fill through fillTemporary. Two process-wide switches let tests
 * force the named way and run a hook before publishing.
 */
#include "base/sys/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <utility>

#include "base/core/system.hpp"

namespace tidewire {
namespace {

/// Owns a file descriptor.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  /// Gives up ownership.
  int release() { return std::exchange(fd_, -1); }
  /// Closes now, reporting whether the close succeeded.
  bool close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

std::string parentOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Named temporary files are ".<name>.tmp-<pid>-<random>" beside the target,
// so a later write can tell which ones a dead process left behind.
std::string temporaryPrefix(const std::string& path) {
  auto slash = path.find_last_of('/');
  std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  return dir + "." + base + ".tmp-";
}

std::string temporaryName(const std::string& path) {
  // One generator per thread, seeded once, so threads never share its state; the number stays
  // below 10^9, as in "d/.f.tmp-4321-815".
  thread_local std::mt19937_64 rng(std::random_device{}());
  return temporaryPrefix(path) + std::to_string(::getpid()) + "-" +
         std::to_string(rng() % 1000000000);
}

bool processGone(std::string_view pidText) {
  pid_t pid = 0;
  auto [end, ec] = std::from_chars(pidText.data(), pidText.data() + pidText.size(), pid);
  // Text that is not wholly a positive number counts as a live writer, so its file is kept.
  if (ec != std::errc() || end != pidText.data() + pidText.size() || pid <= 0) return false;
  // Signal 0 only probes; ESRCH alone means gone, so a process of another user (EPERM) counts as
  // alive.
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

/// The writer's process id in a temporary name of fileName ("" when name
/// is not one): ".<fileName>.tmp-<pid>-<n>".
std::string_view temporaryWriterPid(std::string_view name, std::string_view fileName) {
  // The size check covers the '.', fileName and ".tmp-", six bytes more than fileName, so the
  // substrings below stay in range. Example: ".f.tmp-1234-5" for "f" gives "1234"; ".f.tmp--5" and
  // ".f.tmp-1234" give "".
  if (name.size() < fileName.size() + 6 || name[0] != '.' ||
      name.substr(1, fileName.size()) != fileName ||
      name.substr(1 + fileName.size(), 5) != ".tmp-") {
    return {};
  }
  std::string_view rest = name.substr(fileName.size() + 6);
  size_t dash = rest.find('-');
  if (dash == 0 || dash == std::string_view::npos) return {};
  return rest.substr(0, dash);
}

std::function<void()>& beforePublishHook() {
  static std::function<void()> hook;
  return hook;
}

bool& forceNamedTemporaries() {
  static bool force = false;
  return force;
}

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // write may take only part of the data; the loop continues where it stopped and retries after
    // EINTR, and on other errors errno is left for the caller.
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

Error errnoError(std::string_view op, const std::string& path) {
  // Reads errno when called, so it must come before any other call that may change it, giving
  // texts such as "open /x: No such file or directory".
  return Error{std::string(op) + " " + path + ": " + std::strerror(errno)};
}

bool isTemporaryFileOf(std::string_view name, std::string_view fileName) {
  return !temporaryWriterPid(name, fileName).empty();
}

void removeAbandonedTemporaries(const std::string& path) {
  std::string fileName = path.substr(path.find_last_of('/') + 1);
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(parentOf(path).c_str()), &::closedir);
  if (!dir) return;
  while (const dirent* entry = ::readdir(dir.get())) {
    std::string_view pid = temporaryWriterPid(entry->d_name, fileName);
    // Only temporaries whose writer process is gone are removed; those of live writers stay, and a
    // failed unlink is ignored.
    if (!pid.empty() && processGone(pid)) ::unlinkat(::dirfd(dir.get()), entry->d_name, 0);
  }
}

size_t maxInputBytes() {
  std::string text = getEnv(kMaxBodyBytesVariable);
  size_t limit = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), limit);
  // The variable must be a whole positive decimal: "1048576" sets the limit, while "", "0" and
  // "10MB" give the default.
  bool valid = !text.empty() && ec == std::errc() && end == text.data() + text.size() && limit > 0;
  return valid ? limit : kDefaultMaxBodyBytes;
}

std::string inputTooLargeMessage(std::string_view what, size_t limit) {
  return std::string(what) + " exceeds " + std::to_string(limit) + " bytes (raise " +
         kMaxBodyBytesVariable + " to allow more)";
}

InputFile::InputFile(int fd, std::string path, size_t maxBytes, size_t sizeHint)
    : fd_(fd), path_(std::move(path)), maxBytes_(maxBytes), sizeHint_(sizeHint) {}

InputFile::InputFile(InputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      maxBytes_(other.maxBytes_),
      sizeHint_(other.sizeHint_),
      consumed_(other.consumed_) {}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

Error InputFile::tooLarge() const {
  return Error{"read " + path_ + ": " + inputTooLargeMessage("file", maxBytes_)};
}

Result<InputFile> InputFile::open(const std::string& path, size_t maxBytes) {
  // The guard closes the descriptor on every early return until release hands it to the InputFile.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(errnoError("open", path));
  struct stat info {};
  if (::fstat(fd.get(), &info) == 0 && S_ISDIR(info.st_mode)) {
    return fail("read {}: is a directory", path);
  }
  // Pipes and similar files report size 0, so their limit is checked only as bytes arrive.
  size_t sizeHint = info.st_size > 0 ? static_cast<size_t>(info.st_size) : 0;
  InputFile file(fd.release(), path, maxBytes, sizeHint);
  if (sizeHint > maxBytes) return fail(file.tooLarge());
  return file;
}

Result<size_t> InputFile::read(char* buffer, size_t capacity) {
  for (;;) {
    ssize_t n = ::read(fd_, buffer, capacity);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errnoError("read", path_));
    }
    // consumed_ never exceeds maxBytes_, so the subtraction cannot wrap. Example: limit 100 with
    // 90 consumed; a read of 20 fails, a read of 10 reaches the limit exactly and succeeds.
    if (static_cast<size_t>(n) > maxBytes_ - consumed_) return fail(tooLarge());
    consumed_ += static_cast<size_t>(n);
    return static_cast<size_t>(n);
  }
}

Result<std::string> readFile(const std::string& path, size_t maxBytes) {
  auto file = InputFile::open(path, maxBytes);
  if (!file) return fail(file.error());
  std::string content;
  content.reserve(file->sizeHint());
  char buffer[65536];
  for (;;) {
    auto n = file->read(buffer, sizeof buffer);
    if (!n) return fail(n.error());
    if (*n == 0) return content;
    content.append(buffer, *n);
  }
}

namespace {

// Fills a fresh temporary file: the documented mode (the umask may have
// narrowed it), the data, fsync.
using Producer = std::function<void(const ChunkSink&)>;

Status fillTemporary(int fd, const std::string& path, const Producer& produce, unsigned mode) {
  // fchmod sets the exact mode, which open narrowed by the umask; its errno is saved before other
  // calls can change it.
  bool written = ::fchmod(fd, mode) == 0;
  int writeErrno = errno;
  if (written) {
    // The sink returns false from the first failed write on, so the producer can stop; later
    // pieces are not written.
    produce([&](std::string_view piece) {
      if (written && !writeAll(fd, piece)) {
        written = false;
        writeErrno = errno;
      }
      return written;
    });
  }
  // The data reaches the disk before the file gets its final name.
  if (written && ::fsync(fd) != 0) {
    written = false;
    writeErrno = errno;
  }
  if (!written) {
    errno = writeErrno;
    return fail(errnoError("write", path));
  }
  // The test hook runs with the data durable but not yet published.
  if (auto hook = beforePublishHook()) hook();
  return {};
}

/// Makes a new name in path's directory durable.
void syncDirectoryOf(const std::string& path) {
  FileDescriptor dir(::open(parentOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
}

// Renames a named temporary file over path (removing it on failure) and
// makes the rename durable.
Status publish(const std::string& tmp, const std::string& path) {
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    // The error is built before unlink, which can change errno.
    Error error = errnoError("rename", path);
    ::unlink(tmp.c_str());
    return fail(error);
  }
  syncDirectoryOf(path);
  return {};
}

// The unnamed way: the file has no name until it is complete, so a kill
// while writing leaves nothing. A new file is linked straight to its name;
// one that replaces another gets a temporary name only for the instant
// between linking and renaming. Returns nullopt when the file system has no
// unnamed temporary files (or /proc is missing).
std::optional<Status> writeUnnamed(const std::string& path, const Producer& produce,
                                   unsigned mode) {
  if (forceNamedTemporaries()) return std::nullopt;
  FileDescriptor fd(::open(parentOf(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
  if (fd.get() < 0) {
    // These errors mean unnamed files are unsupported here, so the caller falls back; any other
    // error, such as a missing directory, fails the write.
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return std::nullopt;
    return Status(fail(errnoError("open", path)));
  }
  if (auto filled = fillTemporary(fd.get(), path, produce, mode); !filled) return filled;
  std::string self = "/proc/self/fd/" + std::to_string(fd.get());
  Status published;
  // Linking through /proc/self/fd names the open file; it fails when path already exists, which
  // leads to a temporary name and a rename.
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    syncDirectoryOf(path);  // a new file: named once, complete
  } else {
    std::string tmp = temporaryName(path);
    // Falling back here runs the producer a second time, so it must be able to give the same data
    // again.
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, tmp.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      return std::nullopt;  // no /proc: the named way writes it again
    }
    published = publish(tmp, path);
  }
  // A failed close is reported only when publishing succeeded; otherwise the publish error is
  // returned.
  if (!fd.close() && published) return Status(fail(errnoError("close", path)));
  return published;
}

Status writeNamed(const std::string& path, const Producer& produce, unsigned mode) {
  std::string tmp = temporaryName(path);
  // O_EXCL makes a name clash fail instead of writing into another file.
  FileDescriptor fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (fd.get() < 0) return fail(errnoError("open", path));
  auto filled = fillTemporary(fd.get(), path, produce, mode);
  // The close is checked before publishing, so a close error leaves the target untouched.
  if (filled && !fd.close()) filled = fail(errnoError("close", path));
  if (!filled) {
    ::unlink(tmp.c_str());
    return filled;
  }
  return publish(tmp, path);
}

}  // namespace

Status writeFileAtomic(const std::string& path, std::string_view data, unsigned mode) {
  return writeFileAtomicStreamed(
      path, [data](const ChunkSink& sink) { sink(data); }, mode);
}

Status writeFileAtomicStreamed(const std::string& path, const Producer& produce, unsigned mode) {
  // Cleanup runs before each write, removing temporaries left by dead writers.
  removeAbandonedTemporaries(path);
  if (auto written = writeUnnamed(path, produce, mode)) return *written;
  return writeNamed(path, produce, mode);
}

void setBeforePublishHookForTesting(std::function<void()> hook) {
  beforePublishHook() = std::move(hook);
}

void forceNamedTemporaryFilesForTesting(bool force) {
  forceNamedTemporaries() = force;
}

Status makeDirs(const std::string& path, unsigned mode) {
  if (path.empty()) return {};
  struct stat info {};
  // An existing directory succeeds; any other existing file fails with ENOTDIR.
  if (::stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return {};
    errno = ENOTDIR;
    return fail(errnoError("mkdir", path));
  }
  std::string parent = parentOf(path);
  // Parents are created first; the recursion stops at ".", "/" or a path that is its own parent.
  if (parent != path && parent != "." && parent != "/") {
    if (auto made = makeDirs(parent, mode); !made) return made;
  }
  // EEXIST counts as success, so a directory created concurrently after the stat does not fail the
  // call.
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return fail(errnoError("mkdir", path));
  return {};
}

}  // namespace tidewire
