/*
 * Starts outside programs with posix_spawn or execve, always from an explicit argument vector and
 * environment. Pipe and SpawnActions release their descriptors and spawn actions on every return
 * path. runCaptured sends both output streams into one pipe, reads it to end of file and only then
 * waits. runAttached either gives the child the process's own descriptors or copies pipes into the
 * given streams with poll. Exit codes and signals are folded into one status number.
 */
#include "base/sys/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "base/core/system.hpp"
#include "base/sys/files.hpp"
#include "base/sys/paths.hpp"
#include "base/text/strings.hpp"

namespace tidewire {
namespace {

/// NUL-terminated pointer array over strings that outlive it.
std::vector<char*> cStrings(const std::vector<std::string>& texts) {
  // The pointers borrow each string's buffer, so texts must outlive every use of the result; the
  // const_cast fits the char* arrays that posix_spawn and execve take.
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (const std::string& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

std::vector<std::string> entriesOf(const std::map<std::string, std::string>& env) {
  std::vector<std::string> entries;
  entries.reserve(env.size());
  // A std::map iterates in key order, so the entries come out sorted by name.
  for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
  return entries;
}

/// Owns the two ends of a pipe.
class Pipe {
 public:
  Pipe() {
    // O_CLOEXEC keeps the parent's pipe ends out of the child; the dup2 actions give the child its
    // own copies without the flag. On failure both ends become -1, so ok() is false and the
    // destructor closes nothing.
    if (::pipe2(fds_, O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
  }
  ~Pipe() {
    closeRead();
    closeWrite();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  bool ok() const { return fds_[0] >= 0; }
  int read() const { return fds_[0]; }
  int write() const { return fds_[1]; }
  void closeRead() { closeEnd(0); }
  void closeWrite() { closeEnd(1); }

 private:
  void closeEnd(int which) {
    if (fds_[which] >= 0) ::close(fds_[which]);
    // Resetting to -1 makes a second close, or a close followed by destruction, do nothing.
    fds_[which] = -1;
  }
  int fds_[2];
};

/// Owns posix_spawn file actions.
class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

std::string drain(int fd) {
  std::string output;
  char buffer[4096];
  for (;;) {
    // Ends at end of file, which comes only once every write end is closed; EINTR retries, and any
    // other read error returns what was read so far.
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      output.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return output;
    }
  }
}

attachedOutcome waitOutcome(pid_t pid) {
  int status = 0;
  // EINTR retries the wait; any other failure, and any status that is neither an exit nor a
  // signal, reports 127. A child killed by signal 9 reports 137.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return {127, false};
  }
  if (WIFEXITED(status)) return {WEXITSTATUS(status), false};
  if (WIFSIGNALED(status)) return {128 + WTERMSIG(status), true};
  return {127, false};
}

int waitFor(pid_t pid) {
  return waitOutcome(pid).exitStatus;
}

/// The process's own descriptor for the standard streams, else -1.
int ownDescriptor(const std::ostream& stream) {
  // Matched by object identity, so any other stream goes through a pipe even if it writes to the
  // same place.
  if (&stream == &std::cout) return 1;
  if (&stream == &std::cerr) return 2;
  return -1;
}

/// Copies what arrives on the read ends into their streams until both close.
void forward(Pipe* outPipe, std::ostream& out, Pipe* errPipe, std::ostream& err) {
  struct Channel {
    Pipe* pipe;
    std::ostream& stream;
  };
  Channel channels[] = {{outPipe, out}, {errPipe, err}};
  char buffer[4096];
  // The poll set is rebuilt each round from the ends still open, so a closed end drops out and the
  // loop returns once none is left.
  for (;;) {
    pollfd fds[2];
    int count = 0;
    Channel* owners[2];
    for (Channel& channel : channels) {
      if (channel.pipe == nullptr || channel.pipe->read() < 0) continue;
      fds[count] = {channel.pipe->read(), POLLIN, 0};
      owners[count++] = &channel;
    }
    if (count == 0) return;
    // A poll failure other than EINTR stops forwarding; the caller still waits for the child.
    if (::poll(fds, static_cast<nfds_t>(count), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < count; ++i) {
      // Hang-up and error also set revents; the read then returns 0 or fails, which closes that
      // end.
      if (fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        owners[i]->stream.write(buffer, n);
      } else if (n == 0 || errno != EINTR) {
        owners[i]->pipe->closeRead();
      }
    }
  }
}

}  // namespace

std::optional<std::string> lookPath(const std::string& name) {
  if (name.empty()) return std::nullopt;
  // A name with '/' is not searched, so "./tool" is checked against the working directory.
  if (contains(name, "/")) {
    if (isExecutableFile(name)) return name;
    return std::nullopt;
  }
  for (const std::string& dir : split(getEnv("PATH"), ":")) {
    if (dir.empty()) continue;  // a relative entry would depend on the working directory
    std::string candidate = dir + "/" + name;
    if (isExecutableFile(candidate)) return candidate;
  }
  return std::nullopt;
}

std::vector<std::string> environmentEntries() {
  return entriesOf(environment());
}

Result<processOutcome> runCaptured(const std::vector<std::string>& argv,
                                   const std::map<std::string, std::string>& env) {
  if (argv.empty()) return fail("no program to run");
  // One pipe serves both output streams, so the captured text keeps the order in which the child
  // wrote it.
  Pipe pipe;
  if (!pipe.ok()) return fail(errnoError("pipe", argv[0]));
  SpawnActions actions;
  // Standard input comes from the null device, so a child that reads input sees end of file at
  // once instead of waiting.
  posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(actions.get(), pipe.write(), 1);
  posix_spawn_file_actions_adddup2(actions.get(), pipe.write(), 2);

  std::vector<std::string> entries = entriesOf(env);
  std::vector<char*> args = cStrings(argv);
  std::vector<char*> envp = cStrings(entries);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, argv[0].c_str(), actions.get(), nullptr, args.data(), envp.data());
  // posix_spawn returns its error number instead of setting errno, hence strerror(rc).
  if (rc != 0) return fail("start {}: {}", argv[0], std::strerror(rc));
  // Without closing the parent's write end the pipe never reaches end of file and drain blocks
  // forever.
  pipe.closeWrite();
  processOutcome outcome;
  // Reading before waiting matters: a child writing more than the pipe holds blocks until it is
  // read, so waiting first would never return.
  outcome.output = drain(pipe.read());
  outcome.exitStatus = waitFor(pid);
  return outcome;
}

Result<attachedOutcome> runAttached(const std::vector<std::string>& argv,
                                    const std::vector<std::string>& env, std::ostream& out,
                                    std::ostream& err) {
  if (argv.empty()) return fail("no program to run");
  // Flushing first keeps text already buffered in out and err ahead of the child's output.
  out.flush();
  err.flush();
  int outFd = ownDescriptor(out);
  int errFd = ownDescriptor(err);
  Pipe outPipe;
  Pipe errPipe;
  if (!outPipe.ok() || !errPipe.ok()) return fail(errnoError("pipe", argv[0]));
  SpawnActions actions;
  posix_spawn_file_actions_adddup2(actions.get(), outFd >= 0 ? outFd : outPipe.write(), 1);
  posix_spawn_file_actions_adddup2(actions.get(), errFd >= 0 ? errFd : errPipe.write(), 2);

  std::vector<char*> args = cStrings(argv);
  std::vector<char*> envp = cStrings(env);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, argv[0].c_str(), actions.get(), nullptr, args.data(), envp.data());
  if (rc != 0) return fail("start {}: {}", argv[0], std::strerror(rc));
  outPipe.closeWrite();
  errPipe.closeWrite();
  // A stream handed over as the process's own descriptor needs no copying, so its read end is
  // closed and forward skips it; with std::cout and std::cerr forward returns at once.
  if (outFd >= 0) outPipe.closeRead();
  if (errFd >= 0) errPipe.closeRead();
  forward(&outPipe, out, &errPipe, err);
  return waitOutcome(pid);
}

Error replaceProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  if (argv.empty()) return Error{"no program to run"};
  std::vector<char*> args = cStrings(argv);
  std::vector<char*> envp = cStrings(env);
  ::execve(argv[0].c_str(), args.data(), envp.data());
  return errnoError("exec", argv[0]);
}

}  // namespace tidewire
