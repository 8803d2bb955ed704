/*
 * Draws a single-choice list on a terminal and reads keys until the user chooses or aborts.
 * RawTerminal switches the input descriptor to raw mode and copies the saved mode into file-level
 * globals, so a signal handler can restore it before the signal's default action runs.
 * selectOnTerminal draws the list, then splits each read into keys, maps them with decodeSelectKey
 * and redraws over the old list.
 */
#include "install/prompt_select.hpp"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace tidewire {
namespace {

// The terminal state to restore from a signal handler (only async-signal-safe
// calls touch it there).
struct termios gSavedTerminal;
// -1 means nothing is saved; the handler restores the terminal only while a RawTerminal has stored
// its descriptor here.
volatile sig_atomic_t gSavedFd = -1;

constexpr int kRestoreSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Restores the terminal, resets the signal to its default disposition and raises it again, so the
// process still ends the way the signal would have ended it.
void restoreOnSignal(int signal) {
  if (gSavedFd >= 0) ::tcsetattr(gSavedFd, TCSAFLUSH, &gSavedTerminal);
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

/// Raw mode for the lifetime of the object; the previous mode and signal
/// handlers come back on destruction.
class RawTerminal {
 public:
  explicit RawTerminal(int fd) : fd_(fd) {
    if (::tcgetattr(fd, &saved_) != 0) return;
    gSavedTerminal = saved_;
    gSavedFd = fd;
    struct sigaction action {};
    action.sa_handler = restoreOnSignal;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(kRestoreSignals); ++i) {
      ::sigaction(kRestoreSignals[i], &action, &previous_[i]);
    }
    struct termios raw = saved_;
    // ISIG is cleared so Ctrl-C arrives as a byte and goes through decodeSelectKey instead of
    // raising SIGINT. VMIN 1 with VTIME 0 makes each read wait for at least one byte.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    active_ = ::tcsetattr(fd, TCSAFLUSH, &raw) == 0;
    if (!active_) restore();
  }
  ~RawTerminal() {
    // Restores only while the state is still saved; a failed switch to raw mode has already run
    // restore(), which set gSavedFd to -1.
    if (gSavedFd >= 0) restore();
  }
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;
  bool active() const { return active_; }

 private:
  void restore() {
    ::tcsetattr(fd_, TCSAFLUSH, &saved_);
    gSavedFd = -1;
    for (size_t i = 0; i < std::size(kRestoreSignals); ++i) {
      ::sigaction(kRestoreSignals[i], &previous_[i], nullptr);
    }
  }
  int fd_;
  struct termios saved_ {};
  struct sigaction previous_[std::size(kRestoreSignals)]{};
  bool active_ = false;
};

// Retries on EINTR and continues after short writes; it stops silently on any other error or on a
// zero-byte write.
void writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

/// The bytes one read returns (several keys when they arrive together).
std::optional<std::string> readKeys(int fd) {
  char buffer[8];
  ssize_t n;
  do {
    n = ::read(fd, buffer, sizeof buffer);
  } while (n < 0 && errno == EINTR);
  // End of input or a read error ends the selection with nullopt, as an abort does.
  if (n <= 0) return std::nullopt;
  return std::string(buffer, static_cast<size_t>(n));
}

std::string renderList(const std::string& question, const std::vector<selectChoice>& choices,
                       size_t selected) {
  std::string text = "\x1b[2K? " + question + "\n";
  for (size_t i = 0; i < choices.size(); ++i) {
    text += "\x1b[2K";
    text += i == selected ? "\x1b[1m> " : "  ";
    text += choices[i].label;
    if (i == selected) text += "\x1b[0m";
    if (!choices[i].hint.empty()) text += "  \x1b[2m" + choices[i].hint + "\x1b[0m";
    text += "\n";
  }
  return text;
}

/// Moves the cursor back to the top of a drawn list.
std::string cursorUp(size_t lines) {
  return "\x1b[" + std::to_string(lines) + "A\r";
}

}  // namespace

// An ESC byte followed by '[' or 'O' and one more byte becomes one three-byte key; every other
// byte is a key of its own, so a trailing ESC stays alone. An ESC [ B sequence followed by k
// splits into two keys, which decodeSelectKey reads as Down and then Up.
std::vector<std::string> splitKeys(const std::string& bytes) {
  std::vector<std::string> keys;
  for (size_t i = 0; i < bytes.size();) {
    size_t length = 1;
    bool sequence =
        bytes[i] == '\x1b' && i + 2 < bytes.size() && (bytes[i + 1] == '[' || bytes[i + 1] == 'O');
    if (sequence) length = 3;
    keys.push_back(bytes.substr(i, length));
    i += length;
  }
  return keys;
}

selectKey decodeSelectKey(const std::string& bytes) {
  if (bytes == "\x1b[A" || bytes == "\x1bOA" || bytes == "k") return selectKey::Up;
  if (bytes == "\x1b[B" || bytes == "\x1bOB" || bytes == "j") return selectKey::Down;
  if (bytes == "\r" || bytes == "\n") return selectKey::Choose;
  if (bytes == "\x03" || bytes == "\x1b" || bytes == "q" || bytes == "\x04")
    return selectKey::Abort;
  return selectKey::Other;
}

std::optional<std::string> selectOnTerminal(int inFd, int outFd, const std::string& question,
                                            const std::vector<selectChoice>& choices,
                                            size_t selected) {
  if (choices.empty()) return std::nullopt;
  // An out-of-range preselection falls back to the first choice.
  if (selected >= choices.size()) selected = 0;
  RawTerminal terminal(inFd);
  if (!terminal.active()) return std::nullopt;
  // The question plus one line per choice; cursorUp moves back this many lines before each redraw.
  const size_t lines = choices.size() + 1;
  writeAll(outFd, renderList(question, choices, selected));
  for (;;) {
    std::optional<std::string> bytes = readKeys(inFd);
    if (!bytes) return std::nullopt;
    // Keys that arrive together are applied in order and the list is redrawn once per read. A
    // Choose that follows moves takes the moved selection.
    for (const std::string& key : splitKeys(*bytes)) {
      selectKey action = decodeSelectKey(key);
      if (action == selectKey::Abort) return std::nullopt;
      if (action == selectKey::Choose) return choices[selected].value;
      // Both ends wrap: Up on index 0 goes to the last choice, and with 3 choices Down from index
      // 2 gives (2+1)%3 = 0.
      if (action == selectKey::Up) selected = selected == 0 ? choices.size() - 1 : selected - 1;
      if (action == selectKey::Down) selected = (selected + 1) % choices.size();
    }
    writeAll(outFd, cursorUp(lines) + renderList(question, choices, selected));
  }
}

}  // namespace tidewire
