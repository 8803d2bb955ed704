/*
 * Starts a program with posix_spawn, with standard input from /dev/null and standard output and
 * error truncated into owner-only files in the test's directory. wait() reaps the child once and
 * marks it waited. The destructor SIGKILLs and reaps any child not yet waited for, so no zombie is
 * left. out() and err() reread the files, so they show complete output only after wait().
 */
#include "support/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

namespace tidewire::testing {
namespace {

// The pointers point into texts, which must stay alive and unchanged until the spawn call returns.
std::vector<char*> pointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& env, const TempDir& dir,
                           const std::string& name)
    : outPath_(dir.file(name + ".out")), errPath_(dir.file(name + ".err")) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  // A copy, because pointersTo needs mutable strings and env is const.
  std::vector<std::string> envCopy = env;
  std::vector<char*> cargv = pointersTo(argv);
  std::vector<char*> envp = pointersTo(envCopy);
  int spawned = posix_spawn(&pid_, cargv[0], &actions, nullptr, cargv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(spawned, 0) << "cannot start " << program;
  // pid_ at -1 turns kill(), wait() and the destructor into no-ops.
  if (spawned != 0) pid_ = -1;
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !waited_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

void ChildProcess::kill() {
  if (pid_ > 0 && !waited_) ::kill(pid_, SIGKILL);
}

int ChildProcess::wait() {
  if (pid_ <= 0 || waited_) return -1;
  int status = 0;
  EXPECT_EQ(::waitpid(pid_, &status, 0), pid_);
  waited_ = true;
  // Exit code 3 gives 3; a SIGKILLed child gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ChildProcess::out() const {
  return slurp(outPath_);
}

std::string ChildProcess::err() const {
  return slurp(errPath_);
}

}  // namespace tidewire::testing
