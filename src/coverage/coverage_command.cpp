/*
 * Dispatches the `coverage` command by its first argument: a fixed table maps each sub-command
 * word to a handler, which gets the remaining arguments. No arguments or a help word print the
 * help screen instead. Handlers that never read standard input are wrapped so that every table
 * entry shares one signature.
 */
#include "coverage/coverage_command.hpp"

#include <string_view>

#include "base/term/flags.hpp"
#include "base/term/ui.hpp"
#include "coverage/coverage_check.hpp"
#include "coverage/coverage_tracker.hpp"

namespace tidewire {
namespace {

using SubCommand = int (*)(const std::vector<std::string>&, std::istream&, std::ostream&,
                           std::ostream&);
using PlainSubCommand = int (*)(const std::vector<std::string>&, std::ostream&, std::ostream&);

/// A sub-command that does not read standard input.
template <PlainSubCommand handler>
int plain(const std::vector<std::string>& args, std::istream&, std::ostream& out,
          std::ostream& err) {
  // The input stream is dropped here, so "--input -" has no meaning for these sub-commands.
  return handler(args, out, err);
}

// One table row: the word typed after `coverage` and the handler it runs.
struct CoverageEntry {
  std::string_view word;
  SubCommand handler;
};

// Searched in order by exact word, so a duplicate word would only ever reach its first entry.
constexpr CoverageEntry kCoverageCommands[] = {
    {"list", plain<cmdCoverageList>},     {"init", plain<cmdCoverageInit>},
    {"status", plain<cmdCoverageStatus>}, {"open", plain<cmdCoverageOpen>},
    {"check", cmdCoverageCheck},          {"record", cmdCoverageRecord},
};


}  // namespace

int cmdCoverage(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                std::ostream& err) {
  // Help is tested before the table lookup, so a help word never reaches a sub-command.
  if (args.empty() || isHelpWord(args.front())) {
    printCoverageHelp(out);
    return 0;
  }
  const std::string& word = args.front();
  for (const CoverageEntry& entry : kCoverageCommands) {
    if (entry.word != word) continue;
    // The sub-command word is stripped: "check s --input -" passes {"s", "--input", "-"} to
    // cmdCoverageCheck, together with in.
    return entry.handler(std::vector<std::string>(args.begin() + 1, args.end()), in, out, err);
  }
  return failf(err, "unknown coverage command: {}", word);
}

void printCoverageHelp(std::ostream& out) {
  uiProduct(out, "coverage", "stores keyword coverage tracker config and LLM alert state.");
  out << '\n';
  uiSection(out, "usage");
  for (std::string_view line : {
           "  tidewire coverage list",
           "  tidewire coverage init <slug> --config tracker.json",
           "  tidewire coverage status <slug>",
           "  tidewire coverage open <slug>",
           "  tidewire coverage check <slug> --input candidates.json",
           "  tidewire coverage record <slug> --input decisions.json",
       }) {
    out << line << '\n';
  }
  out << '\n';
  uiSection(out, "shape");
  uiKV(out, "list/init/status/open",
       "storage helpers for coverage-tracker-setup and coverage-tracker");
  uiKV(out, "check", "marks candidates already classified in SQLite so the LLM can skip repeats");
  uiKV(out, "record", "persists LLM-classified articles and suppresses repeat alerts");
  uiKV(out, "scheduling", "owned by Claude, Codex, Hermes, OpenClaw, or another agent harness");
  uiNote(out,
         "The coverage-tracker skill owns news-search, dedupe judgment, feature detection, "
         "and alert rendering.");
}

}  // namespace tidewire
