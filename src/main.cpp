// Program entry: hands the arguments (without the program name) and the
// standard streams to the dispatcher and exits with its status. Output that
// cannot be written (a full disk, a closed pipe) is an error, never a success.
#include <unistd.h>

#if defined(__GLIBC__) && !defined(TIDEWIRE_JEMALLOC)
#include <malloc.h>
#endif

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>
#include <streambuf>
#include <string>
#include <vector>

#include "base/term/ui.hpp"
#include "cli/dispatch.hpp"

namespace {

/// A buffered stream buffer over one file descriptor that remembers the
/// first write error (errno), so the failure can be reported with its cause.
class DescriptorBuffer : public std::streambuf {
 public:
  explicit DescriptorBuffer(int fd) : fd_(fd) { setp(buffer_, buffer_ + sizeof buffer_); }
  DescriptorBuffer(const DescriptorBuffer&) = delete;
  DescriptorBuffer& operator=(const DescriptorBuffer&) = delete;

  /// errno of the first failed write; 0 when every write succeeded.
  int error() const { return error_; }

 protected:
  int_type overflow(int_type c) override {
    if (!drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override { return drain() ? 0 : -1; }

 private:
  bool drain() {
    const char* next = pbase();
    while (error_ == 0 && next < pptr()) {
      ssize_t written = ::write(fd_, next, static_cast<size_t>(pptr() - next));
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) error_ = errno;
      if (written > 0) next += written;
    }
    setp(buffer_, buffer_ + sizeof buffer_);
    return error_ == 0;
  }

  int fd_;
  int error_ = 0;
  char buffer_[1 << 16];
};

/// A closed pipe makes writes fail with EPIPE instead of ending the process
/// silently. A handler (not SIG_IGN) so programs started later get the
/// default disposition back on exec.
void reportBrokenPipesAsErrors() {
  struct sigaction action {};
  action.sa_handler = [](int) {};
  sigemptyset(&action.sa_mask);
  sigaction(SIGPIPE, &action, nullptr);
}

/// With the C library's allocator (builds without jemalloc), small blocks
/// are freed straight back into the heap rather than parked for a later
/// sweep: the document steps free large trees of them, and the sweep over
/// that cold memory cost more than the parking saved.
void coalesceSmallBlocksOnFree() {
#if defined(__GLIBC__) && !defined(TIDEWIRE_JEMALLOC)
  mallopt(M_MXFAST, 0);
#endif
}

}  // namespace

#if defined(TIDEWIRE_JEMALLOC)
/// jemalloc's settings, read when it starts. One arena for every thread: the
/// threads that collect a run's sources build most of its items and then
/// end, and blocks freed into arenas of their own would stay with those
/// arenas, unused by the thread that goes on (tens of megabytes at 100,000
/// items). The collecting threads spend their time waiting on the network
/// and parsing, not allocating, so they seldom meet on the one arena.
extern "C" const char* malloc_conf;
const char* malloc_conf = "narenas:1";
#endif

int main(int argc, char** argv) {
  coalesceSmallBlocksOnFree();
  reportBrokenPipesAsErrors();
  DescriptorBuffer output(STDOUT_FILENO);
  std::streambuf* original = std::cout.rdbuf(&output);
  std::vector<std::string> args(argv + 1, argv + argc);
  int status = tidewire::runCLIWithIO(args, std::cin, std::cout, std::cerr);
  std::cout.flush();
  std::cout.rdbuf(original);
  if (output.error() != 0) {
    return tidewire::failf(std::cerr, "cannot write standard output: {}",
                           std::strerror(output.error()));
  }
  return status;
}
