#include "cli/dispatch.hpp"

#include <span>
#include <string_view>

#include "base/sys/paths.hpp"
#include "base/term/terminal.hpp"
#include "base/term/ui.hpp"
#include "cli/completion.hpp"
#include "cli/manual.hpp"
#include "cli/report_command.hpp"
#include "cli/usage.hpp"
#include "coverage/coverage_command.hpp"
#include "detector/detector_command.hpp"
#include "detector/store_copy.hpp"
#include "install/auth_commands.hpp"
#include "install/doctor.hpp"
#include "install/install.hpp"
#include "install/mcp.hpp"
#include "install/mcp_bridge.hpp"
#include "install/runtimes.hpp"
#include "install/setup_wizard.hpp"
#include "install/skills.hpp"
#include "monitor/monitor_command.hpp"
#include "pipeline/cluster.hpp"
#include "pipeline/filter.hpp"
#include "pipeline/origin.hpp"
#include "pipeline/run_summary.hpp"

namespace tidewire {
namespace {

/// One command invocation as a handler sees it.
struct Invocation {
  std::vector<std::string> rest;  // the arguments after the command (or sub-command) word
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
};

using Handler = int (*)(const Invocation&);

/// The common handler shape: arguments, standard output, standard error.
using Command = int (*)(const std::vector<std::string>&, std::ostream&, std::ostream&);
/// The shape of handlers that also read standard input.
using InputCommand = int (*)(const std::vector<std::string>&, std::istream&, std::ostream&,
                             std::ostream&);

template <Command handler>
int plain(const Invocation& call) {
  return handler(call.rest, call.out, call.err);
}

template <InputCommand handler>
int withInput(const Invocation& call) {
  return handler(call.rest, call.in, call.out, call.err);
}

/// A command word and its handler. A null handler marks a command whose body
/// is not part of this build; it is reported like an unknown command.
struct CommandEntry {
  std::string_view word;
  Handler handler;
};

/// On an interactive terminal, "did you mean X?" for a close command word.
void suggestCommand(std::ostream& err, std::string_view word);

int unknownCommand(const Invocation& call, std::string_view word) {
  printUsage(call.err);
  int status = failf(call.err, "unknown command: {}", word);
  suggestCommand(call.err, word);
  return status;
}

const CommandEntry* findEntry(std::span<const CommandEntry> table, std::string_view word) {
  for (const CommandEntry& entry : table) {
    if (entry.word == word) return &entry;
  }
  return nullptr;
}

/// Runs the sub-command named by the first of call.rest with the arguments after it.
int runSubCommand(const Invocation& call, std::string_view command, const CommandEntry& entry) {
  if (entry.handler == nullptr) return unknownCommand(call, command);
  Invocation sub{std::vector<std::string>(call.rest.begin() + 1, call.rest.end()), call.in,
                 call.out, call.err};
  return entry.handler(sub);
}

// ---- Built-in commands ---------------------------------------------------------

int helpCommand(const Invocation& call) {
  if (call.rest.empty()) {
    printUsage(call.out);
    return 0;
  }
  const std::string& topic = call.rest[0];
  if (!printCommandHelp(call.out, topic)) return failf(call.err, "unknown help topic: {}", topic);
  return 0;
}

int versionCommand(const Invocation& call) {
  call.out << TIDEWIRE_VERSION << '\n';
  return 0;
}

int pathCommand(const Invocation& call) {
  auto root = tidewireRoot();
  if (!root) return failf(call.err, "{}", root.error().message);
  call.out << *root << '\n';
  return 0;
}

// ---- Command groups whose sub-command the dispatcher selects ----------------------

constexpr CommandEntry kMCPCommands[] = {
    {"setup", plain<cmdMCPSetup>},
    {"status", plain<cmdMCPStatus>},
};

constexpr CommandEntry kRuntimesCommands[] = {
    {"detect", plain<cmdRuntimesDetect>},
};

constexpr CommandEntry kSkillsCommands[] = {
    {"list", plain<cmdSkillsList>},
    {"status", plain<cmdSkillsStatus>},
    {"install", plain<cmdInstall>},
};

int authCommand(const Invocation& call) {
  return cmdAuth(call.rest, call.out, call.err, printAuthHelp);
}

int mcpCommand(const Invocation& call) {
  const CommandEntry* entry = call.rest.empty() ? nullptr : findEntry(kMCPCommands, call.rest[0]);
  if (entry == nullptr) return failf(call.err, "usage: tidewire mcp setup|status");
  return runSubCommand(call, "mcp", *entry);
}

int runtimesCommand(const Invocation& call) {
  const CommandEntry* entry =
      call.rest.empty() ? nullptr : findEntry(kRuntimesCommands, call.rest[0]);
  if (entry == nullptr) return failf(call.err, "usage: tidewire runtimes detect");
  return runSubCommand(call, "runtimes", *entry);
}

int skillsCommand(const Invocation& call) {
  if (call.rest.empty()) {
    // "skills" alone lists the skills, with no arguments.
    const CommandEntry& list = *findEntry(kSkillsCommands, "list");
    if (list.handler == nullptr) return unknownCommand(call, "skills");
    return list.handler(Invocation{{}, call.in, call.out, call.err});
  }
  const std::string& word = call.rest[0];
  if (word == "-h" || word == "--help") {
    call.out << "Usage: tidewire skills list|install|status\n";
    return 0;
  }
  const CommandEntry* entry = findEntry(kSkillsCommands, word);
  if (entry == nullptr) return failf(call.err, "unknown skills command: {}", word);
  return runSubCommand(call, "skills", *entry);
}

// The command table. Commands that take the arguments after their word and
// write to standard output and standard error are one `plain<handler>` line.
constexpr CommandEntry kCommands[] = {
    {"help", helpCommand},
    {"-h", helpCommand},
    {"--help", helpCommand},
    {"version", versionCommand},
    {"--version", versionCommand},
    {"path", pathCommand},
    {"skills", skillsCommand},
    {"runtimes", runtimesCommand},
    {"mcp", mcpCommand},
    {"mcp-bridge", plain<cmdMCPBridge>},
    {"install", plain<cmdInstall>},
    {"login", withInput<cmdLogin>},
    {"auth", authCommand},
    {"monitor", plain<cmdMonitor>},
    {"coverage", withInput<cmdCoverage>},
    {"update", plain<cmdUpdate>},
    {"doctor", plain<cmdDoctor>},
    {"setup", withInput<cmdSetup>},
    {"detector", plain<cmdDetector>},
    {"filter-apply", withInput<cmdFilterApply>},
    {"cluster", withInput<cmdCluster>},
    {"origin-apply", withInput<cmdOriginApply>},
    {"run-summary", plain<cmdRunSummary>},
    {"report", withInput<cmdReport>},
    {"store", plain<cmdStore>},
    // Not on the usage screen: the completion scripts and the manual page.
    {"completion", plain<cmdCompletion>},
    {"manpage", plain<cmdManualPage>},
};

void suggestCommand(std::ostream& err, std::string_view word) {
  if (!uiInteractive(err)) return;
  std::vector<std::string> words;
  for (const CommandEntry& entry : kCommands) {
    if (entry.handler != nullptr && !entry.word.starts_with("-") && entry.word != "manpage") {
      words.emplace_back(entry.word);
    }
  }
  if (auto match = closestMatch(word, words)) err << "did you mean " << *match << "?\n";
}

AutoUpdateHook& autoUpdateHook() {
  static AutoUpdateHook hook;
  return hook;
}

}  // namespace

int runCommand(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
               std::ostream& err) {
  std::string word = args.empty() ? "help" : args[0];
  Invocation call{args.empty() ? std::vector<std::string>{}
                               : std::vector<std::string>(args.begin() + 1, args.end()),
                  in, out, err};
  const CommandEntry* entry = findEntry(kCommands, word);
  if (entry == nullptr || entry->handler == nullptr) return unknownCommand(call, word);
  return entry->handler(call);
}

AutoUpdateHook setAutoUpdateHook(AutoUpdateHook hook) {
  AutoUpdateHook previous = std::move(autoUpdateHook());
  autoUpdateHook() = std::move(hook);
  return previous;
}

namespace {

int dispatchCommand(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                    std::ostream& err) {
  const AutoUpdateHook& hook = autoUpdateHook();
  autoUpdateOutcome update = hook ? hook(args, err) : maybeAutoUpdate(args, err);
  if (update.handled) return update.status;
  return runCommand(args, in, out, err);
}

}  // namespace

int runCLIWithIO(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                 std::ostream& err) {
  // The last line of defence: a fault that escapes a handler as an exception
  // ends the command with one error line instead of aborting the program.
  try {
    return dispatchCommand(args, in, out, err);
  } catch (const std::exception& failure) {
    return failf(err, "internal error: {}", terminalSafe(failure.what()));
  } catch (...) {
    return failf(err, "internal error: unknown exception");
  }
}

}  // namespace tidewire
