// The command entry (runCLIWithIO) on commands that stay harmless whatever
// follows them: help and version screens, and the flag parsing of the
// commands with flags, cut short by "--help" so that nothing runs. The
// input's first byte picks the command; the rest, split at newlines, are the
// arguments. The environment is a temporary HOME and nothing else, the
// self-update check is off, and nothing reaches the network.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "base/core/system.hpp"
#include "cli/dispatch.hpp"

namespace {

using Args = std::vector<std::string>;

/// How the fuzzed arguments are made safe for a command.
enum class Guard {
  None,       // screens that never act on their arguments
  Reordered,  // flags move before positionals: end with "--help" twice
  FlagsOnly,  // parsing stops at the first positional: drop positionals too
};

struct Entry {
  Args words;
  Guard guard;
};

const Entry kEntries[] = {
    {{"help"}, Guard::None},
    {{"--help"}, Guard::None},
    {{"version"}, Guard::None},
    {{"--version"}, Guard::None},
    {{"detector", "run"}, Guard::Reordered},
    {{"detector", "diagnose"}, Guard::FlagsOnly},
    {{"detector", "recent"}, Guard::FlagsOnly},
    {{"run-summary"}, Guard::Reordered},
    {{"cluster"}, Guard::FlagsOnly},
    {{"filter-apply"}, Guard::FlagsOnly},
    {{"origin-apply"}, Guard::FlagsOnly},
};

Args splitLines(std::string_view text) {
  Args out;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\n') {
      out.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

/// The argument list of one run. "--" is dropped (it would turn the final
/// "--help" into a positional); so is every positional where a positional
/// ends the flags. The two "--help" make sure one is read as a flag even
/// when a value flag before it takes the other as its value.
Args guarded(const Entry& entry, const Args& fuzzed) {
  Args args = entry.words;
  for (const std::string& arg : fuzzed) {
    bool positional = arg.empty() || arg[0] != '-' || arg == "-";
    if (entry.guard != Guard::None && arg == "--") continue;
    if (entry.guard == Guard::FlagsOnly && positional) continue;
    args.push_back(arg);
  }
  if (entry.guard != Guard::None) args.insert(args.end(), {"--help", "--help"});
  return args;
}

/// The temporary HOME; it stays empty, so it goes at exit with rmdir.
char gHome[] = "/tmp/tidewire-fuzz-XXXXXX";

void isolate() {
  static bool done = false;
  if (done) return;
  done = true;
  const char* home = mkdtemp(gHome);
  if (home == nullptr) std::abort();
  std::atexit([] { rmdir(gHome); });
  tidewire::SystemHooks hooks;
  hooks.env = std::map<std::string, std::string>{{"HOME", home}, {"NO_COLOR", "1"}};
  hooks.cwd = std::optional<std::string>(home);
  hooks.clock = [] { return tidewire::TimePoint(std::chrono::seconds(1778000000)); };
  hooks.terminal = [](int) { return false; };
  tidewire::installSystemHooks(std::move(hooks));
  tidewire::setAutoUpdateHook(
      [](const Args&, std::ostream&) { return tidewire::autoUpdateOutcome{}; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  isolate();
  const Entry& entry = kEntries[data[0] % std::size(kEntries)];
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  Args args = guarded(entry, rest.empty() ? Args{} : splitLines(rest));
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  int status = tidewire::runCLIWithIO(args, in, out, err);
  // A guarded command never gets past its flags: help (0 from a listing
  // request that the command prints on standard output) or a parse error.
  if (entry.guard != Guard::None && status != 0 && status != 2) std::abort();
  return 0;
}
