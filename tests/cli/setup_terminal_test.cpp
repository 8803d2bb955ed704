// The setup wizard's runtime chooser on a real (pseudo-)terminal: keys move
// the choice, Enter picks it, Ctrl-C falls back to the line question, and the
// terminal comes back in its original mode either way.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "cli_test_support.hpp"
#include "support/stand_in.hpp"
#include "support/build_paths.hpp"

namespace tidewire {
namespace {

/// The real program started on the slave side of a pseudo-terminal.
class TerminalSession {
 public:
  TerminalSession(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return;
    ::tcgetattr(slave_, &original_);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : {0, 1, 2}) posix_spawn_file_actions_adddup2(&actions, slave_, fd);
    posix_spawn_file_actions_addclose(&actions, master_);
    std::vector<std::string> argv = {testing::programPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv, cenv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    std::vector<std::string> envCopy = env;
    for (auto& e : envCopy) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    if (::posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, cargv.data(), cenv.data()) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  ~TerminalSession() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
  }
  bool started() const { return pid_ > 0; }

  /// Reads until the output holds text (a safety limit keeps a broken
  /// program from hanging the test).
  bool waitFor(const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (output_.find(text, seen_) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pollfd fd{master_, POLLIN, 0};
      if (::poll(&fd, 1, 100) <= 0) continue;
      char buffer[1024];
      ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) return false;
      output_.append(buffer, static_cast<size_t>(n));
    }
    seen_ = output_.find(text, seen_) + text.size();
    return true;
  }
  void send(const std::string& keys) { (void)!::write(master_, keys.data(), keys.size()); }
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  /// Whether the terminal is back in its original line mode.
  bool restored() const {
    struct termios now {};
    ::tcgetattr(slave_, &now);
    return now.c_lflag == original_.c_lflag && now.c_iflag == original_.c_iflag;
  }
  const std::string& output() const { return output_; }

 private:
  int master_ = -1;
  int slave_ = -1;
  pid_t pid_ = -1;
  struct termios original_ {};
  std::string output_;
  size_t seen_ = 0;
};

class SetupTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    bundle_.write("skills/tidewire-detector/SKILL.md", "# detector\n");
    bin_.add("codex");
    bin_.add("claude");
  }
  std::vector<std::string> env() const {
    return {"HOME=" + home_.path(), "PATH=" + bin_.dir(), "TERM=xterm",
            "TIDEWIRE_ROOT=" + bundle_.path(), "TIDEWIRE_AUTO_UPDATE=off"};
  }
  testing::TempDir home_;
  testing::TempDir bundle_;
  testing::StandInBin bin_;
};

TEST_F(SetupTerminal, KeysMoveTheChoiceAndEnterPicksIt) {
  TerminalSession session({"setup", "--skip-credentials", "--no-launch"}, env());
  ASSERT_TRUE(session.started());
  ASSERT_TRUE(session.waitFor("Which agent should run Tidewire?")) << session.output();
  // Claude Code is recommended, so preselected: the down arrow moves to
  // Codex, vi's j to Other/manual, vi's k back to Codex.
  session.send("\x1b[B");
  session.send("j");
  session.send("k");
  session.send("\r");
  ASSERT_TRUE(session.waitFor("selected")) << session.output();
  ASSERT_TRUE(session.waitFor("Codex")) << session.output();
  ASSERT_TRUE(session.waitFor("run this command when ready:")) << session.output();
  EXPECT_EQ(session.wait(), 0);
  EXPECT_TRUE(session.restored());
}

TEST_F(SetupTerminal, CtrlCFallsBackToTheLineQuestion) {
  TerminalSession session({"setup", "--skip-credentials", "--no-launch"}, env());
  ASSERT_TRUE(session.started());
  ASSERT_TRUE(session.waitFor("Which agent should run Tidewire?")) << session.output();
  session.send("\x03");
  ASSERT_TRUE(session.waitFor("[hermes,openclaw,claude,codex,other] [claude]: "))
      << session.output();
  EXPECT_TRUE(session.restored());
  session.send("other\n");
  ASSERT_TRUE(session.waitFor("Copy every directory under")) << session.output();
  EXPECT_EQ(session.wait(), 0);
}

}  // namespace
}  // namespace tidewire
