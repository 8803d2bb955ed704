// An interactive single-choice list on a terminal: the question, one line per
// choice (label and hint), the current choice marked. Up/Down arrows and the
// vi keys k/j move, Enter chooses; q, Esc and Ctrl-C abort. The terminal is
// put in raw mode only while the list is shown and restored on every exit
// path, including a terminating signal.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tidewire {

struct selectChoice {
  std::string value;
  std::string label;
  std::string hint;
};

/// Shows the list on outFd reading keys from inFd (both a terminal), with the
/// choice at index `selected` preselected. Returns the chosen value, or
/// nullopt when the user aborts or the terminal cannot be put in raw mode.
std::optional<std::string> selectOnTerminal(int inFd, int outFd, const std::string& question,
                                            const std::vector<selectChoice>& choices,
                                            size_t selected);

/// Splits bytes read in raw mode into single keys (escape sequences kept whole).
std::vector<std::string> splitKeys(const std::string& bytes);
/// The key a byte sequence read in raw mode stands for.
enum class selectKey { Up, Down, Choose, Abort, Other };
selectKey decodeSelectKey(const std::string& bytes);

}  // namespace tidewire
