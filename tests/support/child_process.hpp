// The real program started as a child process for end-to-end tests: explicit
// arguments and environment, standard input from /dev/null, standard output
// and standard error captured in files.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace tidewire::testing {

class ChildProcess {
 public:
  /// Starts program with args (without the program name) and exactly the
  /// environment entries env; output files are named after name in dir.
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& env, const TempDir& dir, const std::string& name);
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  /// Kills a child that was not waited for.
  ~ChildProcess();

  /// Ends the child with SIGKILL (waiting is still up to the caller).
  void kill();
  /// Waits for the child: its exit status, or -1 when a signal ended it.
  int wait();
  std::string out() const;
  std::string err() const;

 private:
  pid_t pid_ = -1;
  bool waited_ = false;
  std::string outPath_;
  std::string errPath_;
};

}  // namespace tidewire::testing
