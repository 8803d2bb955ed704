/*
 * Helpers that decide whether output reaches a person, and shape text for it. uiInteractive and
 * terminalColumns map a stream to a descriptor by identity with the standard streams, so any other
 * stream counts as non-interactive. escapeForTerminal backs both safe-text functions, and
 * closestMatch ranks names with a single-row edit distance. ProgressLine combines these: it checks
 * interactivity once, then escapes, trims and redraws one line under a mutex.
 */
#include "base/term/terminal.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>

#include "base/core/system.hpp"
#include "base/term/ui.hpp"
#include "base/text/strings.hpp"
#include "base/text/utf8.hpp"

namespace tidewire {
namespace {

constexpr std::string_view kEraseLine = "\r\x1b[K";
constexpr size_t kFallbackWidth = 80;

/// Levenshtein distance over bytes (command and flag names are ASCII).
size_t editDistance(std::string_view a, std::string_view b) {
  // Only one row of the distance table is kept. diagonal holds the previous row's value at j-1
  // before it is overwritten. For example, "flag" to "flags" costs 1.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1] ? 1 : 0)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::string escapeForTerminal(std::string_view text, bool keepLineFeeds) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  auto escape = [&](unsigned char byte) {
    out.append("\\x").push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0xF]);
  };
  for (size_t i = 0; i < text.size();) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      if (byte == '\t') {
        out.push_back(' ');
      } else if (byte == '\n' && keepLineFeeds) {
        out.push_back('\n');
      } else if (byte < 0x20 || byte == 0x7F) {
        escape(byte);
      } else {
        out.push_back(static_cast<char>(byte));
      }
      ++i;
      continue;
    }
    size_t length = utf8SequenceLength(text, i);
    // A lead byte 0xC2 with a second byte below 0xA0 encodes U+0080 to U+009F, the C1 controls.
    bool c1Control = length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
    if (length == 0 || c1Control) {
      // A length of 0 escapes just the current byte and resumes at the next, so one bad byte does
      // not swallow the valid text after it.
      for (size_t end = i + std::max<size_t>(length, 1); i < end; ++i) {
        escape(static_cast<unsigned char>(text[i]));
      }
      continue;
    }
    out.append(text.substr(i, length));
    i += length;
  }
  return out;
}

}  // namespace

int streamDescriptor(const std::ostream& out) {
  // Streams are matched by object identity, so a stream that merely shares the standard output's
  // buffer returns -1.
  if (&out == &std::cout) return STDOUT_FILENO;
  if (&out == &std::cerr || &out == &std::clog) return STDERR_FILENO;
  return -1;
}

bool uiInteractive(std::ostream& out) {
  if (toLower(trim(getEnv("TERM"))) == "dumb") return false;
  int fd = streamDescriptor(out);
  return fd >= 0 && isTerminal(fd);
}

size_t terminalColumns(std::ostream& out, size_t fallback) {
  int fd = streamDescriptor(out);
  winsize size{};
  // A zero column count from the ioctl also falls back.
  if (fd >= 0 && isTerminal(fd) && ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    return size.ws_col;
  }
  return fallback;
}

std::string terminalSafe(std::string_view text) {
  return escapeForTerminal(text, false);
}

std::string terminalSafeLines(std::string_view text) {
  return escapeForTerminal(text, true);
}

std::string firstRunes(std::string_view text, size_t n) {
  size_t runes = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // A byte that is not 10xxxxxx starts a code point, and the cut falls at the start of the
    // (n+1)th. For example, "héllo" with n 2 gives "hé".
    bool lead = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    if (lead && runes++ == n) return std::string(text.substr(0, i));
  }
  return std::string(text);
}

std::optional<std::string> closestMatch(std::string_view word,
                                        const std::vector<std::string>& candidates,
                                        std::optional<size_t> maxDistance) {
  // A 7-letter word allows distance 2, and a 2-letter word still allows 1.
  size_t limit = maxDistance ? *maxDistance : std::max<size_t>(1, word.size() / 3);
  std::optional<std::string> best;
  // Starting one above the limit accepts only distances within it. The strict comparison below
  // keeps the first candidate on ties.
  size_t bestDistance = limit + 1;
  for (const std::string& candidate : candidates) {
    size_t distance = editDistance(word, candidate);
    if (distance < bestDistance) {
      best = candidate;
      bestDistance = distance;
    }
  }
  return best;
}

ProgressLine::ProgressLine(std::ostream& out)
    : out_(out), enabled_(uiInteractive(out)), colour_(uiColorEnabled(out)) {}

ProgressLine::~ProgressLine() {
  clear();
}

void ProgressLine::show(std::string_view text) {
  if (!enabled_) return;
  // A line wider than the screen would wrap and could not be redrawn in place.
  size_t width = terminalColumns(out_, kFallbackWidth);
  // Escaping comes before cutting, so escapes count toward the width; 80 columns leave at most 79
  // code points. Colour codes are added afterwards and take no columns.
  std::string fitted = firstRunes(terminalSafe(text), width > 1 ? width - 1 : width);
  std::string line(kEraseLine);
  if (colour_) {
    line.append(color::kDim).append(fitted).append(color::kReset);
  } else {
    line.append(fitted);
  }
  // The line is built before locking, so only the write and shown_ are serialized.
  std::lock_guard lock(mutex_);
  out_ << line << std::flush;
  shown_ = true;
}

void ProgressLine::clear() {
  if (!enabled_) return;
  std::lock_guard lock(mutex_);
  if (!shown_) return;
  out_ << kEraseLine << std::flush;
  shown_ = false;
}

}  // namespace tidewire
