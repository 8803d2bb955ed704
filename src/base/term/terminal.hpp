// Helpers for a person at a terminal, beside the output primitives: whether
// a stream is an interactive terminal and how wide it is, fitting text to a
// width, the closest known name for a typing slip, and one self-updating
// progress line.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace tidewire {

/// The file descriptor behind a stream, or -1 for anything that is not the
/// process's standard output or standard error (string streams, files).
int streamDescriptor(const std::ostream& out);

/// True when out is standard output or standard error, that descriptor is a
/// terminal, and TERM is not "dumb": progress lines and typing hints are
/// shown only then.
bool uiInteractive(std::ostream& out);

/// Columns of the terminal behind out; fallback when out is not a terminal.
size_t terminalColumns(std::ostream& out, size_t fallback);

/// Outside text (titles, error bodies, manifest fields, file contents) made
/// safe for a human-readable line: tabs become spaces; every byte of another
/// C0 control, DEL, a C1 control (U+0080-U+009F) or invalid UTF-8 is written
/// as a visible "\xNN" escape, so no escape sequence, line break or carriage
/// return from outside reaches the terminal. Everything else is kept as is.
std::string terminalSafe(std::string_view text);

/// terminalSafe for a text made of lines: line feeds are kept as line
/// breaks, everything else is escaped as in terminalSafe. For the output
/// primitives, whose own messages may span lines; outside text that could
/// hold a line feed is passed through terminalSafe before it joins one.
std::string terminalSafeLines(std::string_view text);

/// The first n code points of a UTF-8 text (the whole text when shorter).
std::string firstRunes(std::string_view text, size_t n);

/// The candidate closest to word by edit distance, when it is close enough
/// to be a typing slip (at most a third of the word's length, at least 1;
/// at most maxDistance when given); the first such candidate wins ties.
std::optional<std::string> closestMatch(std::string_view word,
                                        const std::vector<std::string>& candidates,
                                        std::optional<size_t> maxDistance = std::nullopt);

/// One status line redrawn in place: each show() replaces it, clear()
/// removes it. Safe to call from several threads. Writes nothing at all
/// unless uiInteractive(out) holds at construction.
class ProgressLine {
 public:
  explicit ProgressLine(std::ostream& out);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  bool enabled() const { return enabled_; }
  /// Replaces the line with text (control characters escaped), cut to the
  /// terminal's width.
  void show(std::string_view text);
  /// Erases the line (nothing when nothing is shown).
  void clear();

 private:
  std::ostream& out_;
  const bool enabled_;
  const bool colour_;
  std::mutex mutex_;
  bool shown_ = false;
};

}  // namespace tidewire
